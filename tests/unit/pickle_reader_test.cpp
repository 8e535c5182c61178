// The pickle reader on small hand-made pickles (offsets, lookups, frames, limits), the classes
// of strings by their text, and the glob patterns over contexts. The reader's agreement with
// Python on generated pickles is the end-to-end test test_pickle_reader.py.
#include "pickle_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "record_fixtures.h"
#include "test_support.h"

namespace jot {
namespace {

using namespace std::string_literals;

// The string record under the name of its opcode, as a pickle's reader sees it.
constexpr auto& BinUnicode = testing::StringRecord;

// A FRAME opcode with its 8-byte little-endian length, then the content.
std::string Frame(std::string_view content) {
  // The length counts the content alone. The opcode and its length take 9 bytes, so a frame whose
  // opcode stands at offset 2 has its content from offset 11.
  return "\x95" + testing::LittleEndian(content.size(), 8) + std::string(content);
}

// Reads from a heap block of exactly the data's size, so that the memory checker of the
// sanitizer run sees any read past the end.
PickleReading Read(std::string_view bytes) {
  // A std::string keeps a zero byte after its end, so reading one byte too far there would go
  // unnoticed. The block is freed on return, so nothing a test later takes from the reading may
  // point into it.
  std::vector<uint8_t> exact(bytes.begin(), bytes.end());
  return ReadPickleStrings(exact.data(), static_cast<int32_t>(exact.size()));
}

// Copies the contexts into strings of their own, which compare with a plain list and stay valid
// after the reading is gone.
std::vector<std::string> ContextsOf(const PickleString& string) {
  return {string.contexts.begin(), string.contexts.end()};
}

// Cuts a string's text out of the pickle by its offsets: start is the first byte after the
// record's header, end is one past the last byte. An empty string has both equal.
std::string TextOf(std::string_view bytes, const PickleString& string) {
  return std::string(bytes.substr(static_cast<size_t>(string.start),
                                  static_cast<size_t>(string.end - string.start)));
}

// Offsets by hand: the protocol takes bytes 0 and 1, the list and its memo store 2 to 4, the mark
// 5. The first record has its type byte at 6 and its length at 7 to 10, so its 12 bytes of text
// run from 11 to 23. The second record starts at 23, which puts its empty text at 28.
TEST(PickleReaderTest, GivesEachStringsOffsetsAndFindsThem) {
  // A protocol 2 list of two strings, the second stored in the memo and fetched again.
  std::string bytes = "\x80\x02]q\x00("s + BinUnicode("Hello there.") + BinUnicode("") +
                      "q\x01h\x01" + std::string("e.", 2);
  PickleReading reading = Read(bytes);
  ASSERT_TRUE(reading.ok) << reading.FailureMessage();
  EXPECT_EQ(reading.protocol, 2);
  ASSERT_EQ(reading.strings.size(), 2u);
  EXPECT_EQ(reading.strings[0].start, 11);
  EXPECT_EQ(reading.strings[0].end, 23);
  EXPECT_EQ(TextOf(bytes, reading.strings[0]), "Hello there.");
  EXPECT_EQ(reading.strings[1].start, 28);
  EXPECT_EQ(reading.strings[1].end, 28);
  // The second string is stored as memo entry 1 and fetched once, so it fills places 1 and 2 of
  // the list and has two uses from a single record.
  EXPECT_EQ(ContextsOf(reading.strings[1]), (std::vector<std::string>{"[1]", "[2]"}));
  EXPECT_EQ(reading.strings[1].stringClass, StringClass::kBlank);
  EXPECT_EQ(reading.strings[0].uses, 1);
  EXPECT_EQ(reading.strings[1].uses, 2);
  ByteBuffer binary;
  testing::Fill(binary, bytes, 7);
  EXPECT_EQ(ReadPickleStrings(binary).strings.size(), 2u);  // whatever the cursor
  // The lookup takes only the exact start of a text: 12 lies inside the first string and finds
  // nothing. The pointers lead into reading.strings, so they hold only until the reading is
  // assigned again below.
  EXPECT_EQ(FindPickleString(reading, 11), &reading.strings[0]);
  EXPECT_EQ(FindPickleString(reading, 28), &reading.strings[1]);
  EXPECT_EQ(FindPickleString(reading, 6), nullptr);  // the record's type byte: no string
  EXPECT_EQ(FindPickleString(reading, 12), nullptr);
  EXPECT_TRUE(reading.frames.empty());
  // The contexts point into a block the copies of a reading share: a copy keeps them readable
  // once the reading it was made from is gone.
  PickleReading copy = reading;
  // After both assignments the copy is the only one of the two variables that still holds the
  // first reading.
  reading = ReadPickleStrings(binary);
  reading = PickleReading{};
  EXPECT_EQ(ContextsOf(copy.strings[1]), (std::vector<std::string>{"[1]", "[2]"}));
  EXPECT_EQ(ContextsOf(copy.strings[0]), (std::vector<std::string>{"[0]"}));
}

// The offsets-only walk must agree with the full one on success, message, string offsets and
// frames. It may leave out only the contexts. In the framed row, MEMOIZE stores the empty string
// as entry 0 and the fetch puts it into the list a second time.
TEST(PickleReaderTest, AReadingOfTheOffsetsOnlyFindsTheSameStringsAndFailures) {
  const std::string framed = "\x80\x04" + Frame("(" + BinUnicode("first") + BinUnicode("") +
                                                "\x94h\x00"s + BinUnicode("last") + "l.");
  const std::string broken = "]q\x00(" + BinUnicode("kept") + "h\x05e.";  // 5 never stored
  const struct {
    std::string bytes;
    bool ok;
  } cases[] = {{framed, true}, {broken, false}};
  for (const auto& [bytes, ok] : cases) {
    std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    const PickleReading full = ReadPickleStrings(exact.data(), static_cast<int32_t>(exact.size()));
    ASSERT_EQ(full.ok, ok) << full.FailureMessage();
    const PickleReading offsets = ReadPickleStrings(
        exact.data(), static_cast<int32_t>(exact.size()), PickleDetail::kOffsetsOnly);
    EXPECT_EQ(offsets.ok, full.ok);
    EXPECT_EQ(offsets.FailureMessage(), full.FailureMessage());
    // The sizes are asserted before the loop, since it indexes both readings with one counter.
    ASSERT_EQ(offsets.strings.size(), full.strings.size());
    for (size_t i = 0; i < full.strings.size(); ++i) {
      EXPECT_EQ(offsets.strings[i].start, full.strings[i].start);
      EXPECT_EQ(offsets.strings[i].end, full.strings[i].end);
      EXPECT_TRUE(offsets.strings[i].contexts.empty());
    }
    ASSERT_EQ(offsets.frames.size(), full.frames.size());
    for (size_t i = 0; i < full.frames.size(); ++i) {
      EXPECT_EQ(offsets.frames[i].lengthField, full.frames[i].lengthField);
      EXPECT_EQ(offsets.frames[i].end, full.frames[i].end);
    }
  }
  // Empty input has no STOP opcode, so it is a failure and not a pickle without strings.
  EXPECT_FALSE(ReadPickleStrings(ByteBuffer{}, PickleDetail::kOffsetsOnly).ok);
}

// A mark taken off the stack as a value (into a tuple, by DUP, as the list of APPENDS) is no
// longer on the stack, yet pickletools still counts it as open: the next opcode that pops to a
// mark takes the one below it, or finds none. Each case as Python's pickletools decides it, in
// both walks (the full one, and the scan of the offsets).
TEST(PickleReaderTest, MarksTakenAsValuesAsPickletoolsCountsThem) {
  // In NoMarkLeftBelow, \x85 packs the second mark into a tuple and the first "t" pops to the mark
  // at offset 0. The second "t", at offset 6, has no mark left on the stack, though one still
  // counts as open. That message differs from NoMarkOpen, where the count itself is zero. In
  // AMarkLeftAtStop, "u" takes the upper mark and treats the lower one as its dictionary. STOP
  // then takes that one, and the number 1 is left over.
  const struct {
    const char* name;
    std::string bytes;
    const char* failure;  // "" when the bytes are a pickle
  } cases[] = {
      {"TupleOfAMarkThenTupleToTheMarkBelow", "(K\x01(\x85t.", ""},
      {"NoMarkLeftBelow", "(K\x01(\x85tt.",
       "at offset 00000006, TUPLE: its MARK was taken off the stack as a value"},
      {"DupOfAMarkIsNoMark", "(2t.",
       "at offset 00000002, TUPLE: its MARK was taken off the stack as a value"},
      {"AMarkBelowAppendsReceivesTheItems", "((e.", ""},
      {"PopOfAMarkOnTop", "(0K\x01.", ""},
      {"ATupleOfAMarkIsStored", "(\x85\x94.", ""},
      {"AMarkIsNeverStored", "(K\x01\x86(\x94.",
       "at offset 00000005, MEMOIZE: a MARK cannot be stored in the memo"},
      {"AMarkLeftAtStop", "K\x01((u.",
       "at offset 00000005, STOP: 1 more value is left on the stack"},
      {"NoMarkOpen", "K\x01t.", "at offset 00000002, TUPLE: no MARK is open"},
  };
  for (const auto& c : cases) {
    for (PickleDetail detail : {PickleDetail::kFull, PickleDetail::kOffsetsOnly}) {
      std::vector<uint8_t> exact(c.bytes.begin(), c.bytes.end());
      const PickleReading reading =
          ReadPickleStrings(exact.data(), static_cast<int32_t>(exact.size()), detail);
      // Success is turned into an empty text, so one comparison covers both the outcome and the
      // exact message.
      EXPECT_EQ(reading.ok ? "" : reading.FailureMessage(), c.failure)
          << c.name << (detail == PickleDetail::kFull ? " (full)" : " (offsets)");
    }
  }
}

// The uses go on counting after the list of contexts is full: 40 uses are counted, while the
// contexts end at [31], which makes 32 of them.
TEST(PickleReaderTest, AStringUsedOftenKeepsTheFirstContextsAndCountsEveryUse) {
  std::string items;
  for (int i = 0; i < 40; ++i) {
    // The s suffix keeps the zero byte, the memo index, which would otherwise end the literal.
    items += "h\x00"s;
  }
  // The string is stored as entry 0 and then popped by "0", so the record itself is placed
  // nowhere. All 40 uses come from the fetches, and storing or popping counts as none.
  PickleReading reading = Read("]q\x01(" + BinUnicode("say") + "q\x00"s + "0" + items + "e.");
  ASSERT_TRUE(reading.ok) << reading.FailureMessage();
  ASSERT_EQ(reading.strings.size(), 1u);
  EXPECT_EQ(reading.strings[0].uses, 40);
  ASSERT_EQ(reading.strings[0].contexts.size(), static_cast<size_t>(kContextsPerString));
  EXPECT_EQ(reading.strings[0].contexts.front(), "[0]");
  EXPECT_EQ(reading.strings[0].contexts.back(), "[31]");
}

// Only the string records built by BinUnicode are listed with offsets. The two short forms are
// just counted. The five bytes inside the BINBYTES would be a complete empty record if read as
// opcodes, so the reader must step over an argument by its length and not search it.
TEST(PickleReaderTest, OtherFormsOfStringsAreCountedButAreNoRecords) {
  // SHORT_BINUNICODE, SHORT_BINSTRING and a BINBYTES whose bytes look like a string record.
  std::string bytes = std::string("\x80\x04(\x8c\x02hi", 7) + "U\x02ho" +
                      std::string("B\x05\x00\x00\x00X\x00\x00\x00\x00", 10) + "l.";
  PickleReading reading = Read(bytes);
  ASSERT_TRUE(reading.ok) << reading.FailureMessage();
  EXPECT_TRUE(reading.strings.empty());
  EXPECT_EQ(reading.otherStrings, 2);
}

TEST(PickleReaderTest, FramesAndTheirLookup) {
  std::string first = "(" + BinUnicode("in the first frame");
  std::string second = BinUnicode("in the second") + "t.";
  std::string bytes = "\x80\x04" + Frame(first) + Frame(second);
  PickleReading reading = Read(bytes);
  ASSERT_TRUE(reading.ok) << reading.FailureMessage();
  ASSERT_EQ(reading.frames.size(), 2u);
  // Adds up the protocol (2), the first frame's header (9), its content (24) and the second FRAME
  // opcode (1), which gives 36.
  const int32_t secondField = 2 + 9 + static_cast<int32_t>(first.size()) + 1;
  EXPECT_EQ(reading.frames[0].lengthField, 3);
  EXPECT_EQ(reading.frames[0].start, 11);
  EXPECT_EQ(reading.frames[0].end, 11 + static_cast<int32_t>(first.size()));
  EXPECT_EQ(reading.frames[1].lengthField, secondField);
  EXPECT_EQ(reading.frames[1].end, static_cast<int32_t>(bytes.size()));
  // A frame covers its content only. The strings start at 17 and 49, inside 11 to 35 and 44 to 64.
  // Offset 36 lies in the second header, between the two frames, and belongs to neither.
  EXPECT_EQ(FindPickleFrame(reading, reading.strings[0].start), &reading.frames[0]);
  EXPECT_EQ(FindPickleFrame(reading, reading.strings[1].start), &reading.frames[1]);
  EXPECT_EQ(FindPickleFrame(reading, 1), nullptr);
  EXPECT_EQ(FindPickleFrame(reading, secondField), nullptr);  // inside the FRAME opcode
}

TEST(PickleReaderTest, EveryCutOfAPickleStopsCleanly) {
  // Mixes arguments of several kinds: counted bytes, text ended by a line break, numbers of fixed
  // width and opcodes without any. The cuts below thus fall inside each kind as well as between
  // opcodes.
  std::string bytes = "\x80\x02(" + BinUnicode("first") + "q\x00"s + "I12\n" + "F1.5\n" +
                      "cmodule\nName\n" + ")\x81}" + BinUnicode("what") + "h\x00"s + "sb" +
                      std::string("\x8a\x02\x01\x00", 4) + "G" + std::string(8, '\0') +
                      std::string("J\xff\xff\xff\xff", 5) + "t.";
  ASSERT_TRUE(Read(bytes).ok) << Read(bytes).FailureMessage();
  // Runs from no data at all up to the whole pickle without its final STOP, so every reading has
  // to fail.
  for (size_t size = 0; size < bytes.size(); ++size) {
    PickleReading reading = Read(std::string_view(bytes).substr(0, size));
    EXPECT_FALSE(reading.ok) << size;
    // Strings read before the cut are not handed out: a caller of a failed reading gets none, not
    // some. The failure's offset may equal the size, when the data ends where the next opcode
    // should begin.
    EXPECT_TRUE(reading.strings.empty());
    EXPECT_LE(reading.failureOffset, static_cast<int32_t>(size));
    EXPECT_FALSE(reading.failureReason.empty());
  }
}

// A length or memo index from the data must not decide how much is allocated. The memo index 2^32
// - 1 and the written one, 2^63 - 1, are valid, and an array with a slot for every index up to
// them could hardly be had. One more, 2^63, no longer fits a signed 64-bit number and fails. The
// lengths are refused by comparing them with the data that is left.
TEST(PickleReaderTest, HugeNumbersInTheDataAllocateNothing) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    std::string message;
  };
  const Case cases[] = {
      {"length of 2^62 bytes", std::string("\x8e\x00\x00\x00\x00\x00\x00\x00\x40.", 10), false,
       "at offset 00000000, BINBYTES8: the data ends inside its bytes"},
      {"length beyond any size", std::string("\x8d\xff\xff\xff\xff\xff\xff\xff\xff.", 10), false,
       "at offset 00000000, BINUNICODE8: its length is beyond any size"},
      {"frame of 2^40 bytes", std::string("\x95\x00\x00\x00\x00\x00\x01\x00\x00N.", 11), false,
       "at offset 00000000, FRAME: the frame reaches past the data"},
      {"largest memo index", BinUnicode("a b") + "r\xff\xff\xff\xff" + "j\xff\xff\xff\xff\x86.",
       true, ""},
      {"memo index written as text",
       BinUnicode("a b") + "p9223372036854775807\ng9223372036854775807\n\x86.", true, ""},
      {"memo index beyond 64 bits", BinUnicode("a b") + "p9223372036854775808\n.", false,
       "at offset 00000008, PUT: its memo index is not a whole number of 64 bits"},
  };
  for (const Case& c : cases) {
    PickleReading reading = Read(c.bytes);
    EXPECT_EQ(reading.ok, c.ok) << c.name;
    if (!c.ok) {
      // The message is compared only for the rows that fail, so those that succeed leave theirs
      // empty.
      EXPECT_EQ(reading.FailureMessage(), c.message) << c.name;
    }
  }
}

// Opens 200,000 lists inside one another, then appends the string to the innermost and each list
// to the one around it. A reader that called itself for each level would need as many nested
// calls.
TEST(PickleReaderTest, DeepNestingIsReadAndItsPathsAreCut) {
  constexpr int kDepth = 200000;
  std::string lists = "\x80\x02" + std::string(kDepth, ']') + BinUnicode("Deep down.") +
                      std::string(kDepth, 'a') + ".";
  PickleReading reading = Read(lists);
  ASSERT_TRUE(reading.ok) << reading.FailureMessage();
  ASSERT_EQ(reading.strings.size(), 1u);
  ASSERT_FALSE(reading.strings[0].contexts.empty());
  const std::string_view context = reading.strings[0].contexts[0];
  // Uncut, the path would be 200,000 times "[0]", or 600,000 bytes. It is shortened at the front,
  // marked by the three bytes of an ellipsis, so the steps nearest the string remain.
  EXPECT_EQ(context.rfind("\xE2\x80\xA6[0][0]", 0), 0u) << context;
  EXPECT_LT(context.size(), 200u);

  // The same depth through marks: each "t" closes the nearest open mark, so the string ends up in
  // the innermost of 200,000 tuples. The view in context points into the old reading and must not
  // be used after the assignment below.
  std::string tuples =
      std::string(kDepth, '(') + BinUnicode("In tuples.") + std::string(kDepth, 't') + ".";
  reading = Read(tuples);
  ASSERT_TRUE(reading.ok) << reading.FailureMessage();
  EXPECT_EQ(ContextsOf(reading.strings.at(0)).at(0).rfind("\xE2\x80\xA6", 0), 0u);
}

TEST(PickleReaderTest, ContextsStayOneLineOfUtf8) {
  // A tuple of the string with others holding a line break, an encoded surrogate, a Latin-1
  // byte and a quote.
  std::string bytes = "(" + BinUnicode("Here.") + BinUnicode("two\nlines") +
                      BinUnicode("\xED\xA0\xBD half") + "U\x02\xE9\"" + "t.";
  PickleReading reading = Read(bytes);
  ASSERT_TRUE(reading.ok) << reading.FailureMessage();
  // The string's own place is shown as a middle dot, and its neighbours are quoted. The line break
  // becomes a backslash and an n. The encoded surrogate is not valid UTF-8, so its three bytes are
  // written as \x escapes, as is the single byte E9. The quote gets a backslash, so it does not
  // seem to end the text.
  EXPECT_EQ(ContextsOf(reading.strings[0]).at(0),
            "(\xC2\xB7, \"two\\nlines\", \"\\xED\\xA0\\xBD half\", \"\\xE9\\\"\")");
}

// pickletools lets items be appended to any value, a class reference too: the items must not
// change which names the class has (a fuzzed input once made the contexts read past them).
TEST(PickleReaderTest, ItemsPlacedIntoAClassLeaveItsNames) {
  // STACK_GLOBAL takes "story" and "Say" as the names of a class, then APPENDS puts "x" and "y"
  // into that class. The first two strings must stay the class's names, and the other two are
  // numbered as items from 0, not after the names. The last opcodes call the class with an empty
  // tuple.
  std::string bytes = "\x80\x04"s + BinUnicode("story") + BinUnicode("Say") + "\x93(" +
                      BinUnicode("x") + BinUnicode("y") + "e)R.";
  PickleReading reading = Read(bytes);
  ASSERT_TRUE(reading.ok) << reading.FailureMessage();
  ASSERT_EQ(reading.strings.size(), 4u);
  EXPECT_EQ(ContextsOf(reading.strings[0]), (std::vector<std::string>{"class story.Say"}));
  EXPECT_EQ(ContextsOf(reading.strings[1]), (std::vector<std::string>{"class story.Say"}));
  EXPECT_EQ(ContextsOf(reading.strings[2]), (std::vector<std::string>{"Say.__class__[0]"}));
  EXPECT_EQ(ContextsOf(reading.strings[3]), (std::vector<std::string>{"Say.__class__[1]"}));
}

// ClassifyStringText judges by the text alone, so the table never expects the key or name class.
TEST(PickleReaderTest, ClassesOfStringsByTheirText) {
  struct Case {
    const char* name;
    std::string_view text;
    StringClass stringClass;
  };
  const Case cases[] = {
      {"empty", "", StringClass::kBlank},
      {"blanks and line breaks", " \r\n\t", StringClass::kBlank},
      {"label name", "start", StringClass::kIdentifier},
      {"snake case", "met_anya", StringClass::kIdentifier},
      {"dotted and dashed", "compiled-script_v1.2", StringClass::kIdentifier},
      {"number", "42", StringClass::kIdentifier},
      {"lower-case image tag", "bg harbour_night", StringClass::kIdentifier},
      {"image tag with a number", "cg beach 02", StringClass::kIdentifier},
      {"capitalised name", "Mira", StringClass::kText},
      {"one word answer", "Yes", StringClass::kText},
      {"capitals", "OK", StringClass::kText},
      {"word and full stop", "Hmm.", StringClass::kText},
      {"ellipsis", "...", StringClass::kText},
      {"path", "audio/waves.ogg", StringClass::kPath},
      {"backslash path", "images\\bg.png", StringClass::kPath},
      {"file name", "script.rpy", StringClass::kPath},
      {"comparison", "courage < 2", StringClass::kCode},
      {"assignment", "score += 1", StringClass::kCode},
      {"call", "lantern.glow(1.5)", StringClass::kCode},
      {"subscript comparison", "flags['bell'] == True", StringClass::kCode},
      {"boolean names", "not met_anya and seen_bell", StringClass::kCode},
      {"operator alone", "+", StringClass::kCode},
      {"sentence", "Where do we go?", StringClass::kText},
      {"sentence with a comma", "Hello, world.", StringClass::kText},
      {"dash between words", "Wait - no", StringClass::kText},
      {"capitalised arithmetic", "Me + you", StringClass::kText},
      {"title", "The Beacon", StringClass::kText},
      {"two words of prose", "I see", StringClass::kText},
      {"words outside ASCII", "\xD0\x90\xD0\xBD\xD1\x8F", StringClass::kText},
      {"text with a tag", "{i}quietly{/i} now", StringClass::kText},
      {"one tagged word", "{i}sigh{/i}", StringClass::kText},
      {"a substitution after a word", "hey [player]", StringClass::kText},
      {"path with blanks", "images/bg harbour night.png", StringClass::kPath},
      {"font path with a capital", "fonts/My Font.ttf", StringClass::kPath},
      {"quoted literal", "\"say\"", StringClass::kCode},
      {"colour literal", "'#cc6600'", StringClass::kCode},
      {"quoted path", "\"fonts/My Font.ttf\"", StringClass::kCode},
      {"quoted line of dialogue", "\"Wait for me, I said.\"", StringClass::kText},
      {"quoted one-word line", "\"Yes.\"", StringClass::kText},
      {"fraction", ".5", StringClass::kCode},
      {"boolean", "True", StringClass::kCode},
      {"statement with a literal", "sound \"bell.ogg\" loop", StringClass::kCode},
      {"lower-case words and a number", "pause 1.0", StringClass::kIdentifier},
      {"statement with a call", "run Jump(\"chapter1\")", StringClass::kCode},
      {"block opening", "panel:", StringClass::kCode},
      {"compound statement", "if courage > 2: jump('end')", StringClass::kCode},
      {"lines of code", "coins = max(0, coins - 5)\nlog.append('paid')", StringClass::kCode},
      {"a sentence beginning with if", "if only I knew", StringClass::kText},
      {"two lines of prose", "Wait.\nRain came.", StringClass::kText},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyStringText(c.text), c.stringClass) << c.name;
  }
}

TEST(PickleReaderTest, ClassNamesAndTags) {
  EXPECT_STREQ(StringClassName(StringClass::kIdentifier), "an identifier");
  EXPECT_STREQ(StringClassName(StringClass::kDictionaryKey), "a dictionary key");
  EXPECT_STREQ(StringClassName(StringClass::kText), "text");
  std::vector<std::string> tags;
  // Walks the classes by their numeric values, so the list below fixes their order and their count
  // as well as the tags. Adding or moving a class means changing it here too.
  for (int i = 0; i < kStringClassCount; ++i) {
    tags.push_back(StringClassTag(static_cast<StringClass>(i)));
  }
  EXPECT_EQ(tags, (std::vector<std::string>{"text", "key", "name", "identifier", "path", "code",
                                            "blank"}));
}

TEST(PickleReaderTest, GlobPatternsOverContexts) {
  // A context of the kind the patterns meet: the string stands third in a tuple, shown by the
  // middle dot, and an ellipsis replaces the contents of the dictionary.
  const std::string_view say =
      "labels[0].statements[3]: (\"say\", \"mira\", \xC2\xB7, {\xE2\x80\xA6})";
  struct Case {
    const char* name;
    std::string_view pattern;
    std::string_view context;
    bool matches;
  };
  const Case cases[] = {
      {"same text", "Say.what", "Say.what", true},
      {"star at the end", "Say.*", "Say.what", true},
      {"star at the start", "*.what", "Say.what", true},
      {"whole context must match", "Say", "Say.what", false},
      {"question mark", "Say.?hat", "Say.what", true},
      {"question mark takes one character", "(?)", "(\xC2\xB7)", true},
      {"question mark takes no more",
       "(?"
       "?)",
       "(\xC2\xB7)", false},
      {"range", "S[a-c]y.what", "Say.what", true},
      {"negated set", "S[!a]y.what", "Say.what", false},
      {"brackets are a set", "labels[0]*", say, false},
      {"escaped brackets", "labels\\[0\\]*", say, true},
      {"bracket in a set", "labels[[]0]*", say, true},
      {"unclosed bracket stands for itself", "a[b", "a[b", true},
      {"tuple of a statement", "*(\"say\", *", say, true},
      {"empty pattern", "", "", true},
      {"empty pattern, some context", "", "a", false},
      {"star matches nothing", "a*", "a", true},
      {"stars take turns", "a*b*c", "aXbYc", true},
      {"stars fail cleanly", "a*b*c", "aXbY", false},
      {"many stars on a long context", "*a*a*a*a*a*a*b",
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContextMatches(c.pattern, c.context), c.matches) << c.name;
  }
  // Needs no pickle: the contexts are set straight from a local array.
  PickleString string;
  const std::string_view contexts[] = {"Say.who", "Menu.prompt"};
  string.contexts = contexts;
  // One matching context is enough: "Say.who" does not fit the pattern, but "Menu.prompt" does.
  EXPECT_TRUE(AnyContextMatches(string, "Menu.*"));
  EXPECT_FALSE(AnyContextMatches(string, "Choice.*"));
}

}  // namespace
}  // namespace jot
