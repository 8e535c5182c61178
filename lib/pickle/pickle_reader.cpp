#include "pickle_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>

#include "hex_digit.h"
#include "string_record.h"

namespace jot {

namespace {

// The opcodes, as pickletools names them.
enum Opcode : uint8_t {
  kMark = '(',
  kStop = '.',
  kPop = '0',
  kPopMark = '1',
  kDup = '2',
  kFloat = 'F',
  kInt = 'I',
  kBinInt = 'J',
  kBinInt1 = 'K',
  kLong = 'L',
  kBinInt2 = 'M',
  kNone = 'N',
  kPersId = 'P',
  kBinPersId = 'Q',
  kReduce = 'R',
  kString = 'S',
  kBinString = 'T',
  kShortBinString = 'U',
  kUnicode = 'V',
  kBinUnicode = 'X',
  kAppend = 'a',
  kBuild = 'b',
  kGlobal = 'c',
  kDict = 'd',
  kEmptyDict = '}',
  kAppends = 'e',
  kGet = 'g',
  kBinGet = 'h',
  kInst = 'i',
  kLongBinGet = 'j',
  kList = 'l',
  kEmptyList = ']',
  kObj = 'o',
  kPut = 'p',
  kBinPut = 'q',
  kLongBinPut = 'r',
  kSetItem = 's',
  kTuple = 't',
  kEmptyTuple = ')',
  kSetItems = 'u',
  kBinFloat = 'G',
  kBinBytes = 'B',
  kShortBinBytes = 'C',
  kProto = 0x80,
  kNewObj = 0x81,
  kExt1 = 0x82,
  kExt2 = 0x83,
  kExt4 = 0x84,
  kTuple1 = 0x85,
  kTuple2 = 0x86,
  kTuple3 = 0x87,
  kNewTrue = 0x88,
  kNewFalse = 0x89,
  kLong1 = 0x8A,
  kLong4 = 0x8B,
  kShortBinUnicode = 0x8C,
  kBinUnicode8 = 0x8D,
  kBinBytes8 = 0x8E,
  kEmptySet = 0x8F,
  kAddItems = 0x90,
  kFrozenSet = 0x91,
  kNewObjEx = 0x92,
  kStackGlobal = 0x93,
  kMemoize = 0x94,
  kFrame = 0x95,
  kByteArray8 = 0x96,
  kNextBuffer = 0x97,
  kReadOnlyBuffer = 0x98,
};

struct OpcodeNames {
  std::array<const char*, 256> names{};
  constexpr OpcodeNames() {
    const std::pair<uint8_t, const char*> table[] = {
        {kMark, "MARK"},
        {kStop, "STOP"},
        {kPop, "POP"},
        {kPopMark, "POP_MARK"},
        {kDup, "DUP"},
        {kFloat, "FLOAT"},
        {kInt, "INT"},
        {kBinInt, "BININT"},
        {kBinInt1, "BININT1"},
        {kLong, "LONG"},
        {kBinInt2, "BININT2"},
        {kNone, "NONE"},
        {kPersId, "PERSID"},
        {kBinPersId, "BINPERSID"},
        {kReduce, "REDUCE"},
        {kString, "STRING"},
        {kBinString, "BINSTRING"},
        {kShortBinString, "SHORT_BINSTRING"},
        {kUnicode, "UNICODE"},
        {kBinUnicode, "BINUNICODE"},
        {kAppend, "APPEND"},
        {kBuild, "BUILD"},
        {kGlobal, "GLOBAL"},
        {kDict, "DICT"},
        {kEmptyDict, "EMPTY_DICT"},
        {kAppends, "APPENDS"},
        {kGet, "GET"},
        {kBinGet, "BINGET"},
        {kInst, "INST"},
        {kLongBinGet, "LONG_BINGET"},
        {kList, "LIST"},
        {kEmptyList, "EMPTY_LIST"},
        {kObj, "OBJ"},
        {kPut, "PUT"},
        {kBinPut, "BINPUT"},
        {kLongBinPut, "LONG_BINPUT"},
        {kSetItem, "SETITEM"},
        {kTuple, "TUPLE"},
        {kEmptyTuple, "EMPTY_TUPLE"},
        {kSetItems, "SETITEMS"},
        {kBinFloat, "BINFLOAT"},
        {kBinBytes, "BINBYTES"},
        {kShortBinBytes, "SHORT_BINBYTES"},
        {kProto, "PROTO"},
        {kNewObj, "NEWOBJ"},
        {kExt1, "EXT1"},
        {kExt2, "EXT2"},
        {kExt4, "EXT4"},
        {kTuple1, "TUPLE1"},
        {kTuple2, "TUPLE2"},
        {kTuple3, "TUPLE3"},
        {kNewTrue, "NEWTRUE"},
        {kNewFalse, "NEWFALSE"},
        {kLong1, "LONG1"},
        {kLong4, "LONG4"},
        {kShortBinUnicode, "SHORT_BINUNICODE"},
        {kBinUnicode8, "BINUNICODE8"},
        {kBinBytes8, "BINBYTES8"},
        {kEmptySet, "EMPTY_SET"},
        {kAddItems, "ADDITEMS"},
        {kFrozenSet, "FROZENSET"},
        {kNewObjEx, "NEWOBJ_EX"},
        {kStackGlobal, "STACK_GLOBAL"},
        {kMemoize, "MEMOIZE"},
        {kFrame, "FRAME"},
        {kByteArray8, "BYTEARRAY8"},
        {kNextBuffer, "NEXT_BUFFER"},
        {kReadOnlyBuffer, "READONLY_BUFFER"},
    };
    for (const auto& [code, name] : table) {
      names[code] = name;
    }
  }
};
constexpr OpcodeNames kOpcodeNames;

// ---------------------------------------------------------------------------------------------
// The model. A value on the stack or in the memo is either a node (>= 0), for what has parts
// (tuples, lists, dictionaries, sets, objects, class references) and for the mark, or the
// offset of the opcode that pushed it, written ~offset (< 0), for everything else (None,
// numbers, bytes, strings of every form): such a value is read again from the data when it is
// shown, so that it costs nothing while the opcodes are walked. A placement of a value into
// another is a use.

using Value = int32_t;
constexpr Value kNoValue = INT32_MIN;  // ~offset never gives it: offsets stay below INT32_MAX
constexpr Value kMarkNode = 0;         // the one node that stands for every MARK on the stack
constexpr int32_t kNoUse = -1;

bool IsNode(Value value) {
  return value >= 0;
}

Value LiteralAt(int32_t offset) {
  return ~offset;
}

int32_t OffsetOf(Value literal) {
  return ~literal;
}

enum class NodeKind : uint8_t {
  kMark,
  kTuple,
  kList,
  kDict,
  kSet,
  kGlobal,
  kObject,
  kOther,
};

// Where a value is put.
enum class Role : uint8_t {
  kItem,        // an item of a tuple, list or set; position: its index
  kKey,         // a dictionary key
  kValue,       // a dictionary value; position: the key's value
  kArguments,   // an object's constructor arguments
  kKeywords,    // an object's keyword arguments (NEWOBJ_EX)
  kState,       // an object's state (BUILD)
  kClass,       // the class or callable an object is made by
  kGlobalPart,  // position 0: the module, 1: the name of a class reference (STACK_GLOBAL)
  kPersistent,  // the argument of a persistent id (BINPERSID)
};

enum NodeFlags : uint8_t {
  kStateDict = 1,    // a dictionary given to BUILD as state: its keys are attribute names
  kKeywordDict = 2,  // a dictionary of keyword arguments: its keys are names
  kAllItems = 4,     // a tuple whose items' uses are all kept, one after another from `link`
};

struct Node {
  NodeKind kind = NodeKind::kOther;
  uint8_t flags = 0;
  int32_t count = 0;           // items or pairs placed so far
  Value link = kNoValue;       // tuples: the index of the first item's use; objects: the class;
                               // state dictionaries: the object they are the state of
  Value extra = kNoValue;      // tuples: the number of items they were made with (an APPEND may
                               // add more later); objects: their constructor arguments; class
                               // references: their names' index (apart from `count`, since
                               // pickletools lets items be placed into any value)
  int32_t parentUse = kNoUse;  // the use that placed it first: the pickler writes a value where
                               // it first meets it, walking down from the result
};

struct Use {
  Value parent;
  Value child;
  Value position;
  Role role;
  bool record;  // the child is a string record
};

// The module and name of a class reference, as text in the data.
struct GlobalNames {
  int32_t moduleStart = 0;
  int32_t moduleSize = 0;
  int32_t nameStart = 0;
  int32_t nameSize = 0;
};

struct FailureAt {
  int32_t offset = 0;
  const char* opcodeName = "";
  std::string reason;
};

// ---------------------------------------------------------------------------------------------
// Checks of the arguments written as text (protocol 0), decided as Python's readers do.

bool IsAsciiSpace(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view TrimAsciiSpace(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(static_cast<uint8_t>(s.front()))) {
    s.remove_prefix(1);
  }
  while (!s.empty() && IsAsciiSpace(static_cast<uint8_t>(s.back()))) {
    s.remove_suffix(1);
  }
  return s;
}

// Digits with single underscores between them, from `at` on: how many bytes they take.
size_t DigitRun(std::string_view s, size_t at) {
  size_t i = at;
  if (i >= s.size() || !IsDigit(s[i])) {
    return 0;
  }
  ++i;
  while (i < s.size()) {
    if (IsDigit(s[i])) {
      ++i;
    } else if (s[i] == '_' && i + 1 < s.size() && IsDigit(s[i + 1])) {
      i += 2;
    } else {
      break;
    }
  }
  return i - at;
}

// What int() takes from bytes in base 10: blanks around, a sign, digits with single
// underscores between them. With `value`, the number must also fit in 64 bits.
bool ReadsAsInteger(std::string_view s, int64_t* value) {
  s = TrimAsciiSpace(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || DigitRun(s, 0) != s.size()) {
    return false;
  }
  if (value == nullptr) {
    return true;
  }
  uint64_t magnitude = 0;
  for (char c : s) {
    if (c == '_') {
      continue;
    }
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (magnitude > (uint64_t{INT64_MAX} - digit) / 10) {
      return false;
    }
    magnitude = magnitude * 10 + digit;
  }
  *value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool EqualsIgnoringCase(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) {
    return false;
  }
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != lower[i]) {
      return false;
    }
  }
  return true;
}

// What float() takes from bytes.
bool ReadsAsFloat(std::string_view s) {
  s = TrimAsciiSpace(s);
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    s.remove_prefix(1);
  }
  if (EqualsIgnoringCase(s, "inf") || EqualsIgnoringCase(s, "infinity") ||
      EqualsIgnoringCase(s, "nan")) {
    return true;
  }
  size_t i = DigitRun(s, 0);
  bool digits = i > 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t fraction = DigitRun(s, i);
    digits = digits || fraction > 0;
    i += fraction;
  }
  if (!digits) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      ++i;
    }
    size_t exponent = DigitRun(s, i);
    if (exponent == 0) {
      return false;
    }
    i += exponent;
  }
  return i == s.size();
}

// What codecs.escape_decode followed by an ASCII decoding takes: the names of GLOBAL, INST and
// PERSID and the text of STRING.
bool EscapeDecodesToAscii(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    if (c != '\\') {
      if (c >= 0x80) {
        return false;
      }
      continue;
    }
    if (++i == s.size()) {
      return false;  // a backslash at the end
    }
    char e = s[i];
    if (e >= '0' && e <= '7') {
      int value = e - '0';
      for (int k = 0; k < 2 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7'; ++k) {
        value = value * 8 + (s[++i] - '0');
      }
      if ((value & 0xFF) >= 0x80) {
        return false;
      }
    } else if (e == 'x') {
      if (i + 2 >= s.size()) {
        return false;
      }
      int high = HexDigitValue(s[i + 1]);
      int low = HexDigitValue(s[i + 2]);
      if (high < 0 || low < 0 || high >= 8) {
        return false;
      }
      i += 2;
    } else if (static_cast<uint8_t>(e) >= 0x80) {
      return false;  // an unknown escape keeps its byte
    }
  }
  return true;
}

// What the raw-unicode-escape codec takes (UNICODE): a \u or \U after an odd number of
// backslashes needs its 4 or 8 hexadecimal digits, and \U no more than 10FFFF.
bool RawUnicodeEscapeDecodes(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '\\') {
      ++i;
      continue;
    }
    size_t run = 0;
    while (i < s.size() && s[i] == '\\') {
      ++run;
      ++i;
    }
    if (run % 2 == 0 || i >= s.size() || (s[i] != 'u' && s[i] != 'U')) {
      continue;
    }
    size_t digits = s[i] == 'u' ? 4 : 8;
    ++i;
    uint32_t value = 0;
    for (size_t k = 0; k < digits; ++k, ++i) {
      int digit = i < s.size() ? HexDigitValue(s[i]) : -1;
      if (digit < 0) {
        return false;
      }
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    if (value > 0x10FFFF) {
      return false;
    }
  }
  return true;
}

// UTF-8 as Python decodes it with "surrogatepass": encoded surrogates are taken, overlong forms
// and values beyond 10FFFF are not.
bool IsUtf8AllowingSurrogates(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    if (n - i >= 8) {
      uint64_t eight;
      std::memcpy(&eight, p + i, 8);
      if ((eight & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t more;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      if (c == 0xE0) {
        low = 0xA0;
      }
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      if (c == 0xF0) {
        low = 0x90;
      }
      if (c == 0xF4) {
        high = 0x8F;
      }
    } else {
      return false;
    }
    if (n - i <= more) {
      return false;
    }
    if (p[i + 1] < low || p[i + 1] > high) {
      return false;
    }
    for (size_t k = 2; k <= more; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        return false;
      }
    }
    i += more + 1;
  }
  return true;
}

// "00" and "01" are False and True, which equal the memo indices 0 and 1.
bool ReadMemoIndex(std::string_view line, int64_t* index) {
  if (line == "00" || line == "01") {
    *index = line[1] - '0';
    return true;
  }
  return ReadsAsInteger(line, index);
}

// ---------------------------------------------------------------------------------------------
// The walk over the opcodes.

class Walker {
 public:
  Walker(const uint8_t* data, int32_t size) : data_(data), size_(size) {
    // Guesses from generated scripts that load with Python's pickle (about one node per 23
    // bytes and one use per 7), a little above, so that most never grow these: growing them
    // copied some 10% of the walk's work. Pages reserved and never reached are never touched.
    nodes_.reserve(static_cast<size_t>(size / 20) + 16);
    uses_.reserve(static_cast<size_t>(size / 6) + 16);
    stack_.reserve(256);
    nodes_.push_back(Node{NodeKind::kMark});
  }

  bool Walk();

  const FailureAt& Failure() const { return failure_; }
  int Protocol() const { return protocol_; }
  int64_t OtherStrings() const { return otherStrings_; }
  Value Root() const { return root_; }
  const std::vector<Node>& Nodes() const { return nodes_; }
  const std::vector<Use>& Uses() const { return uses_; }
  const std::vector<GlobalNames>& Globals() const { return globals_; }
  const std::vector<int32_t>& StringStarts() const { return stringStarts_; }
  std::vector<PickleFrame>& Frames() { return frames_; }
  // Just past the STOP opcode, once the walk has ended well.
  int32_t End() const { return position_; }

 private:
  bool Step();
  bool Fail(std::string reason) {
    failure_.offset = opcodeOffset_;
    failure_.opcodeName = kOpcodeNames.names[opcode_];
    failure_.reason = std::move(reason);
    return false;
  }
  int32_t Offset(std::string_view text) const {
    return static_cast<int32_t>(reinterpret_cast<const uint8_t*>(text.data()) - data_);
  }

  // Arguments.
  bool NeedBytes(int64_t count, const char* what) {
    return count <= int64_t{size_} - position_ || FailShort(what);
  }
  bool FailShort(const char* what);
  uint32_t LittleEndian(int bytes) {
    const uint8_t* at = data_ + position_;
    position_ += bytes;
    return bytes == 1   ? at[0]
           : bytes == 2 ? uint32_t{at[0]} | (uint32_t{at[1]} << 8)
                        : ReadLittleEndian32(at);
  }
  bool ReadUnsigned(int bytes, uint32_t* value) {
    if (!NeedBytes(bytes, "argument")) {
      return false;
    }
    *value = LittleEndian(bytes);
    return true;
  }
  bool ReadLength(int fieldBytes, bool isSigned, int64_t* length);
  bool ReadCounted(int fieldBytes, bool isSigned, const char* what, int32_t* start, int32_t* count);
  bool ReadLine(std::string_view* line);

  // The model.
  Value NewNode(NodeKind kind) {
    nodes_.push_back(Node{kind});
    return static_cast<Value>(nodes_.size() - 1);
  }
  void Push(Value value) { stack_.push_back(value); }
  void PushLiteral() { stack_.push_back(LiteralAt(opcodeOffset_)); }
  Value Pop() {
    Value value = stack_.back();
    stack_.pop_back();
    return value;
  }
  bool NeedOnStack(size_t count) {
    if (stack_.size() >= count) {
      return true;
    }
    char reason[96];
    std::snprintf(reason, sizeof reason, "it takes %zu %s from a stack of %zu", count,
                  count == 1 ? "value" : "values", stack_.size());
    return Fail(reason);
  }
  // A value that stays on the stack after an opcode took it: a MARK taken as a value no longer
  // counts as a mark, as pickletools sees it.
  Value Kept(Value value) { return value == kMarkNode ? NewNode(NodeKind::kOther) : value; }
  // A value that receives placements (APPEND, SETITEM, BUILD and the like): pickletools takes
  // any value there, and one without parts gets a node of its own to receive them.
  Value AsParent(Value value) {
    return IsNode(value) && value != kMarkNode ? value : NewNode(NodeKind::kOther);
  }
  bool IsRecord(Value value) const { return !IsNode(value) && data_[OffsetOf(value)] == 'X'; }
  // Only the uses a context needs are kept: every use of a string record, the first use of a
  // value with parts (which its path follows), and what `keep` asks for.
  void Place(Value parent, Value child, Role role, Value position, bool keep = false) {
    bool needed = keep;
    bool record = false;
    if (IsNode(child)) {
      Node& node = nodes_[static_cast<size_t>(child)];
      if (node.parentUse == kNoUse && child != parent) {
        node.parentUse = static_cast<int32_t>(uses_.size());
        needed = true;
      }
    } else {
      record = IsRecord(child);
      needed = needed || record;
    }
    if (needed) {
      uses_.push_back(Use{parent, child, position, role, record});
    }
  }
  bool PopToMark(size_t* sliceStart);
  void PlaceItems(Value parent, size_t from, bool keep = false);
  bool KeepsAllItems(size_t from) const;
  void PlacePairs(Value parent, size_t from);
  Value MakeTuple(size_t from);
  Value MakeObject(Value callable, Value arguments);
  bool Store(int64_t index);
  bool Fetch(int64_t index);

  bool PushBinUnicode();
  bool PushOtherString();
  bool PushTextString();
  bool ReadGlobal(Value* global);
  bool StackGlobal();
  bool Build();
  bool Frame();
  bool Stop();

  const uint8_t* data_;
  int32_t size_;
  int32_t position_ = 0;
  int32_t opcodeOffset_ = 0;
  uint8_t opcode_ = 0;
  FailureAt failure_;
  int protocol_ = 0;
  int64_t otherStrings_ = 0;
  Value root_ = kNoValue;
  int32_t frameEnd_ = 0;
  bool stopped_ = false;

  std::vector<Node> nodes_;
  std::vector<Use> uses_;
  std::vector<GlobalNames> globals_;
  std::vector<Value> stack_;
  int64_t openMarks_ = 0;
  // The memo: indices below the data's size in a vector (a memo entry takes at least one byte
  // of the data, so it grows no further than the data), any others in a map.
  std::vector<Value> denseMemo_;
  std::unordered_map<int64_t, Value> sparseMemo_;
  int64_t memoEntries_ = 0;
  std::vector<int32_t> stringStarts_;
  std::vector<PickleFrame> frames_;
};

// Kept out of line, so that the checks before every argument stay small.
bool Walker::FailShort(const char* what) {
  return Fail(std::string("the data ends inside its ") + what);
}

bool Walker::ReadLength(int fieldBytes, bool isSigned, int64_t* length) {
  if (!NeedBytes(fieldBytes, "length field")) {
    return false;
  }
  if (fieldBytes == 8) {
    uint64_t low = LittleEndian(4);
    uint64_t high = LittleEndian(4);
    uint64_t value = low | (high << 32);
    if (value > uint64_t{INT64_MAX}) {
      return Fail("its length is beyond any size");
    }
    *length = static_cast<int64_t>(value);
    return true;
  }
  uint32_t value = LittleEndian(fieldBytes);
  *length = isSigned && fieldBytes == 4 ? int64_t{static_cast<int32_t>(value)} : int64_t{value};
  return *length >= 0 || Fail("its length is negative");
}

// A length field and the bytes it counts, which must all be there.
bool Walker::ReadCounted(int fieldBytes, bool isSigned, const char* what, int32_t* start,
                         int32_t* count) {
  int64_t length = 0;
  if (!ReadLength(fieldBytes, isSigned, &length) || !NeedBytes(length, what)) {
    return false;
  }
  *start = position_;
  *count = static_cast<int32_t>(length);
  position_ += *count;
  return true;
}

bool Walker::ReadLine(std::string_view* line) {
  const void* lineFeed =
      std::memchr(data_ + position_, '\n', static_cast<size_t>(size_ - position_));
  if (lineFeed == nullptr) {
    return Fail("no line feed ends its argument");
  }
  int32_t end = static_cast<int32_t>(static_cast<const uint8_t*>(lineFeed) - data_);
  *line = std::string_view(reinterpret_cast<const char*>(data_ + position_),
                           static_cast<size_t>(end - position_));
  position_ = end + 1;
  return true;
}

// Takes the topmost mark off the stack; the values above it move down over it, from
// *sliceStart on, for the caller to place and cut off.
bool Walker::PopToMark(size_t* sliceStart) {
  if (openMarks_ == 0) {
    return Fail("no MARK is open");
  }
  --openMarks_;
  size_t i = stack_.size();
  while (i > 0 && stack_[i - 1] != kMarkNode) {
    --i;
  }
  if (i == 0) {
    return Fail("its MARK was taken off the stack as a value");
  }
  stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(i - 1));
  *sliceStart = i - 1;
  return true;
}

void Walker::PlaceItems(Value parent, size_t from, bool keep) {
  for (size_t i = from; i < stack_.size(); ++i) {
    Place(parent, stack_[i], Role::kItem, nodes_[static_cast<size_t>(parent)].count++, keep);
  }
  stack_.resize(from);
}

// A tuple's items are read again where it holds a string record (shown with the items beside
// it), a dictionary (the state and slots of BUILD) or a class reference (the first argument of
// copyreg._reconstructor); most tuples of a script hold none of them.
bool Walker::KeepsAllItems(size_t from) const {
  for (size_t i = from; i < stack_.size(); ++i) {
    Value item = stack_[i];
    if (IsNode(item) ? nodes_[static_cast<size_t>(item)].kind == NodeKind::kDict ||
                           nodes_[static_cast<size_t>(item)].kind == NodeKind::kGlobal
                     : IsRecord(item)) {
      return true;
    }
  }
  return false;
}

void Walker::PlacePairs(Value parent, size_t from) {
  size_t i = from;
  for (; i + 1 < stack_.size(); i += 2) {
    Place(parent, stack_[i], Role::kKey, 0);
    Place(parent, stack_[i + 1], Role::kValue, stack_[i]);
    ++nodes_[static_cast<size_t>(parent)].count;
  }
  if (i < stack_.size()) {
    Place(parent, stack_[i], Role::kKey, 0);  // a key without a value: pickletools takes it
  }
  stack_.resize(from);
}

// A tuple of the stack's values from `from` on, which it takes off the stack.
Value Walker::MakeTuple(size_t from) {
  Value tuple = NewNode(NodeKind::kTuple);
  bool keep = KeepsAllItems(from);
  Node& node = nodes_[static_cast<size_t>(tuple)];
  node.link = static_cast<Value>(uses_.size());
  node.extra = static_cast<Value>(stack_.size() - from);
  node.flags = keep ? kAllItems : 0;
  PlaceItems(tuple, from, keep);
  return tuple;
}

Value Walker::MakeObject(Value callable, Value arguments) {
  Value object = NewNode(NodeKind::kObject);
  nodes_[static_cast<size_t>(object)].link = callable;
  nodes_[static_cast<size_t>(object)].extra = arguments;
  if (callable != kNoValue) {
    Place(object, callable, Role::kClass, 0);
  }
  Place(object, arguments, Role::kArguments, 0);
  return object;
}

bool Walker::Store(int64_t index) {
  bool dense = index >= 0 && index < size_;
  bool stored = dense ? static_cast<size_t>(index) < denseMemo_.size() &&
                            denseMemo_[static_cast<size_t>(index)] != kNoValue
                      : sparseMemo_.count(index) != 0;
  if (stored) {
    char reason[96];
    std::snprintf(reason, sizeof reason, "memo entry %lld is stored twice",
                  static_cast<long long>(index));
    return Fail(reason);
  }
  if (stack_.empty()) {
    return Fail("the stack is empty: nothing to store in the memo");
  }
  Value top = stack_.back();
  if (top == kMarkNode) {
    return Fail("a MARK cannot be stored in the memo");
  }
  if (dense) {
    size_t at = static_cast<size_t>(index);
    if (at >= denseMemo_.size()) {
      size_t grown = std::max(at + 1, std::min(denseMemo_.size() * 2, static_cast<size_t>(size_)));
      denseMemo_.resize(grown, kNoValue);
    }
    denseMemo_[at] = top;
  } else {
    sparseMemo_.emplace(index, top);
  }
  ++memoEntries_;
  return true;
}

bool Walker::Fetch(int64_t index) {
  Value value = kNoValue;
  if (index >= 0 && index < static_cast<int64_t>(denseMemo_.size())) {
    value = denseMemo_[static_cast<size_t>(index)];
  } else if (auto found = sparseMemo_.find(index); found != sparseMemo_.end()) {
    value = found->second;
  }
  if (value == kNoValue) {
    char reason[96];
    std::snprintf(reason, sizeof reason, "memo entry %lld was never stored",
                  static_cast<long long>(index));
    return Fail(reason);
  }
  Push(value);
  return true;
}

bool Walker::PushBinUnicode() {
  int32_t start = 0;
  int32_t count = 0;
  if (!ReadCounted(4, false, "text", &start, &count)) {
    return false;
  }
  if (!IsUtf8AllowingSurrogates(data_ + start, static_cast<size_t>(count))) {
    return Fail("its text is not UTF-8");
  }
  stringStarts_.push_back(start);
  PushLiteral();
  return true;
}

// SHORT_BINUNICODE, BINUNICODE8, BINSTRING and SHORT_BINSTRING.
bool Walker::PushOtherString() {
  int field = opcode_ == kShortBinUnicode || opcode_ == kShortBinString ? 1
              : opcode_ == kBinString                                   ? 4
                                                                        : 8;
  int32_t start = 0;
  int32_t count = 0;
  if (!ReadCounted(field, opcode_ == kBinString, "text", &start, &count)) {
    return false;
  }
  bool unicode = opcode_ == kShortBinUnicode || opcode_ == kBinUnicode8;
  if (unicode && !IsUtf8AllowingSurrogates(data_ + start, static_cast<size_t>(count))) {
    return Fail("its text is not UTF-8");
  }
  ++otherStrings_;
  PushLiteral();
  return true;
}

// UNICODE and STRING: the text on a line of its own.
bool Walker::PushTextString() {
  std::string_view line;
  if (!ReadLine(&line)) {
    return false;
  }
  if (opcode_ == kUnicode) {
    if (!RawUnicodeEscapeDecodes(line)) {
      return Fail("its text has a broken \\u or \\U escape");
    }
  } else {
    if (line.empty() || (line.front() != '"' && line.front() != '\'') ||
        line.back() != line.front()) {
      return Fail("its text does not stand between matching quotes");
    }
    if (!EscapeDecodesToAscii(line.substr(1, line.size() >= 2 ? line.size() - 2 : 0))) {
      return Fail("its text is not ASCII once unescaped");
    }
  }
  ++otherStrings_;
  PushLiteral();
  return true;
}

// The module and name lines of GLOBAL and INST.
bool Walker::ReadGlobal(Value* global) {
  std::string_view module;
  std::string_view name;
  if (!ReadLine(&module) || !ReadLine(&name)) {
    return false;
  }
  if (!EscapeDecodesToAscii(module) || !EscapeDecodesToAscii(name)) {
    return Fail("its module or name is not ASCII once unescaped");
  }
  *global = NewNode(NodeKind::kGlobal);
  nodes_[static_cast<size_t>(*global)].extra = static_cast<int32_t>(globals_.size());
  globals_.push_back(GlobalNames{Offset(module), static_cast<int32_t>(module.size()), Offset(name),
                                 static_cast<int32_t>(name.size())});
  return true;
}

std::string_view StringTextAt(const uint8_t* data, int32_t size, Value value);

bool Walker::StackGlobal() {
  if (!NeedOnStack(2)) {
    return false;
  }
  Value name = Pop();
  Value module = Pop();
  Value global = NewNode(NodeKind::kGlobal);
  // The names are the strings' own texts; other values leave them empty.
  std::string_view moduleText = StringTextAt(data_, size_, module);
  std::string_view nameText = StringTextAt(data_, size_, name);
  nodes_[static_cast<size_t>(global)].extra = static_cast<int32_t>(globals_.size());
  globals_.push_back(GlobalNames{Offset(moduleText), static_cast<int32_t>(moduleText.size()),
                                 Offset(nameText), static_cast<int32_t>(nameText.size())});
  Place(global, module, Role::kGlobalPart, 0);
  Place(global, name, Role::kGlobalPart, 1);
  Push(global);
  return true;
}

// A dictionary as state, or a pair of them (state and slots), names the object's attributes.
bool Walker::Build() {
  if (!NeedOnStack(2)) {
    return false;
  }
  Value state = Pop();
  Value object = AsParent(Pop());
  Place(object, state, Role::kState, 0);
  auto markStateDict = [&](Value value) {
    if (IsNode(value) && nodes_[static_cast<size_t>(value)].kind == NodeKind::kDict &&
        nodes_[static_cast<size_t>(value)].link == kNoValue) {
      nodes_[static_cast<size_t>(value)].flags |= kStateDict;
      nodes_[static_cast<size_t>(value)].link = object;
    }
  };
  markStateDict(state);
  if (IsNode(state)) {
    const Node& node = nodes_[static_cast<size_t>(state)];
    if (node.kind == NodeKind::kTuple && node.extra == 2 && (node.flags & kAllItems) != 0) {
      Value first = uses_[static_cast<size_t>(node.link)].child;
      Value second = uses_[static_cast<size_t>(node.link) + 1].child;
      markStateDict(first);
      markStateDict(second);
    }
  }
  Push(object);
  return true;
}

bool Walker::Frame() {
  int32_t lengthField = position_;
  int64_t length = 0;
  if (!ReadLength(8, false, &length)) {
    return false;
  }
  if (opcodeOffset_ < frameEnd_) {
    return Fail("a frame begins inside the frame before it");
  }
  if (length > int64_t{size_} - position_) {
    return Fail("the frame reaches past the data");
  }
  frameEnd_ = position_ + static_cast<int32_t>(length);
  frames_.push_back(PickleFrame{lengthField, position_, frameEnd_});
  return true;
}

bool Walker::Stop() {
  if (!NeedOnStack(1)) {
    return false;
  }
  root_ = Pop();
  if (!stack_.empty()) {
    char reason[96];
    std::snprintf(reason, sizeof reason, "%zu more %s left on the stack", stack_.size(),
                  stack_.size() == 1 ? "value is" : "values are");
    return Fail(reason);
  }
  stopped_ = true;
  return true;
}

// One loop with every opcode's step inlined ("flatten"): most opcodes take a few
// instructions, and the calls would cost more than they do.
[[gnu::flatten]] bool Walker::Walk() {
  while (!stopped_) {
    if (position_ >= size_) {
      failure_ = FailureAt{size_, "", "the data ends before the STOP opcode"};
      return false;
    }
    opcodeOffset_ = position_;
    opcode_ = data_[position_++];
    if (!Step()) {
      return false;
    }
  }
  // Bytes after the STOP opcode are never read by Python's unpickler: they are no part of the
  // pickle, and the reading ends here.
  return true;
}

bool Walker::Step() {
  std::string_view line;
  int32_t start = 0;
  int32_t count = 0;
  uint32_t value = 0;
  int64_t index = 0;
  size_t from = 0;
  switch (opcode_) {
    case kBinUnicode:
      return PushBinUnicode();
    case kShortBinUnicode:
    case kBinUnicode8:
    case kBinString:
    case kShortBinString:
      return PushOtherString();
    case kUnicode:
    case kString:
      return PushTextString();
    case kBinBytes:
    case kShortBinBytes:
    case kBinBytes8:
    case kByteArray8: {
      int field = opcode_ == kBinBytes ? 4 : opcode_ == kShortBinBytes ? 1 : 8;
      if (!ReadCounted(field, false, "bytes", &start, &count)) {
        return false;
      }
      PushLiteral();
      return true;
    }
    case kNone:
    case kNewTrue:
    case kNewFalse:
    case kNextBuffer:
      PushLiteral();
      return true;
    case kBinInt1:
    case kBinInt2:
    case kBinInt:
    case kExt1:
    case kExt2:
    case kExt4: {
      int bytes = opcode_ == kBinInt1 || opcode_ == kExt1   ? 1
                  : opcode_ == kBinInt2 || opcode_ == kExt2 ? 2
                                                            : 4;
      if (!ReadUnsigned(bytes, &value)) {
        return false;
      }
      PushLiteral();
      return true;
    }
    case kLong1:
    case kLong4:
      if (!ReadCounted(opcode_ == kLong1 ? 1 : 4, true, "number", &start, &count)) {
        return false;
      }
      PushLiteral();
      return true;
    case kInt:
    case kLong: {
      if (!ReadLine(&line)) {
        return false;
      }
      std::string_view digits = line;
      if (opcode_ == kLong && !digits.empty() && digits.back() == 'L') {
        digits.remove_suffix(1);
      }
      bool boolean = opcode_ == kInt && (line == "00" || line == "01");
      if (!boolean && !ReadsAsInteger(digits, nullptr)) {
        return Fail("its argument is not a whole number");
      }
      PushLiteral();
      return true;
    }
    case kFloat:
      if (!ReadLine(&line)) {
        return false;
      }
      if (!ReadsAsFloat(line)) {
        return Fail("its argument is not a number");
      }
      PushLiteral();
      return true;
    case kBinFloat:
      if (!NeedBytes(8, "argument")) {
        return false;
      }
      position_ += 8;
      PushLiteral();
      return true;
    case kEmptyList:
      Push(NewNode(NodeKind::kList));
      return true;
    case kEmptyTuple:
      Push(MakeTuple(stack_.size()));
      return true;
    case kEmptyDict:
      Push(NewNode(NodeKind::kDict));
      return true;
    case kEmptySet:
      Push(NewNode(NodeKind::kSet));
      return true;
    case kAppend: {
      if (!NeedOnStack(2)) {
        return false;
      }
      Value item = Pop();
      Value list = AsParent(Pop());
      Place(list, item, Role::kItem, nodes_[static_cast<size_t>(list)].count++);
      Push(list);
      return true;
    }
    case kSetItem: {
      if (!NeedOnStack(3)) {
        return false;
      }
      Value item = Pop();
      Value key = Pop();
      Value dict = AsParent(Pop());
      Place(dict, key, Role::kKey, 0);
      Place(dict, item, Role::kValue, key);
      ++nodes_[static_cast<size_t>(dict)].count;
      Push(dict);
      return true;
    }
    case kAppends:
    case kSetItems:
    case kAddItems: {
      if (!PopToMark(&from)) {
        return false;
      }
      if (from == 0) {
        stack_.clear();
        return NeedOnStack(1);
      }
      Value target = AsParent(stack_[from - 1]);
      stack_[from - 1] = target;
      if (opcode_ == kSetItems) {
        PlacePairs(target, from);
      } else {
        PlaceItems(target, from);
      }
      return true;
    }
    case kList:
    case kDict:
    case kFrozenSet: {
      if (!PopToMark(&from)) {
        return false;
      }
      Value container = NewNode(opcode_ == kList   ? NodeKind::kList
                                : opcode_ == kDict ? NodeKind::kDict
                                                   : NodeKind::kSet);
      if (opcode_ == kDict) {
        PlacePairs(container, from);
      } else {
        PlaceItems(container, from);
      }
      Push(container);
      return true;
    }
    case kTuple:
      if (!PopToMark(&from)) {
        return false;
      }
      Push(MakeTuple(from));
      return true;
    case kTuple1:
    case kTuple2:
    case kTuple3: {
      size_t items = static_cast<size_t>(opcode_ - kTuple1 + 1);
      if (!NeedOnStack(items)) {
        return false;
      }
      Push(MakeTuple(stack_.size() - items));
      return true;
    }
    case kPop:
      if (!stack_.empty() && stack_.back() == kMarkNode) {
        return PopToMark(&from);
      }
      if (!NeedOnStack(1)) {
        return false;
      }
      stack_.pop_back();
      return true;
    case kPopMark:
      if (!PopToMark(&from)) {
        return false;
      }
      stack_.resize(from);
      return true;
    case kDup: {
      if (!NeedOnStack(1)) {
        return false;
      }
      Value top = Kept(Pop());
      Push(top);
      Push(top);
      return true;
    }
    case kMark:
      Push(kMarkNode);
      ++openMarks_;
      return true;
    case kGet:
    case kPut:
      if (!ReadLine(&line)) {
        return false;
      }
      if (!ReadMemoIndex(line, &index)) {
        return Fail("its memo index is not a whole number of 64 bits");
      }
      return opcode_ == kGet ? Fetch(index) : Store(index);
    case kBinGet:
    case kLongBinGet:
      if (!ReadUnsigned(opcode_ == kBinGet ? 1 : 4, &value)) {
        return false;
      }
      return Fetch(value);
    case kBinPut:
    case kLongBinPut:
      if (!ReadUnsigned(opcode_ == kBinPut ? 1 : 4, &value)) {
        return false;
      }
      return Store(value);
    case kMemoize:
      return Store(memoEntries_);
    case kGlobal: {
      Value global = kNoValue;
      if (!ReadGlobal(&global)) {
        return false;
      }
      Push(global);
      return true;
    }
    case kStackGlobal:
      return StackGlobal();
    case kReduce:
    case kNewObj: {
      if (!NeedOnStack(2)) {
        return false;
      }
      Value arguments = Pop();
      Value callable = Pop();
      Push(MakeObject(callable, arguments));
      return true;
    }
    case kNewObjEx: {
      if (!NeedOnStack(3)) {
        return false;
      }
      Value keywords = Pop();
      Value arguments = Pop();
      Value callable = Pop();
      Value object = MakeObject(callable, arguments);
      Place(object, keywords, Role::kKeywords, 0);
      if (IsNode(keywords) && nodes_[static_cast<size_t>(keywords)].kind == NodeKind::kDict) {
        nodes_[static_cast<size_t>(keywords)].flags |= kKeywordDict;
      }
      Push(object);
      return true;
    }
    case kInst: {
      Value global = kNoValue;
      if (!ReadGlobal(&global) || !PopToMark(&from)) {
        return false;
      }
      Push(MakeObject(global, MakeTuple(from)));
      return true;
    }
    case kObj: {
      if (!PopToMark(&from)) {
        return false;
      }
      // pickletools takes an OBJ without its class; the object then has none.
      Value callable = kNoValue;
      if (from < stack_.size()) {
        callable = stack_[from];
      }
      Value arguments = MakeTuple(callable == kNoValue ? from : from + 1);
      stack_.resize(from);
      Push(MakeObject(callable, arguments));
      return true;
    }
    case kBuild:
      return Build();
    case kPersId:
      if (!ReadLine(&line)) {
        return false;
      }
      if (!EscapeDecodesToAscii(line)) {
        return Fail("its persistent id is not ASCII once unescaped");
      }
      PushLiteral();
      return true;
    case kBinPersId: {
      if (!NeedOnStack(1)) {
        return false;
      }
      Value id = Pop();
      Value object = NewNode(NodeKind::kOther);
      Place(object, id, Role::kPersistent, 0);
      Push(object);
      return true;
    }
    case kReadOnlyBuffer:
      if (!NeedOnStack(1)) {
        return false;
      }
      Push(Kept(Pop()));
      return true;
    case kProto:
      if (!ReadUnsigned(1, &value)) {
        return false;
      }
      protocol_ = std::max(protocol_, static_cast<int>(value));
      return true;
    case kFrame:
      return Frame();
    case kStop:
      return Stop();
    default: {
      char reason[64];
      std::snprintf(reason, sizeof reason, "the byte %02X is not an opcode", opcode_);
      failure_ = FailureAt{opcodeOffset_, "", reason};
      return false;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Contexts: where each use of a string stands, in words.

// Paths are cut to their last steps beyond this depth.
constexpr int kPathSteps = 24;
// Texts shown beside a string, and keys shown in a path, are cut to this many characters.
constexpr size_t kShownItemBytes = 24;
constexpr size_t kShownKeyBytes = 40;
// A tuple of more items shows those around the string.
constexpr int32_t kShownItems = 7;
constexpr std::string_view kHere = "\xC2\xB7";          // "·": the string itself
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // "…"

bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsPythonName(std::string_view s) {
  if (s.empty() || !IsNameStart(s.front())) {
    return false;
  }
  return std::all_of(s.begin(), s.end(), [](char c) { return IsNameStart(c) || IsDigit(c); });
}

// The size of the well-formed UTF-8 character at text[i] (no surrogate, no overlong form), or 0.
size_t WellFormedCharacter(std::string_view text, size_t i) {
  uint8_t c = static_cast<uint8_t>(text[i]);
  if (c < 0x80) {
    return 1;
  }
  size_t size = c >= 0xC2 && c <= 0xDF   ? 2
                : c >= 0xE0 && c <= 0xEF ? 3
                : c >= 0xF0 && c <= 0xF4 ? 4
                                         : 0;
  if (size == 0 || text.size() - i < size) {
    return 0;
  }
  uint8_t second = static_cast<uint8_t>(text[i + 1]);
  uint8_t low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
  uint8_t high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
  if (second < low || second > high) {
    return 0;
  }
  for (size_t k = 2; k < size; ++k) {
    if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) {
      return 0;
    }
  }
  return size;
}

bool IsShownAsItIs(char c) {
  return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

// A text cut to `limit` characters, with line breaks, controls, quotes and backslashes
// escaped, so that a context stays on one line, and every byte that is not part of a
// well-formed character (an encoded surrogate, Latin-1 bytes of a BINSTRING) written as \\xNN,
// so that a context is always UTF-8.
void AppendShown(std::string& out, std::string_view text, size_t limit) {
  // Most texts are printable ASCII without quotes or backslashes, which stand as they are.
  const size_t plain = std::min(text.size(), limit);
  size_t simple = 0;
  while (simple < plain && IsShownAsItIs(text[simple])) {
    ++simple;
  }
  if (simple == plain) {
    out.append(text.substr(0, plain));
    if (plain < text.size()) {
      out += kEllipsis;
    }
    return;
  }
  size_t i = 0;
  for (size_t characters = 0; i < text.size(); ++characters) {
    if (characters == limit) {
      out += kEllipsis;
      return;
    }
    char c = text[i];
    size_t size = WellFormedCharacter(text, i);
    if (size > 1) {
      out.append(text.substr(i, size));
      i += size;
      continue;
    }
    ++i;
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (size == 0 || static_cast<uint8_t>(c) < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02X",
                        static_cast<unsigned>(static_cast<uint8_t>(c)));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
}

// The length of the line that begins at `at`: the walk has found its line feed.
size_t LineLength(const uint8_t* data, int32_t size, int32_t at) {
  const void* lineFeed = std::memchr(data + at, '\n', static_cast<size_t>(size - at));
  return static_cast<size_t>(static_cast<const uint8_t*>(lineFeed) - (data + at));
}

// The text of a string value as it is stored (escapes of protocol 0 left as written); an empty
// text at the start of the data for any other value.
std::string_view StringTextAt(const uint8_t* data, int32_t dataSize, Value value) {
  auto text = [&](int32_t start, size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data + start), size);
  };
  if (IsNode(value)) {
    return text(0, 0);
  }
  int32_t at = OffsetOf(value);
  switch (data[at]) {
    case kBinUnicode:
    case kBinString:
      return text(at + 5, ReadLittleEndian32(data + at + 1));
    case kShortBinUnicode:
    case kShortBinString:
      return text(at + 2, data[at + 1]);
    case kBinUnicode8: {
      uint64_t size =
          ReadLittleEndian32(data + at + 1) | uint64_t{ReadLittleEndian32(data + at + 5)} << 32;
      return text(at + 9, static_cast<size_t>(size));
    }
    case kUnicode:
    case kString: {
      size_t size = LineLength(data, dataSize, at + 1);
      if (data[at] == kString) {
        return text(at + 2, size >= 2 ? size - 2 : 0);  // without its quotes
      }
      return text(at + 1, size);
    }
    default:
      return text(0, 0);
  }
}

bool IsStringValue(const uint8_t* data, Value value) {
  if (IsNode(value)) {
    return false;
  }
  uint8_t opcode = data[OffsetOf(value)];
  return opcode == kBinUnicode || opcode == kBinString || opcode == kShortBinUnicode ||
         opcode == kShortBinString || opcode == kBinUnicode8 || opcode == kUnicode ||
         opcode == kString;
}

// What a place's name is made of, without writing it: the kind of use and up to three values
// (a class's node, a key's opcode, the place of the parent, an arity, a position).
struct PlaceKey {
  int32_t kind = 0;  // 0: none
  Value x = 0;
  Value y = 0;
  Value z = 0;
  bool operator==(const PlaceKey&) const = default;
  size_t Slot(size_t slots) const {
    uint64_t h = static_cast<uint32_t>(kind) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint32_t>(x) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    h ^= static_cast<uint32_t>(y) + 0x85EBCA77C2B2AE63ull + (h << 6) + (h >> 2);
    h ^= static_cast<uint32_t>(z) + 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    return static_cast<size_t>(h ^ (h >> 29)) & (slots - 1);
  }
};

struct PlaceCacheEntry {
  PlaceKey key;
  int32_t id = -1;
};

class ContextWriter {
 public:
  ContextWriter(const uint8_t* data, int32_t size, const Walker& walker)
      : data_(data),
        size_(size),
        nodes_(walker.Nodes()),
        uses_(walker.Uses()),
        globals_(walker.Globals()),
        root_(walker.Root()) {}

  // The context of one use of a string, written over `out`, and what the use says the string is.
  void UseContext(const Use& use, std::string& out) const;
  bool IsNameUse(const Use& use) const;

  // The place of one use of a string, as an index into PlaceNames().
  int32_t PlaceOfUse(const Use& use);
  int32_t PlaceOfRoot() { return Intern("(top)", PlaceKind::kValue); }
  int32_t PlaceOfUnused() { return Intern("(unused)", PlaceKind::kValue); }
  std::vector<std::string> TakePlaceNames() {
    std::vector<std::string> names(placeNames_.begin(), placeNames_.end());
    return names;
  }
  std::vector<PlaceKind> TakePlaceKinds() { return std::move(placeKinds_); }

 private:
  const Node& NodeOf(Value value) const { return nodes_[static_cast<size_t>(value)]; }
  std::string_view Text(int32_t start, int32_t size) const {
    return {reinterpret_cast<const char*>(data_ + start), static_cast<size_t>(size)};
  }
  Value ClassOf(Value object) const;
  void AppendClassLabel(std::string& out, Value object) const;
  void PathOf(Value node, std::string& out) const;
  void AppendStep(std::string& out, const Use& use) const;
  void AppendKey(std::string& out, Value key) const;
  void AppendValue(std::string& out, Value value) const;
  void AppendLiteral(std::string& out, int32_t at) const;
  void AppendTupleItems(std::string& out, Value tuple, int32_t position) const;
  // Places.
  int32_t Intern(std::string_view name, PlaceKind kind);
  bool IsTaggedTuple(Value tuple);
  int32_t TagOf(Value tuple);
  bool NeedsParentPlace(const Use& use);
  void AppendPlace(std::string& out, const Use& use, std::string_view parentPlace, PlaceKind* kind);
  void AppendPlaceItems(std::string& out, Value tuple, int32_t position, bool tagged) const;
  std::string_view NodePlace(Value node);
  int32_t NodePlaceId(Value node);
  int32_t ClassPlace(Value object);
  bool PlaceKeyOf(const Use& use, struct PlaceKey& key);
  Value StateClass(Value state);
  Value KeywordsObject(const Node& keywords) const;

  const uint8_t* data_;
  int32_t size_;
  const std::vector<Node>& nodes_;
  const std::vector<Use>& uses_;
  const std::vector<GlobalNames>& globals_;
  Value root_;
  // The paths named last, by node: the strings come in the order of the stream, so siblings
  // and cousins follow one another and share most of their way.
  struct PathCacheEntry {
    Value node = kNoValue;
    std::string path;
  };
  mutable std::array<PathCacheEntry, 64> pathCache_;
  // The values shown last beside a string, by the offset of their opcode: the names of a script
  // ("say", a character's id) stand beside most of its lines.
  struct ShownCacheEntry {
    int32_t at = -1;
    std::string shown;
  };
  mutable std::array<ShownCacheEntry, 256> shownCache_;
  // The places named so far: the names (which never move in a deque), an index by name, and
  // the place of each node that a place was asked for (its index + 1, 0 for none yet).
  std::deque<std::string> placeNames_;
  std::vector<PlaceKind> placeKinds_;
  std::unordered_map<std::string_view, int32_t> placeOfName_;
  std::vector<int32_t> nodePlace_;
  std::vector<Value> pendingNodes_;
  std::string placeBuffer_;
  std::string placeName_;
  // The places of uses met last, by what names them (see PlaceKey): most uses of a script are
  // the same few attributes of the same few classes, and are named without writing a name.
  std::vector<PlaceCacheEntry> placeCache_;
  Value lastState_ = kNoValue;
  Value lastStateClass_ = kNoValue;
  // By node: 0 not looked at, -1 no tagged tuple, else the number of its tag + 1.
  std::vector<int32_t> tagged_;
  std::unordered_map<std::string_view, int32_t> tagIds_;
  struct TagCacheEntry {
    std::string_view text;
    int32_t id = -2;  // -2: empty, -1: no tag
  };
  std::vector<TagCacheEntry> tagCache_;
};

// The class an object is made from: the callable of REDUCE, NEWOBJ, INST or OBJ, or for
// copyreg._reconstructor (how protocols 0 and 1 rebuild plain objects) its first argument.
Value ContextWriter::ClassOf(Value object) const {
  Value callable = NodeOf(object).link;
  if (!IsNode(callable) || NodeOf(callable).kind != NodeKind::kGlobal) {
    return callable;
  }
  const GlobalNames& names = globals_[static_cast<size_t>(NodeOf(callable).extra)];
  std::string_view module = Text(names.moduleStart, names.moduleSize);
  if ((module == "copyreg" || module == "copy_reg") &&
      Text(names.nameStart, names.nameSize) == "_reconstructor") {
    Value arguments = NodeOf(object).extra;
    if (IsNode(arguments) && NodeOf(arguments).kind == NodeKind::kTuple &&
        NodeOf(arguments).extra > 0 && (NodeOf(arguments).flags & kAllItems) != 0) {
      return uses_[static_cast<size_t>(NodeOf(arguments).link)].child;
    }
  }
  return callable;
}

void ContextWriter::AppendClassLabel(std::string& out, Value object) const {
  Value klass = ClassOf(object);
  if (IsNode(klass) && NodeOf(klass).kind == NodeKind::kGlobal) {
    const GlobalNames& names = globals_[static_cast<size_t>(NodeOf(klass).extra)];
    if (names.nameSize > 0) {
      AppendShown(out, Text(names.nameStart, names.nameSize), kShownKeyBytes);
      return;
    }
  }
  out += "object";
}

// The node's name, written over `path`: the class of the nearest enclosing object, or the top of
// the pickle, and the steps from there along the uses that placed each value first. The strings
// and the cached paths keep their room from one context to the next, so that naming allocates
// nothing once they are grown.
void ContextWriter::PathOf(Value node, std::string& path) const {
  const Value start = node;
  std::array<int32_t, kPathSteps> steps;  // only the first `count` are read
  int count = 0;
  path.clear();
  for (int jumps = 0;; ++jumps) {
    const Node& n = NodeOf(node);
    const PathCacheEntry& cached = pathCache_[static_cast<size_t>(node) % pathCache_.size()];
    if (cached.node == node) {
      path.assign(cached.path);  // the siblings before this one went the same way
      break;
    }
    if (n.kind == NodeKind::kObject) {
      AppendClassLabel(path, node);
      break;
    }
    if ((n.flags & kStateDict) != 0 && jumps < kPathSteps) {
      node = n.link;  // an object's state reads as the object
      continue;
    }
    if (node == root_) {
      break;
    }
    if (n.parentUse == kNoUse) {
      path.assign("(unused)");
      break;
    }
    if (count == kPathSteps) {
      path.assign(kEllipsis);
      break;
    }
    steps[static_cast<size_t>(count++)] = n.parentUse;
    node = uses_[static_cast<size_t>(n.parentUse)].parent;
  }
  while (count > 0) {
    const Use& step = uses_[static_cast<size_t>(steps[static_cast<size_t>(--count)])];
    AppendStep(path, step);
    // Every node on the way is named now: keep its path for its siblings.
    if (count > 0) {
      PathCacheEntry& entry = pathCache_[static_cast<size_t>(step.child) % pathCache_.size()];
      entry.node = step.child;
      entry.path.assign(path);
    }
  }
  PathCacheEntry& entry = pathCache_[static_cast<size_t>(start) % pathCache_.size()];
  entry.node = start;
  entry.path.assign(path);
}

// A step of a path; a dictionary key at the start of a path comes without its dot.
void ContextWriter::AppendStep(std::string& out, const Use& use) const {
  switch (use.role) {
    case Role::kItem:
      if (NodeOf(use.parent).kind == NodeKind::kSet) {
        out += "{}";
      } else {
        char index[16];
        index[0] = '[';
        char* end = std::to_chars(index + 1, index + sizeof index - 1, use.position).ptr;
        *end++ = ']';
        out.append(index, static_cast<size_t>(end - index));
      }
      break;
    case Role::kValue:
      AppendKey(out, use.position);
      break;
    case Role::kKey:
      out += "{key}";
      break;
    case Role::kArguments:
    case Role::kKeywords:
      out += "()";
      break;
    case Role::kState:
      out += out.empty() ? "__setstate__" : ".__setstate__";
      break;
    case Role::kClass:
      out += out.empty() ? "__class__" : ".__class__";
      break;
    case Role::kGlobalPart:
      break;
    case Role::kPersistent:
      out += "(persistent id)";
      break;
  }
}

// A dictionary key as a step: ".name" for a key that is a Python name, else in brackets.
void ContextWriter::AppendKey(std::string& out, Value key) const {
  if (IsStringValue(data_, key) && IsPythonName(StringTextAt(data_, size_, key))) {
    if (!out.empty()) {
      out += '.';
    }
    out += StringTextAt(data_, size_, key);
    return;
  }
  out += '[';
  AppendValue(out, key);
  out += ']';
}

// A value as it is shown beside a string or as a key.
void ContextWriter::AppendValue(std::string& out, Value value) const {
  if (!IsNode(value)) {
    const int32_t at = OffsetOf(value);
    ShownCacheEntry& cached = shownCache_[static_cast<size_t>(at) % shownCache_.size()];
    if (cached.at != at) {
      cached.at = at;
      cached.shown.clear();
      AppendLiteral(cached.shown, at);
    }
    out += cached.shown;
    return;
  }
  const Node& node = NodeOf(value);
  bool empty = node.count == 0;
  switch (node.kind) {
    case NodeKind::kTuple:
      out += empty ? "()" : "(\xE2\x80\xA6)";
      break;
    case NodeKind::kList:
      out += empty ? "[]" : "[\xE2\x80\xA6]";
      break;
    case NodeKind::kDict:
      out += empty ? "{}" : "{\xE2\x80\xA6}";
      break;
    case NodeKind::kSet:
      out += "{\xE2\x80\xA6}";
      break;
    case NodeKind::kGlobal: {
      const GlobalNames& names = globals_[static_cast<size_t>(node.extra)];
      AppendShown(out, Text(names.nameStart, names.nameSize), kShownKeyBytes);
      break;
    }
    case NodeKind::kObject:
      AppendClassLabel(out, value);
      out += "(\xE2\x80\xA6)";
      break;
    case NodeKind::kMark:
    case NodeKind::kOther:
      out += kEllipsis;
      break;
  }
}

// A value read again from its opcode at `at`.
void ContextWriter::AppendLiteral(std::string& out, int32_t at) const {
  const uint8_t* argument = data_ + at + 1;
  auto lineText = [&]() {
    return TrimAsciiSpace(std::string_view(reinterpret_cast<const char*>(argument),
                                           LineLength(data_, size_, at + 1)));
  };
  switch (data_[at]) {
    case kNone:
      out += "None";
      return;
    case kNewTrue:
      out += "True";
      return;
    case kNewFalse:
      out += "False";
      return;
    case kBinInt1:
      out += std::to_string(argument[0]);
      return;
    case kBinInt2:
      out += std::to_string(argument[0] | (argument[1] << 8));
      return;
    case kBinInt:
      out += std::to_string(static_cast<int32_t>(ReadLittleEndian32(argument)));
      return;
    case kInt: {
      std::string_view digits = lineText();
      out += digits == "00" ? "False" : digits == "01" ? "True" : std::string(digits.substr(0, 24));
      return;
    }
    case kLong:
    case kFloat:
      AppendShown(out, lineText(), kShownItemBytes);
      return;
    case kBinFloat: {
      uint64_t bits = 0;
      for (int i = 0; i < 8; ++i) {
        bits = (bits << 8) | argument[i];
      }
      double number = 0;
      std::memcpy(&number, &bits, sizeof number);
      char text[32];
      std::snprintf(text, sizeof text, "%g", number);
      out += text;
      return;
    }
    case kBinBytes:
    case kShortBinBytes:
    case kBinBytes8:
    case kByteArray8:
      out += "b\"\xE2\x80\xA6\"";
      return;
    default:
      if (IsStringValue(data_, LiteralAt(at))) {
        out += '"';
        AppendShown(out, StringTextAt(data_, size_, LiteralAt(at)), kShownItemBytes);
        out += '"';
        return;
      }
      out += kEllipsis;
  }
}

// The items of a tuple, "·" at the string's place; a long tuple shows those around it.
void ContextWriter::AppendTupleItems(std::string& out, Value tuple, int32_t position) const {
  const Node& node = NodeOf(tuple);
  const int32_t items = node.extra;
  int32_t first = 0;
  int32_t last = items;
  if (items > kShownItems) {
    first = std::max(0, position - kShownItems / 2);
    last = std::min(items, first + kShownItems);
    first = std::max(0, last - kShownItems);
  }
  out += '(';
  if (first > 0) {
    out += "\xE2\x80\xA6, ";
  }
  for (int32_t i = first; i < last; ++i) {
    if (i > first) {
      out += ", ";
    }
    if (i == position) {
      out += kHere;
    } else {
      AppendValue(out, uses_[static_cast<size_t>(node.link + i)].child);
    }
  }
  if (last < items) {
    out += ", \xE2\x80\xA6";
  }
  out += ')';
}

void ContextWriter::UseContext(const Use& use, std::string& out) const {
  const Node& parent = NodeOf(use.parent);
  switch (use.role) {
    case Role::kItem:
      if (parent.kind == NodeKind::kTuple && use.position < parent.extra &&
          (parent.flags & kAllItems) != 0) {
        int32_t via = parent.parentUse;
        if (via != kNoUse && uses_[static_cast<size_t>(via)].role == Role::kArguments) {
          PathOf(uses_[static_cast<size_t>(via)].parent, out);  // Class(…, ·, …)
        } else {
          PathOf(use.parent, out);
          out += out.empty() ? "" : ": ";
        }
        AppendTupleItems(out, use.parent, use.position);
        return;
      }
      break;
    case Role::kKey:
      PathOf(use.parent, out);
      if ((parent.flags & kStateDict) != 0) {
        out += ": attribute name";
      } else if ((parent.flags & kKeywordDict) != 0) {
        out += ": keyword name";
      } else {
        out += out.empty() ? "(top): key" : ": key";
      }
      return;
    case Role::kGlobalPart: {
      const GlobalNames& names = globals_[static_cast<size_t>(parent.extra)];
      out.assign("class ");
      AppendShown(out, Text(names.moduleStart, names.moduleSize), kShownKeyBytes);
      out += '.';
      AppendShown(out, Text(names.nameStart, names.nameSize), kShownKeyBytes);
      return;
    }
    default:
      break;
  }
  PathOf(use.parent, out);
  AppendStep(out, use);
}

bool ContextWriter::IsNameUse(const Use& use) const {
  return use.role == Role::kGlobalPart ||
         (use.role == Role::kKey && (NodeOf(use.parent).flags & (kStateDict | kKeywordDict)) != 0);
}

// ---------------------------------------------------------------------------------------------
// Places: where a use stands, with the positions of lists and the keys of plain dictionaries
// folded, so that the uses of one role share a name whatever the object or the list they are in.

// A place's name grows no longer than this; deeper folds are cut at the front.
constexpr size_t kPlaceNameBytes = 160;
// A tuple of more items shows its arity as a number instead of one "_" per item.
constexpr int32_t kPlaceItems = 8;
// A tag is a name of at most this many bytes.
constexpr size_t kTagBytes = 32;
// Slots of the cache of places by their keys, and of tags by their texts (powers of two).
constexpr size_t kPlaceCacheSlots = 4096;
constexpr size_t kTagCacheSlots = 256;

int32_t ContextWriter::Intern(std::string_view name, PlaceKind kind) {
  if (name.size() > kPlaceNameBytes) {
    // Cut whole characters off the front.
    size_t cut = name.size() - kPlaceNameBytes;
    while (cut < name.size() && (static_cast<uint8_t>(name[cut]) & 0xC0) == 0x80) {
      ++cut;
    }
    placeBuffer_.assign(kEllipsis);
    placeBuffer_.append(name.substr(cut));
    name = placeBuffer_;
  }
  auto found = placeOfName_.find(name);
  if (found != placeOfName_.end()) {
    return found->second;
  }
  const int32_t id = static_cast<int32_t>(placeNames_.size());
  placeNames_.emplace_back(name);
  placeKinds_.push_back(kind);
  placeOfName_.emplace(placeNames_.back(), id);
  return id;
}

// A tuple whose first item is a lower-case name (`("say", who, what)`): its tag names its role.
// Found once for each tuple, which a script's lines are items of.
bool ContextWriter::IsTaggedTuple(Value tuple) {
  return TagOf(tuple) >= 0;
}

// The tag's number among the tags of the script (the same text, the same number), or -1.
int32_t ContextWriter::TagOf(Value tuple) {
  if (tagged_.empty()) {
    tagged_.assign(nodes_.size(), 0);
    tagCache_.resize(kTagCacheSlots);
  }
  int32_t& known = tagged_[static_cast<size_t>(tuple)];
  if (known != 0) {
    return known > 0 ? known - 1 : -1;
  }
  known = -1;
  const Node& node = NodeOf(tuple);
  // A pair is a key and its value (a setting, a text and its translation): its first item is
  // data, folded as a dictionary's key is.
  if (node.kind != NodeKind::kTuple || (node.flags & kAllItems) == 0 || node.extra < 3) {
    return -1;
  }
  const Value first = uses_[static_cast<size_t>(node.link)].child;
  if (!IsStringValue(data_, first)) {
    return -1;
  }
  const std::string_view tag = StringTextAt(data_, size_, first);
  if (tag.empty() || tag.size() > kTagBytes) {
    return -1;
  }
  // Tuples of one kind follow one another with the same tag, written again or fetched from the
  // memo: the text's first bytes find it without hashing it.
  uint64_t head = 0;
  std::memcpy(&head, tag.data(), std::min<size_t>(tag.size(), sizeof head));
  TagCacheEntry& cached =
      tagCache_[static_cast<size_t>((head * 0x9E3779B97F4A7C15ull + tag.size()) >> 56) &
                (kTagCacheSlots - 1)];
  if (cached.id >= -1 && cached.text == tag) {
    known = cached.id >= 0 ? cached.id + 1 : -1;
    return cached.id;
  }
  // A capitalised word is more likely a text than a tag ("Continue" in a pair of a text and
  // its translation).
  int32_t id = -1;
  if (IsPythonName(tag) &&
      std::none_of(tag.begin(), tag.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    id = tagIds_.emplace(tag, static_cast<int32_t>(tagIds_.size())).first->second;
  }
  cached = {tag, id};
  known = id >= 0 ? id + 1 : -1;
  return id;
}

bool IsStructuralDictionary(std::string_view place) {
  return place.empty() || place.back() == ']' || place.back() == '}' || place.back() == ')';
}

// Whether the place of a use is named after the place of its parent (a fold) or stands alone
// (an object's attribute or argument, a tagged tuple's item).
bool ContextWriter::NeedsParentPlace(const Use& use) {
  const Node& parent = NodeOf(use.parent);
  switch (use.role) {
    case Role::kItem:
      if (parent.kind == NodeKind::kTuple && (parent.flags & kAllItems) != 0 &&
          use.position < parent.extra) {
        int32_t via = parent.parentUse;
        if (via != kNoUse && uses_[static_cast<size_t>(via)].role == Role::kArguments) {
          return false;
        }
        return !IsTaggedTuple(use.parent);
      }
      return true;
    case Role::kValue:
    case Role::kKey:
      return (parent.flags & (kStateDict | kKeywordDict)) == 0;
    default:
      return false;
  }
}

// The items of a tuple as a place shows them: the tag, "_" for every other item, "·" for the
// string's own position.
void ContextWriter::AppendPlaceItems(std::string& out, Value tuple, int32_t position,
                                     bool tagged) const {
  const int32_t items = NodeOf(tuple).extra;
  out += '(';
  if (items > kPlaceItems) {
    if (tagged) {
      AppendValue(out, uses_[static_cast<size_t>(NodeOf(tuple).link)].child);
      out += ", ";
    }
    char shown[48];
    std::snprintf(shown, sizeof shown, "\xC2\xB7 at %d of %d", position, items);
    out += shown;
    out += ')';
    return;
  }
  for (int32_t i = 0; i < items; ++i) {
    if (i > 0) {
      out += ", ";
    }
    if (i == position) {
      out += kHere;
    } else if (i == 0 && tagged) {
      AppendValue(out, uses_[static_cast<size_t>(NodeOf(tuple).link)].child);
    } else {
      out += '_';
    }
  }
  out += ')';
}

void ContextWriter::AppendPlace(std::string& out, const Use& use, std::string_view parentPlace,
                                PlaceKind* kind) {
  const Node& parent = NodeOf(use.parent);
  *kind = PlaceKind::kValue;
  auto objectOfState = [&]() { return (parent.flags & kStateDict) != 0 ? parent.link : kNoValue; };
  switch (use.role) {
    case Role::kItem:
      if (parent.kind == NodeKind::kTuple && (parent.flags & kAllItems) != 0 &&
          use.position < parent.extra) {
        int32_t via = parent.parentUse;
        if (via != kNoUse && uses_[static_cast<size_t>(via)].role == Role::kArguments) {
          AppendClassLabel(out, uses_[static_cast<size_t>(via)].parent);
          AppendPlaceItems(out, use.parent, use.position, false);
          return;
        }
        const bool tagged = IsTaggedTuple(use.parent);
        if (!tagged) {
          out += parentPlace;
        }
        AppendPlaceItems(out, use.parent, use.position, tagged);
        return;
      }
      out += parentPlace;
      out += parent.kind == NodeKind::kSet ? "{}" : "[]";
      return;
    case Role::kValue:
      if (Value object = objectOfState(); object != kNoValue) {
        AppendClassLabel(out, object);
        if (IsStringValue(data_, use.position) &&
            IsPythonName(StringTextAt(data_, size_, use.position))) {
          out += '.';
          out += StringTextAt(data_, size_, use.position);
        } else {
          out += ".{}";
        }
        return;
      }
      if ((parent.flags & kKeywordDict) != 0) {
        if (const Value object = KeywordsObject(parent); object != kNoValue) {
          AppendClassLabel(out, object);
        }
        out += '(';
        if (IsStringValue(data_, use.position)) {
          AppendShown(out, StringTextAt(data_, size_, use.position), kShownKeyBytes);
        }
        out += "=\xC2\xB7)";
        return;
      }
      // A dictionary at the top, or standing where a fold put it (an item of a list, a value
      // under a key that is data), is a record whose keys name its fields; any other holds
      // data under its keys, which are folded.
      if (IsStructuralDictionary(parentPlace) && IsStringValue(data_, use.position) &&
          IsPythonName(StringTextAt(data_, size_, use.position))) {
        out += parentPlace;
        if (!parentPlace.empty()) {
          out += '.';
        }
        out += StringTextAt(data_, size_, use.position);
        return;
      }
      out += parentPlace;
      out += "{}";
      return;
    case Role::kKey:
      if (Value object = objectOfState(); object != kNoValue) {
        AppendClassLabel(out, object);
        out += ": attribute name";
        *kind = PlaceKind::kName;
        return;
      }
      if ((parent.flags & kKeywordDict) != 0) {
        if (const Value object = KeywordsObject(parent); object != kNoValue) {
          AppendClassLabel(out, object);
        }
        out += ": keyword name";
        *kind = PlaceKind::kName;
        return;
      }
      out += parentPlace;
      out += "{key}";
      *kind = PlaceKind::kKey;
      return;
    case Role::kGlobalPart:
      out += "class names";
      *kind = PlaceKind::kName;
      return;
    case Role::kArguments:
    case Role::kKeywords:
      AppendClassLabel(out, use.parent);
      out += "()";
      return;
    case Role::kState:
      AppendClassLabel(out, use.parent);
      out += ".__setstate__";
      return;
    case Role::kClass:
      AppendClassLabel(out, use.parent);
      out += ".__class__";
      return;
    case Role::kPersistent:
      out += "(persistent id)";
      return;
  }
}

// The place a value with parts stands in: an object is named by its class, the top of the pickle
// by nothing, anything else by the place of the use that put it first. The nodes on the way are
// named on the way back, so that each is named once.
std::string_view ContextWriter::NodePlace(Value node) {
  return placeNames_[static_cast<size_t>(NodePlaceId(node))];
}

// An object's place, which is its class's label, through the cache: a script holds many objects
// of a few classes.
int32_t ContextWriter::ClassPlace(Value object) {
  const PlaceKey key{11, ClassOf(object), 0, 0};
  if (placeCache_.empty()) {
    placeCache_.resize(kPlaceCacheSlots);
  }
  PlaceCacheEntry& entry = placeCache_[key.Slot(kPlaceCacheSlots)];
  if (entry.id >= 0 && entry.key == key) {
    return entry.id;
  }
  placeBuffer_.clear();
  AppendClassLabel(placeBuffer_, object);
  const std::string label = placeBuffer_;
  entry = {key, Intern(label, PlaceKind::kValue)};
  return entry.id;
}

int32_t ContextWriter::NodePlaceId(Value node) {
  if (nodePlace_.empty()) {
    nodePlace_.assign(nodes_.size(), 0);
  }
  const Value asked = node;
  // Named already: the common case, and the one the naming below meets (a parent is named
  // before its child), which must leave the list of nodes on the way alone.
  if (nodePlace_[static_cast<size_t>(asked)] != 0) {
    return nodePlace_[static_cast<size_t>(asked)] - 1;
  }
  pendingNodes_.clear();
  for (;;) {
    const Node& n = NodeOf(node);
    if (nodePlace_[static_cast<size_t>(node)] != 0) {
      break;
    }
    int32_t id = -1;
    if (n.kind == NodeKind::kObject) {
      id = ClassPlace(node);
    } else if ((n.flags & kStateDict) != 0) {
      id = ClassPlace(n.link);
    } else if (node == root_) {
      id = Intern("", PlaceKind::kValue);
    } else if (n.parentUse == kNoUse) {
      id = Intern("(unused)", PlaceKind::kValue);
    } else if (pendingNodes_.size() >= static_cast<size_t>(kPathSteps)) {
      id = Intern(kEllipsis, PlaceKind::kValue);
    } else {
      const Use& use = uses_[static_cast<size_t>(n.parentUse)];
      if (NeedsParentPlace(use)) {
        pendingNodes_.push_back(node);
        node = use.parent;
        continue;
      }
      id = PlaceOfUse(use);
    }
    nodePlace_[static_cast<size_t>(node)] = id + 1;
    break;
  }
  // The nodes on the way, each after its parent: their places' keys find the parent named.
  while (!pendingNodes_.empty()) {
    const Value child = pendingNodes_.back();
    pendingNodes_.pop_back();
    nodePlace_[static_cast<size_t>(child)] =
        PlaceOfUse(uses_[static_cast<size_t>(NodeOf(child).parentUse)]) + 1;
  }
  return nodePlace_[static_cast<size_t>(asked)] - 1;
}

// The class of the object whose state dictionary `state` is: an object's attributes are placed
// one after another, so the last one found is kept.
Value ContextWriter::StateClass(Value state) {
  if (state != lastState_) {
    lastState_ = state;
    lastStateClass_ = ClassOf(NodeOf(state).link);
  }
  return lastStateClass_;
}

// The object built with the keyword arguments a dictionary holds, or kNoValue when the
// dictionary stands elsewhere.
Value ContextWriter::KeywordsObject(const Node& keywords) const {
  return keywords.parentUse != kNoUse &&
                 uses_[static_cast<size_t>(keywords.parentUse)].role == Role::kKeywords
             ? uses_[static_cast<size_t>(keywords.parentUse)].parent
             : kNoValue;
}

// The key of a use's place: what its name is a function of. False for the rare uses that are
// named directly.
bool ContextWriter::PlaceKeyOf(const Use& use, PlaceKey& key) {
  const Node& parent = NodeOf(use.parent);
  auto placeId = [&](Value node) { return NodePlaceId(node); };
  auto objectOfKeywords = [&]() {
    const Value object = KeywordsObject(parent);
    return object != kNoValue ? ClassOf(object) : kNoValue;
  };
  switch (use.role) {
    case Role::kItem:
      if (parent.kind == NodeKind::kTuple && (parent.flags & kAllItems) != 0 &&
          use.position < parent.extra) {
        int32_t via = parent.parentUse;
        if (via != kNoUse && uses_[static_cast<size_t>(via)].role == Role::kArguments) {
          key = {1, ClassOf(uses_[static_cast<size_t>(via)].parent), parent.extra, use.position};
        } else if (const int32_t tag = TagOf(use.parent); tag >= 0) {
          key = {2, tag, parent.extra, use.position};
        } else {
          key = {3, placeId(use.parent), parent.extra, use.position};
        }
        return true;
      }
      key = {4, placeId(use.parent), parent.kind == NodeKind::kSet ? 1 : 0, 0};
      return true;
    case Role::kValue:
      if ((parent.flags & kStateDict) != 0) {
        key = {5, StateClass(use.parent), use.position, 0};
      } else if ((parent.flags & kKeywordDict) != 0) {
        key = {6, objectOfKeywords(), use.position, 0};
      } else {
        key = {7, placeId(use.parent), use.position, 0};
      }
      return true;
    case Role::kKey:
      if ((parent.flags & kStateDict) != 0) {
        key = {8, StateClass(use.parent), 0, 0};
      } else if ((parent.flags & kKeywordDict) != 0) {
        key = {9, objectOfKeywords(), 0, 0};
      } else {
        key = {10, placeId(use.parent), 0, 0};
      }
      return true;
    default:
      return false;
  }
}

int32_t ContextWriter::PlaceOfUse(const Use& use) {
  PlaceKey key;
  PlaceCacheEntry* entry = nullptr;
  if (PlaceKeyOf(use, key)) {
    if (placeCache_.empty()) {
      placeCache_.resize(kPlaceCacheSlots);
    }
    entry = &placeCache_[key.Slot(kPlaceCacheSlots)];
    if (entry->id >= 0 && entry->key == key) {
      return entry->id;
    }
  }
  std::string_view parentPlace;
  if (NeedsParentPlace(use)) {
    parentPlace = NodePlace(use.parent);
  }
  std::string& name = placeName_;
  name.clear();
  PlaceKind kind;
  AppendPlace(name, use, parentPlace, &kind);
  const int32_t id = Intern(name, kind);
  if (entry != nullptr) {
    *entry = {key, id};
  }
  return id;
}

// The index of a string by the offset of its opcode, in constant time: the strings lie in
// increasing order, so a table by blocks of the data gives the first string of each block, and
// the few strings of a block are searched from there.
class StringIndex {
 public:
  StringIndex(const std::vector<int32_t>& starts, int32_t size) : starts_(starts) {
    firstOfBlock_.resize(static_cast<size_t>(size >> kBlockBits) + 2);
    size_t string = 0;
    for (size_t block = 0; block < firstOfBlock_.size(); ++block) {
      while (string < starts.size() &&
             (starts[string] >> kBlockBits) < static_cast<int32_t>(block)) {
        ++string;
      }
      firstOfBlock_[block] = static_cast<int32_t>(string);
    }
  }
  size_t Of(Value string) const {
    int32_t start = OffsetOf(string) + kStringRecordHeaderSize;
    size_t i = static_cast<size_t>(firstOfBlock_[static_cast<size_t>(start >> kBlockBits)]);
    while (starts_[i] != start) {
      ++i;
    }
    return i;
  }

 private:
  static constexpr int kBlockBits = 6;
  const std::vector<int32_t>& starts_;
  std::vector<int32_t> firstOfBlock_;
};

// A context written into the reading's block, before the strings' contexts are put side by side.
struct WrittenContext {
  int32_t string;
  uint32_t size;
  const char* text;
};

// Copies texts into a block: into its last chunk while that has room, else into a new one, so
// that nothing written ever moves.
class ChunkWriter {
 public:
  explicit ChunkWriter(PickleContextBlock& block) : block_(block) {}
  const char* Keep(std::string_view text) {
    constexpr size_t kChunkBytes = size_t{1} << 20;
    if (text.size() > room_) {
      room_ = std::max(kChunkBytes, text.size());
      block_.chunks.push_back(std::make_unique_for_overwrite<char[]>(room_));
      next_ = block_.chunks.back().get();
    }
    char* at = next_;
    if (!text.empty()) {
      std::memcpy(at, text.data(), text.size());
    }
    next_ += text.size();
    room_ -= text.size();
    return at;
  }

 private:
  PickleContextBlock& block_;
  char* next_ = nullptr;
  size_t room_ = 0;
};

// Where every string lies, from the start of its text and the length field before it.
void FillOffsets(const uint8_t* data, const std::vector<int32_t>& starts, PickleReading& reading) {
  reading.strings.resize(starts.size());
  for (size_t i = 0; i < starts.size(); ++i) {
    reading.strings[i].start = starts[i];
    reading.strings[i].end =
        starts[i] + static_cast<int32_t>(ReadLittleEndian32(data + starts[i] - 4));
  }
}

// A string's places, each once: most strings stand in one place, a name of the script in a few.
void AddPlace(std::vector<int32_t>& places, int32_t place) {
  if (std::find(places.begin(), places.end(), place) == places.end()) {
    places.push_back(place);
  }
}

// A string use under a key that names who speaks: the value of "who" or "speaker".
bool IsSpeakerUse(const uint8_t* data, int32_t size, const Use& use) {
  if (use.role != Role::kValue || !IsStringValue(data, use.position)) {
    return false;
  }
  const std::string_view key = StringTextAt(data, size, use.position);
  return key == "who" || key == "speaker";
}

// The previous text and the speaker of every string, once its class is known (see PickleString).
// One more walk over the strings in the order of the stream: a list remembers the last text
// placed anywhere under it, so the text said before a string is what its nearest list saw last.
void FillNeighbours(const uint8_t* data, int32_t size, const Walker& walker,
                    const StringIndex& index, PickleReading& reading) {
  const std::vector<Node>& nodes = walker.Nodes();
  const std::vector<Use>& uses = walker.Uses();
  // Each string's first use, taken in the order of the strings' texts in the stream: a tuple's
  // items are placed only after all of them were read (a menu's prompt after its choices), so
  // the order of the uses is not the order in which the texts come. A string met again through
  // the memo is taken at its first use alone, where its text lies. The speaker of each
  // dictionary that names one is found on the way: it may come after the text.
  std::vector<int32_t> firstUse(reading.strings.size(), kNoUse);
  std::unordered_map<Value, const PickleString*> speakerOf;
  std::vector<uint8_t> speaks(reading.strings.size(), 0);
  for (size_t u = 0; u < uses.size(); ++u) {
    const Use& use = uses[u];
    if (!use.record) {
      continue;
    }
    const size_t string = index.Of(use.child);
    firstUse[string] = firstUse[string] == kNoUse ? static_cast<int32_t>(u) : firstUse[string];
    if (IsSpeakerUse(data, size, use)) {
      speakerOf.emplace(use.parent, &reading.strings[string]);
      speaks[string] = 1;
    }
  }
  // The last text placed under each list.
  std::unordered_map<Value, const PickleString*> lastText;
  std::array<Value, kPathSteps> lists;
  for (size_t string = 0; string < reading.strings.size(); ++string) {
    if (firstUse[string] == kNoUse) {
      continue;
    }
    const Use& use = uses[static_cast<size_t>(firstUse[string])];
    PickleString& target = reading.strings[string];
    if (!speakerOf.empty()) {
      auto speaker = speakerOf.find(use.parent);
      if (speaker != speakerOf.end() && speaker->second != &target) {
        target.speaker = speaker->second;
      }
    }
    // The lists around the use, nearest first.
    size_t count = 0;
    const Use* step = &use;
    for (int jumps = 0; jumps < kPathSteps * 2 && count < lists.size(); ++jumps) {
      const Node& parent = nodes[static_cast<size_t>(step->parent)];
      if (parent.kind == NodeKind::kList && step->role == Role::kItem) {
        lists[count++] = step->parent;
      }
      if (parent.parentUse == kNoUse || step->parent == walker.Root()) {
        break;
      }
      step = &uses[static_cast<size_t>(parent.parentUse)];
    }
    if (count == 0) {
      continue;
    }
    auto last = lastText.find(lists[0]);
    if (last != lastText.end()) {
      target.previous = last->second;
    }
    if (target.stringClass == StringClass::kText && speaks[string] == 0 && use.role != Role::kKey) {
      for (size_t k = 0; k < count; ++k) {
        lastText[lists[k]] = &target;
      }
    }
  }
}

void FillStrings(const uint8_t* data, int32_t size, const Walker& walker, bool withContexts,
                 PickleReading& reading) {
  ContextWriter writer(data, size, walker);
  const std::vector<int32_t>& starts = walker.StringStarts();
  const StringIndex index(starts, size);
  FillOffsets(data, starts, reading);
  std::vector<uint8_t> nameUse(starts.size(), 0);
  std::vector<uint8_t> keyUse(starts.size(), 0);
  auto block = std::make_shared<PickleContextBlock>();
  ChunkWriter text(*block);
  std::vector<WrittenContext> written;
  if (withContexts) {
    written.reserve(starts.size() + 16);
  }
  auto addContext = [&](size_t string, std::string_view context) {
    written.push_back(WrittenContext{static_cast<int32_t>(string),
                                     static_cast<uint32_t>(context.size()), text.Keep(context)});
  };
  // Each string's first place, and the further places of the few strings that stand in more
  // than one, by string.
  constexpr int32_t kNoPlace = -1;
  std::vector<int32_t> firstPlace(starts.size(), kNoPlace);
  // The place of each string's last use that was not its first place: a name of the script
  // stands in two places thousands of times, and is looked up only when a third comes.
  std::vector<int32_t> lastOther(starts.size(), kNoPlace);
  std::unordered_map<size_t, std::vector<int32_t>> morePlaces;
  auto addPlace = [&](size_t string, int32_t place) {
    int32_t& first = firstPlace[string];
    if (first == kNoPlace) {
      first = place;
    } else if (first != place && lastOther[string] != place) {
      lastOther[string] = place;
      AddPlace(morePlaces[string], place);
    }
  };
  // The pickle's result comes before every use, and beyond the contexts kept for uses.
  Value root = walker.Root();
  bool rootIsString = !IsNode(root) && data[OffsetOf(root)] == kBinUnicode;
  if (rootIsString) {
    if (withContexts) {
      addContext(index.Of(root), "(top)");
    }
    addPlace(index.Of(root), writer.PlaceOfRoot());
  }
  std::string line;
  for (const Use& use : walker.Uses()) {
    if (!use.record) {
      continue;
    }
    size_t string = index.Of(use.child);
    PickleString& target = reading.strings[string];
    if (++target.uses <= kContextsPerString && withContexts) {
      writer.UseContext(use, line);
      addContext(string, line);
    }
    addPlace(string, writer.PlaceOfUse(use));
    nameUse[string] |= writer.IsNameUse(use) ? 1 : 0;
    keyUse[string] |= use.role == Role::kKey ? 1 : 0;
  }
  if (rootIsString) {
    ++reading.strings[index.Of(root)].uses;
  }
  // Every string's contexts side by side, in the order they were written; a string without any
  // gets the one context "(unused)".
  std::vector<uint32_t> first(starts.size() + 1, 0);
  for (const WrittenContext& context : written) {
    ++first[static_cast<size_t>(context.string) + 1];
  }
  const std::string_view unused = "(unused)";
  size_t unusedStrings = 0;
  for (size_t i = 0; i < starts.size(); ++i) {
    unusedStrings += first[i + 1] == 0 ? 1 : 0;
  }
  std::vector<std::string_view>& views = block->contexts;
  if (withContexts) {
    views.resize(written.size() + unusedStrings);
  }
  uint32_t next = 0;
  for (size_t i = 0; i < starts.size(); ++i) {
    uint32_t count = std::max<uint32_t>(first[i + 1], 1);
    first[i] = next;
    next += count;
  }
  first[starts.size()] = next;
  std::vector<uint32_t> filled(first.begin(), first.end() - 1);
  for (const WrittenContext& context : written) {
    views[filled[static_cast<size_t>(context.string)]++] =
        std::string_view(context.text, context.size);
  }
  // The places side by side, as the contexts are.
  std::vector<int32_t>& places = block->places;
  places.reserve(starts.size() + morePlaces.size() * 2);
  std::vector<uint32_t> placeStart(starts.size() + 1, 0);
  for (size_t i = 0; i < starts.size(); ++i) {
    placeStart[i] = static_cast<uint32_t>(places.size());
    if (firstPlace[i] == kNoPlace) {
      firstPlace[i] = writer.PlaceOfUnused();
    }
    places.push_back(firstPlace[i]);
    if (auto more = morePlaces.find(i); more != morePlaces.end()) {
      places.insert(places.end(), more->second.begin(), more->second.end());
    }
  }
  placeStart[starts.size()] = static_cast<uint32_t>(places.size());
  for (size_t i = 0; i < reading.strings.size(); ++i) {
    PickleString& string = reading.strings[i];
    if (withContexts) {
      if (filled[i] == first[i]) {
        views[filled[i]++] = unused;
      }
      string.contexts =
          std::span<const std::string_view>(views.data() + first[i], filled[i] - first[i]);
    }
    string.places =
        std::span<const int32_t>(places.data() + placeStart[i], placeStart[i + 1] - placeStart[i]);
    string.lookClass =
        ClassifyStringText(std::string_view(reinterpret_cast<const char*>(data + string.start),
                                            static_cast<size_t>(string.end - string.start)));
    if (nameUse[i] != 0) {
      string.stringClass = StringClass::kName;
    } else if (keyUse[i] != 0) {
      string.stringClass = StringClass::kDictionaryKey;
    } else {
      string.stringClass = string.lookClass;
    }
  }
  reading.placeNames = writer.TakePlaceNames();
  reading.placeKinds = writer.TakePlaceKinds();
  if (withContexts) {
    FillNeighbours(data, size, walker, index, reading);
  }
  reading.contextBlock = std::move(block);
}

}  // namespace

void AppendShownText(std::string& out, std::string_view text) {
  AppendShown(out, text, kShownNeighbourCharacters);
}

std::string PickleReading::FailureMessage() const {
  char offset[16];
  std::snprintf(offset, sizeof offset, "%08X", static_cast<unsigned>(failureOffset));
  std::string message = "at offset ";
  message += offset;
  message += ", ";
  if (!failureOpcode.empty()) {
    message += failureOpcode;
    message += ": ";
  }
  message += failureReason;
  return message;
}

PickleReading ReadPickleStrings(const uint8_t* data, int32_t size, PickleDetail detail) {
  PickleReading reading;
  Walker walker(data, size < 0 ? 0 : size);
  if (!walker.Walk()) {
    reading.failureOffset = walker.Failure().offset;
    reading.failureOpcode = walker.Failure().opcodeName;
    reading.failureReason = walker.Failure().reason;
    return reading;
  }
  reading.ok = true;
  reading.end = walker.End();
  reading.protocol = walker.Protocol();
  reading.otherStrings = walker.OtherStrings();
  reading.frames = std::move(walker.Frames());
  if (detail == PickleDetail::kOffsetsOnly) {
    FillOffsets(data, walker.StringStarts(), reading);
  } else {
    FillStrings(data, size, walker, detail == PickleDetail::kFull, reading);
  }
  return reading;
}

const PickleString* FindPickleString(const PickleReading& reading, int32_t start) {
  auto found = std::lower_bound(reading.strings.begin(), reading.strings.end(), start,
                                [](const PickleString& s, int32_t at) { return s.start < at; });
  return found != reading.strings.end() && found->start == start ? &*found : nullptr;
}

const PickleFrame* FindPickleFrame(const PickleReading& reading, int32_t offset) {
  auto found = std::upper_bound(reading.frames.begin(), reading.frames.end(), offset,
                                [](int32_t at, const PickleFrame& f) { return at < f.start; });
  if (found == reading.frames.begin()) {
    return nullptr;
  }
  --found;
  return offset < found->end ? &*found : nullptr;
}

}  // namespace jot
