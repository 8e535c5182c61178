/*
 * Exercises the reading and writing of text records held in a ByteBuffer: a header with two
 * eight-digit hexadecimal offsets, then a text area that runs to a line feed standing directly
 * before "<" or to the end of the bytes. Tables of named cases drive the parameterised tests,
 * while single tests cover cursor positions, truncated buffers and the reported place of a record.
 * Successive readings share one text part and continue from the cursor the previous call left, so
 * the order of calls matters. Output buffers are often reused or filled beforehand, to show that a
 * call replaces their content and rewinds them.
 */
#include "text_part.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "failure.h"
#include "record_fixtures.h"
#include "test_support.h"

namespace jot {
namespace {

using namespace std::string_literals;
using testing::Contents;
using testing::Fill;
using testing::Header;
using testing::kBom;

struct Record {
  int32_t start;
  int32_t end;
  std::string text;
  // Lets a whole vector of expected records be compared in one EXPECT_EQ.
  bool operator==(const Record&) const = default;
};

// Record has no name member, so the generic PrintTo of test_support.h does not apply to it. This
// overload makes a mismatch show the offsets and text instead of raw bytes.
void PrintTo(const Record& record, std::ostream* out) {
  *out << "{" << record.start << ", " << record.end << ", \"" << record.text << "\"}";
}

// Reads records until none is left, checking after each reading that the cursor stayed within
// the text part and that the text buffer is rewound.
std::vector<Record> ReadAll(ByteBuffer& textPart) {
  std::vector<Record> records;
  ByteBuffer textBuffer;
  // The buffer starts with stale text and a cursor of 4, so a reading that appended to it or
  // forgot to rewind it would be caught on the first pass.
  Fill(textBuffer, "left over from before", 4);
  // The bound turns a reading that stops advancing into a test failure instead of an endless loop.
  // No table here comes near 100 records.
  for (int guard = 0; guard < 100; ++guard) {
    TextRecordOffsets offsets = ReadTextRecord(textPart, textBuffer);
    EXPECT_LE(textPart.Cursor(), textPart.Size());
    EXPECT_EQ(textBuffer.Cursor(), 0);
    // A start of -1 means that no record was left. The end offset must then be -1 too, the text
    // empty and the cursor exactly at the end, so that bytes which form no record count as
    // consumed.
    if (offsets.start == -1) {
      EXPECT_EQ(offsets.end, -1);
      EXPECT_EQ(textBuffer.Size(), 0);
      EXPECT_EQ(textPart.Cursor(), textPart.Size());
      return records;
    }
    // The text is copied out here because the next reading overwrites textBuffer.
    records.push_back({offsets.start, offsets.end, Contents(textBuffer)});
  }
  ADD_FAILURE() << "the reading never ended";
  return records;
}

// One text part and the records expected from it, in order. The name serves both as the suffix of
// the test's name and as the printed form of the case.
struct ReadCase {
  const char* name;
  std::string textPart;
  std::vector<Record> records;
};

class ReadTextRecordTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTextRecordTest, GivesEveryRecordThenNone) {
  const ReadCase& c = GetParam();
  ByteBuffer textPart;
  Fill(textPart, c.textPart);
  EXPECT_EQ(ReadAll(textPart), c.records);
  // Reading may move the cursor but must leave the bytes of the text part as they were.
  EXPECT_EQ(Contents(textPart), c.textPart);
}

// Fields are eight bytes wide and their digits stop at the first NUL: "12\0zzzzz" gives 0x12. They
// convert as 32-bit patterns, so FFFFFFFE reads as -2. The separator and the three bytes after the
// end offset are skipped by count, whatever they are, except that a line feed directly after the
// bracket ends the header line at once: in ">\nabc" the "a" stays in the text. Literals containing
// NUL need the s suffix, since a conversion from const char* would stop at the NUL. The names must
// be unique and free of blanks, as GoogleTest builds test names from them.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ReadTextRecordTest,
    ::testing::Values(
        ReadCase{"Empty", "", {}}, ReadCase{"ByteOrderMarkAlone", kBom, {}},
        ReadCase{"NoHeaderAtAll", kBom + "just a note\r\n", {}},
        ReadCase{"AsWritten", kBom + Header(5, 8) + "abc\r\n\r\n", {{5, 8, "abc"}}},
        ReadCase{"WithoutByteOrderMark", Header(5, 8) + "abc\r\n\r\n", {{5, 8, "abc"}}},
        ReadCase{"TwoRecords",
                 kBom + Header(5, 8) + "abc\r\n\r\n" + Header(13, 15) + "de\r\n\r\n",
                 {{5, 8, "abc"}, {13, 15, "de"}}},
        ReadCase{"LowercaseDigits", "<0000001a:0000ff0c>\r\nx", {{0x1A, 0xFF0C, "x"}}},
        ReadCase{"NegativeOffsets", "<80000000:FFFFFFFE>\r\nx", {{INT32_MIN, -2, "x"}}},
        ReadCase{"ZeroLengthString",
                 kBom + Header(5, 5) + "\r\n\r\n" + Header(10, 11) + "q\r\n\r\n",
                 {{5, 5, ""}, {10, 11, "q"}}},
        ReadCase{"OnlyLineBreaks",
                 Header(5, 9) + "\r\n\n\r\r\n\r\n" + Header(14, 15) + "q",
                 {{5, 9, ""}, {14, 15, "q"}}},
        ReadCase{
            "TextEndingInALineBreakLosesIt", Header(5, 10) + "abc\r\n\r\n\r\n", {{5, 10, "abc"}}},
        ReadCase{"LastRecordWithoutTrailer", kBom + Header(5, 8) + "abc", {{5, 8, "abc"}}},
        ReadCase{"EndsInASingleLineFeed", kBom + Header(5, 8) + "abc\n", {{5, 8, "abc"}}},
        ReadCase{"HeaderLineIsTheLastThing", kBom + Header(5, 8), {{5, 8, ""}}},
        ReadCase{"LessThanAsFirstByte", Header(5, 8) + "<b>\r\n\r\n", {{5, 8, "<b>"}}},
        ReadCase{
            "LessThanAfterABareCarriageReturn", Header(5, 9) + "a\r<b\r\n\r\n", {{5, 9, "a\r<b"}}},
        ReadCase{"LessThanWithinALine", Header(5, 8) + "a<b\r\n\r\n", {{5, 8, "a<b"}}},
        ReadCase{"LineFeedBeforeLessThanEndsTheTextArea",
                 Header(5, 8) + "one\n" + Header(20, 23) + "two\r\n" + Header(30, 33) + "six",
                 {{5, 8, "one"}, {20, 23, "two"}, {30, 33, "six"}}},
        ReadCase{"LineBreaksInsideAreKept",
                 Header(5, 12) + "a\r\nb\nc\rd\r\n\r\n",
                 {{5, 12, "a\r\nb\nc\rd"}}},
        ReadCase{"NulAndOtherBytesInsideAreKept",
                 Header(5, 9) + "a\0\xFF>\r\n\r\n"s,
                 {{5, 9, "a\0\xFF>"s}}},
        ReadCase{"NoteAfterABlankLineJoinsTheText",
                 Header(5, 8) + "abc\r\n\r\nnote\r\n" + Header(20, 21) + "x",
                 {{5, 8, "abc\r\n\r\nnote"}, {20, 21, "x"}}},
        ReadCase{"NoteBeforeTheFirstHeaderIsIgnored",
                 kBom + "note: chapter 1\r\n\r\n" + Header(5, 8) + "abc",
                 {{5, 8, "abc"}}},
        ReadCase{
            "NulEndsAFieldEarly", "<5\0\0\0\0\0\0\0:1a\0\0\0\0\0\0>\r\nabc"s, {{5, 0x1A, "abc"}}},
        ReadCase{"BytesAfterANulAreNotDigits", "<00000005:12\0zzzzz>\r\nabc"s, {{5, 0x12, "abc"}}},
        ReadCase{"SeparatorAndLineEndAreOnlyCounted", "<00000005-00000008]xyabc", {{5, 8, "abc"}}},
        ReadCase{"AnyThreeBytesAfterTheEndOffsetAreSkipped",
                 "<00000005:00000008>\r\rabc\r\n\r\n" + Header(20, 21) + "x",
                 {{5, 8, "abc"}, {20, 21, "x"}}},
        ReadCase{"HeaderLineEndingInABareLineFeedKeepsTheFirstByte",
                 "<00000005:00000008>\nabc\n\n<0000000D:0000000F>\nde\n\n",
                 {{5, 8, "abc"}, {13, 15, "de"}}},
        ReadCase{"BareLineFeedsAroundAnEmptyText",
                 "<00000005:00000005>\n\n\n<0000000A:0000000B>\nq",
                 {{5, 5, ""}, {10, 11, "q"}}},
        ReadCase{"HeaderCutAfterTheEndOffset", "<00000005:00000008", {{5, 8, ""}}},
        ReadCase{"HeaderCutAfterTheClosingBracket", "<00000005:00000008>", {{5, 8, ""}}},
        ReadCase{"HeaderCutInsideItsLineEnd", "<00000005:00000008>\r", {{5, 8, ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A text part with a malformed offset field and the exact message expected, in which the field
// follows a "$".
struct FailureCase {
  const char* name;
  std::string textPart;
  std::string message;
};

class ReadTextRecordFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ReadTextRecordFailureTest, AnOffsetFieldThatDoesNotConvertFails) {
  const FailureCase& c = GetParam();
  ByteBuffer textPart;
  Fill(textPart, c.textPart);
  ByteBuffer textBuffer;
  try {
    // The failure may come after good records, so reading goes on until something is raised. In
    // LineOfATextBeginningWithLessThan the first call returns "abc", and the second takes
    // "<bold>text" for a header.
    for (int guard = 0; guard < 100; ++guard) {
      ReadTextRecord(textPart, textBuffer);
    }
    ADD_FAILURE() << "nothing was raised";
  } catch (const ConversionError& failure) {
    EXPECT_EQ(failure.Message(), c.message);
    // Even after a failure the cursor must not lie beyond the end, which matters most for headers
    // that are cut short.
    EXPECT_LE(textPart.Cursor(), textPart.Size());
  }
}

// The message quotes the field as read: the eight bytes after "<" in "<bold>text" are "bold>tex",
// and a field with no bytes left gives just "$". Blanks, signs and "0x" are refused, although
// general number parsers often accept them. In NulFirst the literal is split after "\0" because
// the zeros that follow would otherwise be taken into the same octal escape.
INSTANTIATE_TEST_SUITE_P(
    Fields, ReadTextRecordFailureTest,
    ::testing::Values(
        FailureCase{"LetterBeyondF", "<0000000G:00000008>\r\n",
                    "'$0000000G' is not a valid integer value"},
        FailureCase{"Blank", "< 0000005:00000008>\r\n", "'$ 0000005' is not a valid integer value"},
        FailureCase{"Sign", "<+0000005:00000008>\r\n", "'$+0000005' is not a valid integer value"},
        FailureCase{"Prefix", "<0x000005:00000008>\r\n",
                    "'$0x000005' is not a valid integer value"},
        FailureCase{"BadEndOffset", "<00000005:0000000Z>\r\n",
                    "'$0000000Z' is not a valid integer value"},
        FailureCase{"NulFirst", "<\0"s + "0000005:00000008>\r\n",
                    "'$\0"s + "0000005' is not a valid integer value"},
        FailureCase{"LineOfATextBeginningWithLessThan", Header(5, 8) + "abc\n<bold>text\r\n\r\n",
                    "'$bold>tex' is not a valid integer value"},
        FailureCase{"LessThanAtTheEnd", kBom + "<", "'$' is not a valid integer value"},
        FailureCase{"StartOffsetCutShort", "<0000", "'$0000' is not a valid integer value"},
        FailureCase{"NothingAfterTheStartOffset", "<00000005", "'$' is not a valid integer value"},
        FailureCase{"NothingAfterTheSeparator", "<00000005:", "'$' is not a valid integer value"},
        FailureCase{"EndOffsetCutShort", "<00000005:0000", "'$0000' is not a valid integer value"}),
    [](const auto& info) { return std::string(info.param.name); });

// The closing line feed is not consumed: it marks the end of the area only together with the "<"
// behind it. The next call therefore starts on that line feed and must still find the second
// header. The last record has no header after it, so its area, trailer included, runs to the end.
TEST(ReadTextRecord, LeavesTheCursorOnTheLineFeedThatEndsTheTextArea) {
  const std::string first = kBom + Header(5, 8) + "abc\r\n\r";
  const std::string textPartBytes = first + "\n" + Header(13, 15) + "de\r\n\r\n";
  ByteBuffer textPart;
  Fill(textPart, textPartBytes);
  ByteBuffer textBuffer;
  ReadTextRecord(textPart, textBuffer);
  EXPECT_EQ(textPart.Cursor(), static_cast<int32_t>(first.size()));
  ReadTextRecord(textPart, textBuffer);
  EXPECT_EQ(Contents(textBuffer), "de");
  EXPECT_EQ(textPart.Cursor(), textPart.Size());
}

// FFFFFFFF converts to -1, the same value that stands for no record. Only the end offset, 8 here
// instead of -1, tells the two apart, so a loop that tests start alone stops at such a header.
TEST(ReadTextRecord, StartOffsetFFFFFFFFReadsAsNoRecord) {
  ByteBuffer textPart;
  Fill(textPart, "<FFFFFFFF:00000008>\r\nabc\r\n\r\n" + Header(20, 21) + "x");
  ByteBuffer textBuffer;
  TextRecordOffsets offsets = ReadTextRecord(textPart, textBuffer);
  EXPECT_EQ(offsets.start, -1);
  EXPECT_EQ(offsets.end, 8);
}

// The cursor is set to 100, far beyond the content. The header at the front must not be found, and
// the cursor must return to within the buffer.
TEST(ReadTextRecord, CursorPastTheEndFindsNoRecordAndComesBack) {
  ByteBuffer textPart;
  Fill(textPart, Header(5, 8) + "abc", 100);
  ByteBuffer textBuffer;
  TextRecordOffsets offsets = ReadTextRecord(textPart, textBuffer);
  EXPECT_EQ(offsets.start, -1);
  EXPECT_EQ(offsets.end, -1);
  EXPECT_LE(textPart.Cursor(), textPart.Size());
}

// The cursor may lie at or beyond the end of the bytes, since both count as the end of a text
// area.
struct AtRecordEndCase {
  const char* name;
  std::string bytes;
  int32_t cursor;
  bool atEnd;
};

class AtRecordEndTest : public ::testing::TestWithParam<AtRecordEndCase> {};

TEST_P(AtRecordEndTest, TellsTheEndOfATextAreaAndLeavesTheCursor) {
  const AtRecordEndCase& c = GetParam();
  ByteBuffer textPart;
  Fill(textPart, c.bytes, c.cursor);
  EXPECT_EQ(AtRecordEnd(textPart), c.atEnd);
  // AtRecordEnd only looks ahead; the cursor must stay put even when it was past the end.
  EXPECT_EQ(textPart.Cursor(), c.cursor);
}

// Away from the end, both bytes are needed: a line feed at the cursor and "<" right after it. In
// "a\n<" position 1 is an end, but in "a\n" it is not, as the lone line feed still belongs to the
// area. A carriage return before the line feed belongs to it as well and is left for the trimming.
INSTANTIATE_TEST_SUITE_P(Positions, AtRecordEndTest,
                         ::testing::Values(AtRecordEndCase{"EmptyTextPart", "", 0, true},
                                           AtRecordEndCase{"AtTheEnd", "ab", 2, true},
                                           AtRecordEndCase{"PastTheEnd", "ab", 5, true},
                                           AtRecordEndCase{"LineFeedThenLessThan", "a\n<", 1, true},
                                           AtRecordEndCase{"OnlyALineFeedLeft", "a\n", 1, false},
                                           AtRecordEndCase{"OnlyALessThanLeft", "\n<", 1, false},
                                           AtRecordEndCase{"LineFeedThenOther", "\nx", 0, false},
                                           AtRecordEndCase{"OtherThenLessThan", "x<", 0, false},
                                           AtRecordEndCase{"CarriageReturnFirst", "\r\n<", 0,
                                                           false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AtRecordEnd, LooksAtNoByteBeyondTheEnd) {
  // The storage still holds a "<" after the cut; with one byte left the answer is false.
  ByteBuffer textPart;
  Fill(textPart, "a\n<");
  textPart.Truncate(2);
  textPart.SetCursor(1);
  EXPECT_FALSE(AtRecordEnd(textPart));

  // The same holds for a text area that ends in an LF: it runs to the end of the text part.
  ByteBuffer cut;
  Fill(cut, Header(5, 8) + "abc\n<0000000D:0000000E>\r\nd");
  // Keeps the header line and the four bytes "abc\n", which cuts right before the next "<". The
  // area must then run through the line feed to the end, and trimming leaves "abc".
  cut.Truncate(static_cast<int32_t>(Header(5, 8).size()) + 4);
  ByteBuffer textBuffer;
  TextRecordOffsets offsets = ReadTextRecord(cut, textBuffer);
  EXPECT_EQ(offsets.start, 5);
  EXPECT_EQ(Contents(textBuffer), "abc");
  EXPECT_EQ(cut.Cursor(), cut.Size());
}

struct TrimCase {
  const char* name;
  std::string text;
  std::string trimmed;
};

class TrimLineBreaksTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimLineBreaksTest, RemovesTrailingLineBreaksAndRewinds) {
  const TrimCase& c = GetParam();
  ByteBuffer text;
  // The cursor starts at 3 so that the rewinding shows. In the Empty case that is already past the
  // end.
  Fill(text, c.text, 3);
  TrimLineBreaks(text);
  EXPECT_EQ(Contents(text), c.trimmed);
  EXPECT_EQ(text.Cursor(), 0);
}

// Carriage returns and line feeds are removed from the end in any mix and order, until another
// byte is met. A trailing blank or NUL therefore protects the line breaks before it.
INSTANTIATE_TEST_SUITE_P(Texts, TrimLineBreaksTest,
                         ::testing::Values(TrimCase{"CrLf", "abc\r\n", "abc"},
                                           TrimCase{"MixedRun", "abc\n\r\n\r\r", "abc"},
                                           TrimCase{"OnlyLineBreaks", "\r\n\r\n", ""},
                                           TrimCase{"Empty", "", ""},
                                           TrimCase{"BreaksInsideStay", "a\r\nb", "a\r\nb"},
                                           TrimCase{"BlankIsNoLineBreak", "abc\r\n ", "abc\r\n "},
                                           TrimCase{"NulIsNoLineBreak", "abc\n\0"s, "abc\n\0"s}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FormatHexOffset, WritesEightUppercaseDigits) {
  const std::pair<uint32_t, const char*> table[] = {
      {0, "00000000"}, {26, "0000001A"}, {0xABCDEF12u, "ABCDEF12"}, {0xFFFFFFFFu, "FFFFFFFF"}};
  for (const auto& [value, digits] : table) {
    // The array holds exactly the eight digits with no room for a terminating NUL, so the string
    // below is built with an explicit length.
    char written[kOffsetFieldSize];
    FormatHexOffset(value, written);
    EXPECT_EQ(std::string(written, sizeof written), digits);
  }
}

// The formatted header is compared with its literal form and then read back, so writer and reader
// must agree on the layout. The pair {0, 0} also shows that a start of 0 is an ordinary record.
TEST(FormatRecordHeader, WritesBothOffsetsAsTheReadingTakesThemBack) {
  const std::pair<TextRecordOffsets, const char*> table[] = {
      {{0, 0}, "<00000000:00000000>"},
      {{0x1A, 0x2B3C}, "<0000001A:00002B3C>"},
      {{0x7FFFFFF0, 0x7FFFFFFF}, "<7FFFFFF0:7FFFFFFF>"}};
  for (const auto& [offsets, expected] : table) {
    char header[kRecordHeaderSize];
    FormatRecordHeader(offsets, header);
    EXPECT_EQ(std::string(header, sizeof header), expected);
    ByteBuffer textPart;
    // The formatted header ends at ">", so the line break has to be added here.
    Fill(textPart, std::string(header, sizeof header) + "\r\ntext\r\n\r\n");
    ByteBuffer textBuffer;
    const TextRecordOffsets read = ReadTextRecord(textPart, textBuffer);
    EXPECT_EQ(read.start, offsets.start);
    EXPECT_EQ(read.end, offsets.end);
  }
}

// Offsets into the fixed binary part, the text to compare with the string there, and whether it
// counts as unedited.
struct UneditedCase {
  const char* name;
  int32_t start;
  int32_t end;
  std::string text;
  bool unedited;
};

class IsUneditedTextTest : public ::testing::TestWithParam<UneditedCase> {};

// The binary part: "X", a length field, "ab" CR LF from 5 to 9, then "!".
TEST_P(IsUneditedTextTest, ComparesWithTheStringWithoutItsTrailingLineBreaks) {
  const UneditedCase& c = GetParam();
  ByteBuffer binary;
  // The literal is split before "ab" because a hexadecimal escape takes every hex digit that
  // follows, and "\x00ab" would be a single escape. The s suffix applies to the joined literal and
  // keeps its NULs, giving 10 bytes.
  Fill(binary,
       "X\x04\x00\x00\x00"
       "ab\r\n!"s);
  ByteBuffer textBuffer;
  Fill(textBuffer, c.text);
  EXPECT_EQ(IsUneditedText(binary, {c.start, c.end}, textBuffer), c.unedited);
}

// The end offset is exclusive: 5 to 9 covers "ab" CR LF, which trims to "ab", and 7 to 9 covers
// only the line break, which trims to nothing. An end of 10 equals the size and is accepted, while
// 11 is not. Ranges that are reversed, negative or too long give false instead of raising a
// failure, even where the text is empty.
INSTANTIATE_TEST_SUITE_P(
    Records, IsUneditedTextTest,
    ::testing::Values(UneditedCase{"TrimmedString", 5, 9, "ab", true},
                      UneditedCase{"ChangedText", 5, 9, "aB", false},
                      UneditedCase{"LongerText", 5, 9, "abc", false},
                      UneditedCase{"ShorterText", 5, 9, "a", false},
                      UneditedCase{"EmptyTextOfAnEmptyString", 7, 7, "", true},
                      UneditedCase{"EmptyTextOfLineBreaksOnly", 7, 9, "", true},
                      UneditedCase{"EmptyTextOfAString", 5, 9, "", false},
                      UneditedCase{"EndAtTheEndOfTheBinaryPart", 9, 10, "!", true},
                      UneditedCase{"EndPastTheEnd", 9, 11, "!", false},
                      UneditedCase{"StartAfterEnd", 9, 5, "", false},
                      UneditedCase{"NegativeStart", -1, 0, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace jot

namespace jot {
namespace {

// The place gives positions in the text part: the "<", the first byte after the header line, and
// the end of the text area. The first record starts at 3, behind the byte order mark.
TEST(ReadTextRecord, TellsWhereTheRecordStands) {
  const std::string second = Header(13, 15) + "de\n\n";
  ByteBuffer textPart;
  Fill(textPart, kBom + Header(5, 8) + "abc\r\n\r\n" + second + "<0000000G:00000001>\r\n");
  ByteBuffer textBuffer;
  TextRecordPlace place{};
  ReadTextRecord(textPart, textBuffer, place);
  EXPECT_EQ(place.header, 3);
  EXPECT_EQ(place.textArea, 3 + kHeaderLineSize);
  EXPECT_EQ(place.textAreaEnd, 3 + kHeaderLineSize + 6);  // "abc" CR LF CR, then the LF
  ReadTextRecord(textPart, textBuffer, place);
  // The area's six bytes and the line feed that ends it make 7, so the second header stands
  // directly behind that line feed.
  EXPECT_EQ(place.header, 3 + kHeaderLineSize + 7);
  EXPECT_EQ(place.textArea, place.header + kHeaderLineSize);
  // A header that fails to convert still names its "<".
  const int32_t third = static_cast<int32_t>(kBom.size() + kHeaderLineSize + 7 + second.size());
  // The third header's start field holds a "G". The place is filled in through a reference, so the
  // position of the "<" reaches the caller although the call throws.
  EXPECT_THROW(ReadTextRecord(textPart, textBuffer, place), ConversionError);
  EXPECT_EQ(place.header, third);
  // Puts the cursor at a known position after the failure. With nothing left to read, the header
  // position reported is the size of the text part.
  textPart.SetCursor(textPart.Size());
  ReadTextRecord(textPart, textBuffer, place);
  EXPECT_EQ(place.header, textPart.Size());
}

}  // namespace
}  // namespace jot
