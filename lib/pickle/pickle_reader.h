// The reader of a binary part as a pickle stream (protocols 0 to 5): which string records are
// real strings of the script, where each one stands, and which of them a translator should
// touch.
//
// The reading walks the opcodes once, forward, without executing anything and without building
// Python objects. It keeps a light model of the stack, the marks and the memo, in which every
// place where a value is put into another (a tuple item, a list item, a dictionary key or
// value, an object's constructor arguments or state) is a use. A string that is memoised and
// fetched again is one string with several uses. A value with parts is named by the way to the
// place where the pickle first puts it, which is where the pickler met it.
//
// The strings the tools rewrite are the BINUNICODE opcodes: the byte 0x58, a 4-byte
// little-endian length and that many bytes of UTF-8, exactly a string record. Every other form
// of a string (SHORT_BINUNICODE, BINUNICODE8, UNICODE, STRING, BINSTRING, SHORT_BINSTRING) is
// read, serves as context, and is counted, but is not a record: its length field is not the
// record's 4 bytes.
//
// What counts as well formed is what Python's pickletools.dis accepts (every opcode known and
// its argument complete and valid, pops never below the bottom of the stack or past a missing
// mark, memo entries stored once and before they are fetched, exactly one value left for STOP),
// and further: every FRAME lies within the data and begins at or after the end of the frame
// before it. The pickle ends at its STOP opcode: bytes after it (which Python's unpickler loads
// and ignores) are no part of it, hold none of its strings, and the reading says where they begin.
//
// Memory stays in proportion to the input whatever it holds: deep nesting, huge memo indices
// and huge length fields are checked against the bytes that are there before anything is
// allocated for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "byte_buffer.h"

namespace jot {

// What a string is, for the default export: text for a translator, or one of the kinds that a
// translation may break.
enum class StringClass : uint8_t {
  kText,           // a line of dialogue, a caption, a name shown to the player
  kDictionaryKey,  // stands as the key of a dictionary in at least one use
  kName,           // stands where the structure says it is a name in at least one use: an
                   // attribute name in an object's state, a keyword argument's name, the module
                   // or class name of a class reference
  kIdentifier,     // one token of letters, digits, "_", "." and "-" (not a capitalised word), or
                   // a few such tokens in lower case ("bg harbour_night")
  kPath,           // one token holding "/" or "\", or ending in a file extension
  kCode,           // reads as an expression or a statement ("courage < 2", "score += 1")
  kBlank,          // empty, or nothing but blanks and line breaks
};
inline constexpr int kStringClassCount = 7;

// A short human name, as in "an identifier: translating it may break the game". For kText it
// is "text".
const char* StringClassName(StringClass stringClass);

// One word for command lines and summaries: "text", "key", "name", "identifier", "path",
// "code", "blank".
const char* StringClassTag(StringClass stringClass);

// The class of a string by its text alone, for a string that stands in no key or name position:
// kBlank, kPath, kIdentifier, kCode or kText.
StringClass ClassifyStringText(std::string_view text);

// A string keeps the contexts of this many uses at most: a name of the script such as "say" may
// stand in hundreds of thousands of places, and its class is decided by all of them anyway.
inline constexpr int32_t kContextsPerString = 32;

// What a place holds by the structure alone: values (whose class their strings decide), the keys
// of a dictionary, or names (attribute, keyword, module and class names).
enum class PlaceKind : uint8_t { kValue, kKey, kName };

// A BINUNICODE string of the pickle. Its string record's type byte stands at start - 5 and its
// length field at start - 4 to start - 1. Lengths of kRecordLengthLimit (5000) and more are
// real strings too, but the scan of the binary part does not take them for string records.
struct PickleString {
  int32_t start = 0;  // offset of the first text byte
  int32_t end = 0;    // offset just past the last text byte
  StringClass stringClass = StringClass::kText;
  // The class by the text alone (ClassifyStringText), whatever its uses say.
  StringClass lookClass = StringClass::kText;
  // How many times the string is put somewhere (memo references included); the pickle's result
  // itself counts as one.
  int32_t uses = 0;
  // Where the string stands, in words from the pickle's own names, one line of UTF-8 per use
  // in the order of the stream, for the first kContextsPerString uses: for instance
  // `labels[0].statements[3]: ("say", "mira", ·, {…})` (an item of a tuple, shown with the
  // items beside it; "·" is the string itself), `Choice.caption` (an attribute of an object of
  // the class Choice), `Choice(·, "lighthouse")` (a constructor argument),
  // `characters.mira.name` (a dictionary value under its key), `characters: key` (a dictionary
  // key), `Say: attribute name`, `class story.nodes.Say` (a module or class name). Paths begin
  // at the nearest enclosing object, named by its class, or at the top of the pickle. The
  // pickle's result itself has the context "(top)"; a string never put anywhere has no use and
  // the one context "(unused)". The texts lie in the reading's context block: they stay valid
  // as long as the reading, or a copy of it, lives. Empty when the reading tells no contexts, or
  // none of this string (see ContextChoice).
  std::span<const std::string_view> contexts;
  // The places the string stands in, each once, in the order of its first use there: indices
  // into the reading's placeNames. A place is the role a use plays, with list positions and the
  // keys of plain dictionaries folded together, so that every line of dialogue of a script
  // stands in a few places:
  //   `Say.what`               an attribute of an object of the class Say (its state's key)
  //   `Menu(·, _)`             a constructor argument: its position among the arguments
  //   `("say", _, ·, _)`       an item of a tuple whose first item is a name, the tag
  //   `Menu.items[]`           an item of a list, wherever it stands in the list
  //   `Menu.items[](·, _)`     an item of a tuple without a tag, after the tuple's place
  //   `Store.names{}`          a value of a dictionary that is no object's state
  //   `Store.names{key}`       a key of such a dictionary (a place of keys)
  //   `Say: attribute name`    a key of an object's state (a place of names)
  // Empty when the reading tells only where the strings lie.
  std::span<const int32_t> places;
  // The text said just before the string, for a translator reading a scene: when its first use
  // stands in a list (a sequence of statements) under which a text was placed earlier in the
  // stream, the last such text (of kText, not a speaker). Null otherwise. Points into the
  // reading's strings.
  const PickleString* previous = nullptr;
  // Who says it, where the structure names a speaker: when its first use is as a value of a
  // dictionary (or an object's state) that also holds a string under the key "who" or
  // "speaker", that string. Null otherwise.
  const PickleString* speaker = nullptr;
};

// How many characters of a text the notes on a string's previous text and speaker show.
inline constexpr size_t kShownNeighbourCharacters = 60;

// Appends the text as a context shows it, on one line and cut to kShownNeighbourCharacters:
// line breaks, controls, quotes and backslashes escaped, bytes of no well-formed character as
// \xNN, "…" where it is cut.
void AppendShownText(std::string& out, std::string_view text);

// A FRAME opcode (protocol 4 and later): an 8-byte little-endian length field that counts the
// bytes of the frame after it. Changing the length of a string inside a frame invalidates that
// field, so an import must rewrite it (or refuse the edit).
struct PickleFrame {
  int32_t lengthField;  // offset of the 8-byte length field (the FRAME opcode is just before)
  int32_t start;        // lengthField + 8: the first byte the frame counts
  int32_t end;          // start + length: just past the frame's last byte
};

// The texts of every context of a reading, in a few large chunks, and the views into them that
// the strings' contexts are made of. A reading's copies share it.
struct PickleContextBlock {
  std::vector<std::unique_ptr<char[]>> chunks;
  std::vector<std::string_view> contexts;
  std::vector<int32_t> places;
};

struct PickleReading {
  bool ok = false;
  // Why the data is not a well-formed pickle (only when !ok): where the fault lies, the name of
  // the opcode there as pickletools names it ("" for an unknown byte or the end of the data),
  // and what is wrong, in words.
  int32_t failureOffset = 0;
  std::string failureOpcode;
  std::string failureReason;

  // Just past the STOP opcode (only when ok): the size of the data unless other bytes follow the
  // pickle.
  int32_t end = 0;
  int protocol = 0;  // the highest protocol number given by a PROTO opcode, 0 without one
  // Every BINUNICODE string (only when ok), in increasing order of offsets; they never overlap.
  std::vector<PickleString> strings;
  // Every FRAME (only when ok), in increasing order of offsets; they never overlap.
  std::vector<PickleFrame> frames;
  // Strings in other forms than BINUNICODE, which the tools cannot rewrite (only when ok).
  int64_t otherStrings = 0;
  // What the strings' contexts point into (only when ok).
  std::shared_ptr<const PickleContextBlock> contextBlock;
  // The names of the places the strings stand in, and what each holds by the structure (empty
  // when only the offsets were read).
  std::vector<std::string> placeNames;
  std::vector<PlaceKind> placeKinds;

  // The failure in one line: "at offset 0000012A, BINGET: memo entry 7 was never stored".
  std::string FailureMessage() const;
};

// How much a reading tells of each string: everything; its classes, uses and places but no
// contexts (what an import needs to know which strings export lists, without writing every
// context); or only where it lies (its start and end; its class stays kText, its uses 0, its
// contexts and places empty), which a walk without a model of the values reads, keeping only
// the depth of the stack, its marks and the stored memo entries.
enum class PickleDetail { kFull, kPlaces, kOffsetsOnly };

// Reads the `size` bytes at `data` as a pickle. Never fails otherwise than through the result;
// reads no byte outside the data. Whether the data reads as a pickle, and where its strings and
// frames lie, does not depend on `detail`.
PickleReading ReadPickleStrings(const uint8_t* data, int32_t size,
                                PickleDetail detail = PickleDetail::kFull);

// Which strings a full reading writes contexts for, chosen once everything else of the reading
// is known (every string's classes, uses, places, previous text and speaker, and the names of
// the places): a flag by string, in the order of reading.strings, nonzero for a string whose
// contexts are written. Any other size of the result picks every string. A string not picked
// has no contexts at all; everything else of the reading is what it would be without a choice.
// Contexts are most of the cost of a full reading, and a caller that lists a few strings of a
// script needs theirs alone.
using ContextChoice = std::function<std::vector<uint8_t>(const PickleReading&)>;

// A reading on several threads gives each one the contexts of at least this many uses: fewer
// cost less than starting a thread (each context takes a few thousand instructions).
inline constexpr size_t kContextsPerThread = 16384;

// A full reading whose contexts are written only for the strings `choose` picks. The contexts of
// many strings are written on up to `threads` threads (std::thread, here, beside the caller's),
// and are the same whatever their number.
PickleReading ReadPickleStrings(const uint8_t* data, int32_t size, const ContextChoice& choose,
                                int threads = 1);

// The same for a whole binary part, whatever its cursor.
inline PickleReading ReadPickleStrings(const ByteBuffer& binary,
                                       PickleDetail detail = PickleDetail::kFull) {
  return ReadPickleStrings(binary.Data(), binary.Size(), detail);
}
inline PickleReading ReadPickleStrings(const ByteBuffer& binary, const ContextChoice& choose,
                                       int threads = 1) {
  return ReadPickleStrings(binary.Data(), binary.Size(), choose, threads);
}

// The walk over a pickle done ahead of its reading, while the bytes were inflated
// (InflateWalkingAhead), for the reading that follows (ReadPickleStrings with it). Empty when
// none was done.
struct PickleWalk;

class PickleWalkAhead {
 public:
  PickleWalkAhead();
  PickleWalkAhead(PickleWalkAhead&&) noexcept;
  PickleWalkAhead& operator=(PickleWalkAhead&&) noexcept;
  ~PickleWalkAhead();
  // Whether a reading of this detail can take it: a walk with a model serves every detail, the
  // walk of the offsets alone only kOffsetsOnly.
  bool Serves(PickleDetail detail) const;

 private:
  friend class PickleWalkAheadAccess;
  std::unique_ptr<PickleWalk> walk_;
  bool model_ = false;
};

// Inflates the zlib stream of `compressed` into `binary` as DecompressScript does (the same
// content, the same failures) while a second thread walks the pickle as its bytes come, as a
// reading of `detail` needs: the walk is done soon after the inflate, instead of after it.
// When the inflate fails the walk is given up.
PickleWalkAhead InflateWalkingAhead(const ByteBuffer& compressed, ByteBuffer& binary,
                                    int32_t* streamEnd, PickleDetail detail);

// Readings of the whole `binary` that take their walk from `ahead` when it serves them (and
// walk themselves when it does not): the same readings as without it. The walk stays in
// `ahead`, with its model: a caller that ends soon after need not wait for it to be freed.
PickleReading ReadPickleStrings(const ByteBuffer& binary, const PickleWalkAhead& ahead,
                                PickleDetail detail);
PickleReading ReadPickleStrings(const ByteBuffer& binary, const PickleWalkAhead& ahead,
                                const ContextChoice& choose, int threads = 1);

// The string whose text begins at `start`, or nullptr: a string record found by the scan of the
// binary part is a real string of the script exactly when this finds it with the same end.
const PickleString* FindPickleString(const PickleReading& reading, int32_t start);

// The frame that counts the byte at `offset`, or nullptr.
const PickleFrame* FindPickleFrame(const PickleReading& reading, int32_t offset);

// A glob pattern over a context line: "*" matches any run of bytes, "?" one UTF-8 character,
// "[...]" one character of a set ("[!...]" or "[^...]" outside it, "a-z" a range) and "\" takes
// the next character literally, so "\[" and "\*" match "[" and "*". A "[" without its "]"
// stands for itself. The whole context must match.
bool ContextMatches(std::string_view pattern, std::string_view context);

// True when any of the string's contexts matches the pattern.
bool AnyContextMatches(const PickleString& string, std::string_view pattern);

}  // namespace jot
