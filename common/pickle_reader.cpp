#include "pickle_reader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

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
// The model: values are nodes, placements are uses.

enum class NodeKind : uint8_t {
  kMark,
  kNone,
  kTrue,
  kFalse,
  kInteger,  // text: the digits as written, or (binary) the little-endian bytes
  kFloat,    // text: as written, or (binary) the 8 big-endian bytes
  kBytes,
  kString,  // text: the string's bytes as stored
  kTuple,
  kList,
  kDict,
  kSet,
  kGlobal,  // text: the module; name: the class or function name
  kObject,
  kOther,
};

// Where a value is put.
enum class Role : uint8_t {
  kItem,        // an item of a tuple, list or set; position: its index
  kKey,         // a dictionary key
  kValue,       // a dictionary value; position: the key's node
  kArguments,   // an object's constructor arguments
  kKeywords,    // an object's keyword arguments (NEWOBJ_EX)
  kState,       // an object's state (BUILD)
  kClass,       // the class or callable an object is made by
  kGlobalPart,  // position 0: the module, 1: the name of a class reference (STACK_GLOBAL)
  kPersistent,  // the argument of a persistent id (BINPERSID)
};

constexpr int32_t kNoNode = -1;
// The one node that stands for every MARK on the stack.
constexpr int32_t kMarkNode = 0;

enum NodeFlags : uint8_t {
  kBinary = 1,       // integers and floats: the text is the binary argument
  kStateDict = 2,    // a dictionary given to BUILD as state: its keys are attribute names
  kKeywordDict = 4,  // a dictionary of keyword arguments: its keys are names
};

struct Node {
  NodeKind kind = NodeKind::kOther;
  uint8_t flags = 0;
  int32_t textStart = 0;  // strings, numbers, globals' modules: where their text is in the data
  int32_t textSize = 0;
  int32_t nameStart = 0;  // globals: the name's text
  int32_t nameSize = 0;
  int32_t count = 0;            // items placed so far (lists, sets, objects given APPEND)
  int32_t link = kNoNode;       // objects: the class node; state dictionaries: the owner object;
                                // tuples: the index of the first item's use
  int32_t arguments = kNoNode;  // objects: the node of the constructor arguments
  int32_t string = -1;          // BINUNICODE strings: their index among the strings
};

struct Use {
  int32_t parent;
  int32_t child;
  int32_t position;
  Role role;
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

int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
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
      int high = HexValue(s[i + 1]);
      int low = HexValue(s[i + 2]);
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
      int digit = i < s.size() ? HexValue(s[i]) : -1;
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
    nodes_.reserve(static_cast<size_t>(size / 8) + 16);
    uses_.reserve(static_cast<size_t>(size / 8) + 16);
    stack_.reserve(256);
    nodes_.push_back(Node{NodeKind::kMark});
  }

  bool Walk();

  const FailureAt& Failure() const { return failure_; }
  int Protocol() const { return protocol_; }
  int64_t OtherStrings() const { return otherStrings_; }
  int32_t Root() const { return root_; }
  const std::vector<Node>& Nodes() const { return nodes_; }
  const std::vector<Use>& Uses() const { return uses_; }
  const std::vector<int32_t>& StringNodes() const { return stringNodes_; }
  std::vector<PickleFrame>& Frames() { return frames_; }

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
  bool NeedBytes(int64_t count, const char* what);
  uint32_t LittleEndian(int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
      value = (value << 8) | data_[position_ + i];
    }
    position_ += bytes;
    return value;
  }
  bool ReadUnsigned(int bytes, uint32_t* value);
  bool ReadLength(int fieldBytes, bool isSigned, int64_t* length);
  bool ReadCounted(int fieldBytes, bool isSigned, const char* what, int32_t* start, int32_t* count);
  bool ReadLine(std::string_view* line);

  // The model.
  int32_t NewNode(NodeKind kind, int32_t textStart = 0, int32_t textSize = 0, uint8_t flags = 0) {
    Node node;
    node.kind = kind;
    node.flags = flags;
    node.textStart = textStart;
    node.textSize = textSize;
    nodes_.push_back(node);
    return static_cast<int32_t>(nodes_.size() - 1);
  }
  void Push(int32_t node) { stack_.push_back(node); }
  int32_t Pop() {
    int32_t node = stack_.back();
    stack_.pop_back();
    return node;
  }
  bool NeedOnStack(size_t count);
  // A value that stays on the stack after an opcode took it: a MARK taken as a value no longer
  // counts as a mark, as pickletools sees it.
  int32_t Kept(int32_t node) { return node == kMarkNode ? NewNode(NodeKind::kOther) : node; }
  bool PopToMark(size_t* sliceStart);
  void Place(int32_t parent, int32_t child, Role role, int32_t position) {
    uses_.push_back(Use{parent, child, position, role});
  }
  void PlaceItems(int32_t parent, size_t from);
  void PlacePairs(int32_t parent, size_t from);
  int32_t MakeTuple(size_t from);
  int32_t MakeObject(int32_t callable, int32_t arguments);
  bool Store(int64_t index);
  bool Fetch(int64_t index);

  bool PushBinUnicode();
  bool PushOtherString();
  bool PushTextString();
  bool ReadGlobal(int32_t* node);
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
  int32_t root_ = kNoNode;
  int32_t frameEnd_ = 0;
  bool stopped_ = false;

  std::vector<Node> nodes_;
  std::vector<Use> uses_;
  std::vector<int32_t> stack_;
  int64_t openMarks_ = 0;
  // The memo: indices below the data's size in a vector (a memo entry takes at least one byte
  // of the data, so it grows no further than the data), any others in a map.
  std::vector<int32_t> denseMemo_;
  std::unordered_map<int64_t, int32_t> sparseMemo_;
  int64_t memoEntries_ = 0;
  std::vector<int32_t> stringNodes_;
  std::vector<PickleFrame> frames_;
};

bool Walker::NeedBytes(int64_t count, const char* what) {
  if (count > int64_t{size_} - position_) {
    return Fail(std::string("the data ends inside its ") + what);
  }
  return true;
}

bool Walker::ReadUnsigned(int bytes, uint32_t* value) {
  if (!NeedBytes(bytes, "argument")) {
    return false;
  }
  *value = LittleEndian(bytes);
  return true;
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
  if (*length < 0) {
    return Fail("its length is negative");
  }
  return true;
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

bool Walker::NeedOnStack(size_t count) {
  if (stack_.size() < count) {
    char reason[96];
    std::snprintf(reason, sizeof reason, "it takes %zu %s from a stack of %zu", count,
                  count == 1 ? "value" : "values", stack_.size());
    return Fail(reason);
  }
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

void Walker::PlaceItems(int32_t parent, size_t from) {
  for (size_t i = from; i < stack_.size(); ++i) {
    Place(parent, stack_[i], Role::kItem, nodes_[parent].count++);
  }
  stack_.resize(from);
}

void Walker::PlacePairs(int32_t parent, size_t from) {
  size_t i = from;
  for (; i + 1 < stack_.size(); i += 2) {
    Place(parent, stack_[i], Role::kKey, 0);
    Place(parent, stack_[i + 1], Role::kValue, stack_[i]);
  }
  if (i < stack_.size()) {
    Place(parent, stack_[i], Role::kKey, 0);  // a key without a value: pickletools takes it
  }
  stack_.resize(from);
}

// A tuple of the stack's values from `from` on, which it takes off the stack.
int32_t Walker::MakeTuple(size_t from) {
  int32_t tuple = NewNode(NodeKind::kTuple);
  nodes_[tuple].link = static_cast<int32_t>(uses_.size());
  PlaceItems(tuple, from);
  return tuple;
}

int32_t Walker::MakeObject(int32_t callable, int32_t arguments) {
  int32_t object = NewNode(NodeKind::kObject);
  nodes_[object].link = callable;
  nodes_[object].arguments = arguments;
  if (callable != kNoNode) {
    Place(object, callable, Role::kClass, 0);
  }
  Place(object, arguments, Role::kArguments, 0);
  return object;
}

bool Walker::Store(int64_t index) {
  bool dense = index >= 0 && index < size_;
  bool stored = dense ? static_cast<size_t>(index) < denseMemo_.size() &&
                            denseMemo_[static_cast<size_t>(index)] != kNoNode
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
  int32_t top = stack_.back();
  if (top == kMarkNode) {
    return Fail("a MARK cannot be stored in the memo");
  }
  if (dense) {
    size_t at = static_cast<size_t>(index);
    if (at >= denseMemo_.size()) {
      size_t grown = std::max(at + 1, std::min(denseMemo_.size() * 2, static_cast<size_t>(size_)));
      denseMemo_.resize(grown, kNoNode);
    }
    denseMemo_[at] = top;
  } else {
    sparseMemo_.emplace(index, top);
  }
  ++memoEntries_;
  return true;
}

bool Walker::Fetch(int64_t index) {
  int32_t node = kNoNode;
  if (index >= 0 && index < static_cast<int64_t>(denseMemo_.size())) {
    node = denseMemo_[static_cast<size_t>(index)];
  } else if (auto found = sparseMemo_.find(index); found != sparseMemo_.end()) {
    node = found->second;
  }
  if (node == kNoNode) {
    char reason[96];
    std::snprintf(reason, sizeof reason, "memo entry %lld was never stored",
                  static_cast<long long>(index));
    return Fail(reason);
  }
  Push(node);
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
  int32_t node = NewNode(NodeKind::kString, start, count);
  nodes_[node].string = static_cast<int32_t>(stringNodes_.size());
  stringNodes_.push_back(node);
  Push(node);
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
  Push(NewNode(NodeKind::kString, start, count));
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
    line = line.substr(1, line.size() >= 2 ? line.size() - 2 : 0);
    if (!EscapeDecodesToAscii(line)) {
      return Fail("its text is not ASCII once unescaped");
    }
  }
  ++otherStrings_;
  Push(NewNode(NodeKind::kString, Offset(line), static_cast<int32_t>(line.size())));
  return true;
}

// The module and name lines of GLOBAL and INST.
bool Walker::ReadGlobal(int32_t* node) {
  std::string_view module;
  std::string_view name;
  if (!ReadLine(&module) || !ReadLine(&name)) {
    return false;
  }
  if (!EscapeDecodesToAscii(module) || !EscapeDecodesToAscii(name)) {
    return Fail("its module or name is not ASCII once unescaped");
  }
  *node = NewNode(NodeKind::kGlobal, Offset(module), static_cast<int32_t>(module.size()));
  nodes_[*node].nameStart = Offset(name);
  nodes_[*node].nameSize = static_cast<int32_t>(name.size());
  return true;
}

bool Walker::StackGlobal() {
  if (!NeedOnStack(2)) {
    return false;
  }
  int32_t name = Pop();
  int32_t module = Pop();
  int32_t global = NewNode(NodeKind::kGlobal);
  // The names are the strings' own texts; other values leave them empty.
  if (nodes_[module].kind == NodeKind::kString) {
    nodes_[global].textStart = nodes_[module].textStart;
    nodes_[global].textSize = nodes_[module].textSize;
  }
  if (nodes_[name].kind == NodeKind::kString) {
    nodes_[global].nameStart = nodes_[name].textStart;
    nodes_[global].nameSize = nodes_[name].textSize;
  }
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
  int32_t state = Pop();
  int32_t object = Kept(Pop());
  Place(object, state, Role::kState, 0);
  auto markStateDict = [&](int32_t node) {
    if (nodes_[node].kind == NodeKind::kDict && nodes_[node].link == kNoNode) {
      nodes_[node].flags |= kStateDict;
      nodes_[node].link = object;
    }
  };
  markStateDict(state);
  const Node& stateNode = nodes_[state];
  if (stateNode.kind == NodeKind::kTuple && stateNode.count == 2 && stateNode.link >= 0) {
    markStateDict(uses_[static_cast<size_t>(stateNode.link)].child);
    markStateDict(uses_[static_cast<size_t>(stateNode.link) + 1].child);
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

bool Walker::Walk() {
  while (!stopped_) {
    if (position_ >= size_) {
      failure_ = FailureAt{size_, "", "the data ends before the STOP opcode"};
      return false;
    }
    opcodeOffset_ = position_;
    opcode_ = data_[position_++];
    if (kOpcodeNames.names[opcode_] == nullptr) {
      char reason[64];
      std::snprintf(reason, sizeof reason, "the byte %02X is not an opcode", opcode_);
      failure_ = FailureAt{opcodeOffset_, "", reason};
      return false;
    }
    if (!Step()) {
      return false;
    }
  }
  if (position_ != size_) {
    failure_ = FailureAt{position_, "", "bytes follow the STOP opcode"};
    return false;
  }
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
      Push(NewNode(NodeKind::kBytes));
      return true;
    }
    case kNone:
      Push(NewNode(NodeKind::kNone));
      return true;
    case kNewTrue:
      Push(NewNode(NodeKind::kTrue));
      return true;
    case kNewFalse:
      Push(NewNode(NodeKind::kFalse));
      return true;
    case kBinInt1:
    case kBinInt2:
    case kBinInt: {
      int bytes = opcode_ == kBinInt1 ? 1 : opcode_ == kBinInt2 ? 2 : 4;
      start = position_;
      if (!ReadUnsigned(bytes, &value)) {
        return false;
      }
      Push(NewNode(NodeKind::kInteger, start, bytes, kBinary));
      return true;
    }
    case kLong1:
    case kLong4:
      if (!ReadCounted(opcode_ == kLong1 ? 1 : 4, true, "number", &start, &count)) {
        return false;
      }
      Push(NewNode(NodeKind::kOther));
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
      Push(NewNode(NodeKind::kInteger, Offset(digits), static_cast<int32_t>(digits.size())));
      return true;
    }
    case kFloat:
      if (!ReadLine(&line)) {
        return false;
      }
      if (!ReadsAsFloat(line)) {
        return Fail("its argument is not a number");
      }
      Push(NewNode(NodeKind::kFloat, Offset(line), static_cast<int32_t>(line.size())));
      return true;
    case kBinFloat:
      if (!NeedBytes(8, "argument")) {
        return false;
      }
      Push(NewNode(NodeKind::kFloat, position_, 8, kBinary));
      position_ += 8;
      return true;
    case kEmptyList:
      Push(NewNode(NodeKind::kList));
      return true;
    case kEmptyTuple:
      Push(NewNode(NodeKind::kTuple));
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
      int32_t item = Pop();
      int32_t list = Kept(Pop());
      Place(list, item, Role::kItem, nodes_[list].count++);
      Push(list);
      return true;
    }
    case kSetItem: {
      if (!NeedOnStack(3)) {
        return false;
      }
      int32_t item = Pop();
      int32_t key = Pop();
      int32_t dict = Kept(Pop());
      Place(dict, key, Role::kKey, 0);
      Place(dict, item, Role::kValue, key);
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
      int32_t target = Kept(stack_[from - 1]);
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
      int32_t container = NewNode(opcode_ == kList   ? NodeKind::kList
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
      int32_t top = Kept(Pop());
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
    case kExt1:
    case kExt2:
    case kExt4:
      if (!ReadUnsigned(opcode_ == kExt1 ? 1 : opcode_ == kExt2 ? 2 : 4, &value)) {
        return false;
      }
      Push(NewNode(NodeKind::kOther));
      return true;
    case kGlobal: {
      int32_t global = kNoNode;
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
      int32_t arguments = Pop();
      int32_t callable = Pop();
      Push(MakeObject(callable, arguments));
      return true;
    }
    case kNewObjEx: {
      if (!NeedOnStack(3)) {
        return false;
      }
      int32_t keywords = Pop();
      int32_t arguments = Pop();
      int32_t callable = Pop();
      int32_t object = MakeObject(callable, arguments);
      Place(object, keywords, Role::kKeywords, 0);
      if (nodes_[keywords].kind == NodeKind::kDict) {
        nodes_[keywords].flags |= kKeywordDict;
      }
      Push(object);
      return true;
    }
    case kInst: {
      int32_t global = kNoNode;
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
      int32_t callable = kNoNode;
      if (from < stack_.size()) {
        callable = stack_[from];
      }
      int32_t arguments = MakeTuple(callable == kNoNode ? from : from + 1);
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
      Push(NewNode(NodeKind::kOther));
      return true;
    case kBinPersId: {
      if (!NeedOnStack(1)) {
        return false;
      }
      int32_t id = Pop();
      int32_t object = NewNode(NodeKind::kOther);
      Place(object, id, Role::kPersistent, 0);
      Push(object);
      return true;
    }
    case kNextBuffer:
      Push(NewNode(NodeKind::kOther));
      return true;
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
    default:
      return Fail("the reader does not know this opcode");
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

// A text cut to `limit` characters, with line breaks, controls, quotes and backslashes
// escaped, so that a context stays on one line, and every byte that is not part of a
// well-formed character (an encoded surrogate, Latin-1 bytes of a BINSTRING) written as \\xNN,
// so that a context is always UTF-8.
void AppendShown(std::string& out, std::string_view text, size_t limit) {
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

class ContextWriter {
 public:
  ContextWriter(const uint8_t* data, const Walker& walker)
      : data_(data), nodes_(walker.Nodes()), uses_(walker.Uses()), root_(walker.Root()) {
    IndexChildren();
    FindPaths();
  }

  // The context of one use of a string, and what the use says the string is.
  std::string UseContext(const Use& use) const;
  bool IsNameUse(const Use& use) const;
  bool IsKeyUse(const Use& use) const;

 private:
  std::string_view Text(int32_t start, int32_t size) const {
    return {reinterpret_cast<const char*>(data_ + start), static_cast<size_t>(size)};
  }
  std::string_view TextOf(const Node& node) const { return Text(node.textStart, node.textSize); }
  std::string_view NameOf(const Node& node) const { return Text(node.nameStart, node.nameSize); }

  void IndexChildren();
  void FindPaths();
  int32_t ClassNode(int32_t object) const;
  std::string ClassLabel(int32_t object) const;
  std::string PathOf(int32_t node) const;
  void AppendStep(std::string& out, const Use& use) const;
  void AppendKey(std::string& out, int32_t key) const;
  void AppendValue(std::string& out, int32_t node) const;
  void AppendTupleItems(std::string& out, int32_t tuple, int32_t position) const;
  std::string Joined(std::string prefix, std::string_view step) const;

  const uint8_t* data_;
  const std::vector<Node>& nodes_;
  const std::vector<Use>& uses_;
  int32_t root_;
  // The uses of each node as a parent, in the order of the stream.
  std::vector<int32_t> childStart_;
  std::vector<int32_t> children_;
  // The use by which the shortest way from the result reaches each node (kNoNode for the
  // result itself and for what it does not reach).
  std::vector<int32_t> parentUse_;
};

void ContextWriter::IndexChildren() {
  childStart_.assign(nodes_.size() + 1, 0);
  for (const Use& use : uses_) {
    ++childStart_[static_cast<size_t>(use.parent) + 1];
  }
  for (size_t i = 1; i < childStart_.size(); ++i) {
    childStart_[i] += childStart_[i - 1];
  }
  children_.resize(uses_.size());
  std::vector<int32_t> next(childStart_.begin(), childStart_.end() - 1);
  for (size_t i = 0; i < uses_.size(); ++i) {
    children_[static_cast<size_t>(next[static_cast<size_t>(uses_[i].parent)]++)] =
        static_cast<int32_t>(i);
  }
}

// A breadth-first walk from the result, so that each node is named by its shortest path.
void ContextWriter::FindPaths() {
  parentUse_.assign(nodes_.size(), kNoNode);
  std::vector<bool> reached(nodes_.size(), false);
  std::vector<int32_t> queue;
  queue.reserve(nodes_.size());
  queue.push_back(root_);
  reached[static_cast<size_t>(root_)] = true;
  for (size_t head = 0; head < queue.size(); ++head) {
    int32_t node = queue[head];
    for (int32_t i = childStart_[static_cast<size_t>(node)];
         i < childStart_[static_cast<size_t>(node) + 1]; ++i) {
      int32_t useIndex = children_[static_cast<size_t>(i)];
      int32_t child = uses_[static_cast<size_t>(useIndex)].child;
      if (!reached[static_cast<size_t>(child)]) {
        reached[static_cast<size_t>(child)] = true;
        parentUse_[static_cast<size_t>(child)] = useIndex;
        queue.push_back(child);
      }
    }
  }
}

// The class an object is made from: the callable of REDUCE, NEWOBJ, INST or OBJ, or for
// copyreg._reconstructor (how protocols 0 and 1 rebuild plain objects) its first argument.
int32_t ContextWriter::ClassNode(int32_t object) const {
  int32_t callable = nodes_[static_cast<size_t>(object)].link;
  if (callable == kNoNode || nodes_[static_cast<size_t>(callable)].kind != NodeKind::kGlobal) {
    return callable;
  }
  const Node& global = nodes_[static_cast<size_t>(callable)];
  std::string_view module = TextOf(global);
  if ((module == "copyreg" || module == "copy_reg") && NameOf(global) == "_reconstructor") {
    int32_t arguments = nodes_[static_cast<size_t>(object)].arguments;
    const Node& tuple = nodes_[static_cast<size_t>(arguments)];
    if (tuple.kind == NodeKind::kTuple && tuple.count > 0 && tuple.link >= 0) {
      return uses_[static_cast<size_t>(tuple.link)].child;
    }
  }
  return callable;
}

std::string ContextWriter::ClassLabel(int32_t object) const {
  int32_t klass = ClassNode(object);
  if (klass == kNoNode) {
    return "object";
  }
  const Node& node = nodes_[static_cast<size_t>(klass)];
  if (node.kind == NodeKind::kGlobal && node.nameSize > 0) {
    std::string label;
    AppendShown(label, NameOf(node), kShownKeyBytes);
    return label;
  }
  return "object";
}

std::string ContextWriter::Joined(std::string prefix, std::string_view step) const {
  if (prefix.empty() && !step.empty() && step.front() == '.') {
    step.remove_prefix(1);
  }
  prefix += step;
  return prefix;
}

// The node's name: the class of the nearest enclosing object, or the top of the pickle, and the
// steps from there.
std::string ContextWriter::PathOf(int32_t node) const {
  std::vector<int32_t> steps;
  std::string prefix;
  for (int depth = 0;; ++depth) {
    const Node& n = nodes_[static_cast<size_t>(node)];
    if (n.kind == NodeKind::kObject) {
      prefix = ClassLabel(node);
      break;
    }
    if ((n.flags & kStateDict) != 0 && n.link != kNoNode && depth < kPathSteps) {
      node = n.link;  // an object's state reads as the object
      continue;
    }
    if (node == root_) {
      break;
    }
    int32_t useIndex = parentUse_[static_cast<size_t>(node)];
    if (useIndex == kNoNode) {
      prefix = "(unused)";
      break;
    }
    if (depth == kPathSteps) {
      prefix = std::string(kEllipsis);
      break;
    }
    steps.push_back(useIndex);
    node = uses_[static_cast<size_t>(useIndex)].parent;
  }
  std::string path = std::move(prefix);
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    std::string text;
    AppendStep(text, uses_[static_cast<size_t>(*step)]);
    path = Joined(std::move(path), text);
  }
  return path;
}

void ContextWriter::AppendStep(std::string& out, const Use& use) const {
  const Node& parent = nodes_[static_cast<size_t>(use.parent)];
  switch (use.role) {
    case Role::kItem:
      if (parent.kind == NodeKind::kSet) {
        out += "{}";
      } else {
        out += '[';
        out += std::to_string(use.position);
        out += ']';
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
      out += ".__setstate__";
      break;
    case Role::kClass:
      out += ".__class__";
      break;
    case Role::kGlobalPart:
      break;
    case Role::kPersistent:
      out += "(persistent id)";
      break;
  }
}

// A dictionary key as a step: ".name" for a key that is a Python name, else in brackets.
void ContextWriter::AppendKey(std::string& out, int32_t key) const {
  const Node& node = nodes_[static_cast<size_t>(key)];
  if (node.kind == NodeKind::kString && IsPythonName(TextOf(node))) {
    out += '.';
    out += TextOf(node);
    return;
  }
  out += '[';
  AppendValue(out, key);
  out += ']';
}

// A value as it is shown beside a string or as a key.
void ContextWriter::AppendValue(std::string& out, int32_t index) const {
  const Node& node = nodes_[static_cast<size_t>(index)];
  switch (node.kind) {
    case NodeKind::kString:
      out += '"';
      AppendShown(out, TextOf(node), kShownItemBytes);
      out += '"';
      break;
    case NodeKind::kNone:
      out += "None";
      break;
    case NodeKind::kTrue:
      out += "True";
      break;
    case NodeKind::kFalse:
      out += "False";
      break;
    case NodeKind::kInteger:
      if ((node.flags & kBinary) != 0) {
        uint32_t value = 0;
        for (int32_t i = node.textSize - 1; i >= 0; --i) {
          value = (value << 8) | data_[node.textStart + i];
        }
        int64_t number = node.textSize == 4 ? int64_t{static_cast<int32_t>(value)} : int64_t{value};
        out += std::to_string(number);
      } else {
        AppendShown(out, TrimAsciiSpace(TextOf(node)), kShownItemBytes);
      }
      break;
    case NodeKind::kFloat:
      if ((node.flags & kBinary) != 0) {
        uint64_t bits = 0;
        for (int32_t i = 0; i < 8; ++i) {
          bits = (bits << 8) | data_[node.textStart + i];
        }
        double number;
        std::memcpy(&number, &bits, sizeof number);
        char text[32];
        std::snprintf(text, sizeof text, "%g", number);
        out += text;
      } else {
        AppendShown(out, TrimAsciiSpace(TextOf(node)), kShownItemBytes);
      }
      break;
    case NodeKind::kBytes:
      out += "b\"";
      out += kEllipsis;
      out += '"';
      break;
    case NodeKind::kTuple:
      out += node.count == 0 ? "()" : "(\xE2\x80\xA6)";
      break;
    case NodeKind::kList:
      out += node.count == 0 ? "[]" : "[\xE2\x80\xA6]";
      break;
    case NodeKind::kDict:
      out += childStart_[static_cast<size_t>(index)] == childStart_[static_cast<size_t>(index) + 1]
                 ? "{}"
                 : "{\xE2\x80\xA6}";
      break;
    case NodeKind::kSet:
      out += "{\xE2\x80\xA6}";
      break;
    case NodeKind::kGlobal:
      AppendShown(out, NameOf(node), kShownKeyBytes);
      break;
    case NodeKind::kObject:
      out += ClassLabel(index);
      out += "(\xE2\x80\xA6)";
      break;
    case NodeKind::kMark:
    case NodeKind::kOther:
      out += kEllipsis;
      break;
  }
}

// The items of a tuple, "·" at the string's place; a long tuple shows those around it.
void ContextWriter::AppendTupleItems(std::string& out, int32_t tuple, int32_t position) const {
  const Node& node = nodes_[static_cast<size_t>(tuple)];
  int32_t first = 0;
  int32_t last = node.count;
  if (node.count > kShownItems) {
    first = std::max(0, position - kShownItems / 2);
    last = std::min(node.count, first + kShownItems);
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
  if (last < node.count) {
    out += ", \xE2\x80\xA6";
  }
  out += ')';
}

std::string ContextWriter::UseContext(const Use& use) const {
  const Node& parent = nodes_[static_cast<size_t>(use.parent)];
  switch (use.role) {
    case Role::kItem:
      if (parent.kind == NodeKind::kTuple && parent.link >= 0) {
        std::string out;
        int32_t via = parentUse_[static_cast<size_t>(use.parent)];
        if (via != kNoNode && uses_[static_cast<size_t>(via)].role == Role::kArguments) {
          out = PathOf(uses_[static_cast<size_t>(via)].parent);  // Class(…, ·, …)
        } else {
          out = PathOf(use.parent);
          out += out.empty() ? "" : ": ";
        }
        AppendTupleItems(out, use.parent, use.position);
        return out;
      }
      break;
    case Role::kKey: {
      std::string out = PathOf(use.parent);
      if ((parent.flags & kStateDict) != 0) {
        return out + ": attribute name";
      }
      if ((parent.flags & kKeywordDict) != 0) {
        return out + ": keyword name";
      }
      return (out.empty() ? std::string("(top)") : out) + ": key";
    }
    case Role::kGlobalPart: {
      std::string out = "class ";
      AppendShown(out, TextOf(parent), kShownKeyBytes);
      out += '.';
      AppendShown(out, NameOf(parent), kShownKeyBytes);
      return out;
    }
    case Role::kPersistent:
      return "persistent id";
    default:
      break;
  }
  std::string step;
  AppendStep(step, use);
  return Joined(PathOf(use.parent), step);
}

bool ContextWriter::IsNameUse(const Use& use) const {
  const Node& parent = nodes_[static_cast<size_t>(use.parent)];
  return use.role == Role::kGlobalPart ||
         (use.role == Role::kKey && (parent.flags & (kStateDict | kKeywordDict)) != 0);
}

bool ContextWriter::IsKeyUse(const Use& use) const {
  return use.role == Role::kKey;
}

void FillStrings(const uint8_t* data, const Walker& walker, PickleReading& reading) {
  ContextWriter writer(data, walker);
  const std::vector<Node>& nodes = walker.Nodes();
  const std::vector<int32_t>& stringNodes = walker.StringNodes();
  reading.strings.resize(stringNodes.size());
  std::vector<uint8_t> nameUse(stringNodes.size(), 0);
  std::vector<uint8_t> keyUse(stringNodes.size(), 0);
  for (size_t i = 0; i < stringNodes.size(); ++i) {
    const Node& node = nodes[static_cast<size_t>(stringNodes[i])];
    reading.strings[i].start = node.textStart;
    reading.strings[i].end = node.textStart + node.textSize;
  }
  for (const Use& use : walker.Uses()) {
    int32_t string = nodes[static_cast<size_t>(use.child)].string;
    if (string < 0) {
      continue;
    }
    reading.strings[static_cast<size_t>(string)].contexts.push_back(writer.UseContext(use));
    nameUse[static_cast<size_t>(string)] |= writer.IsNameUse(use) ? 1 : 0;
    keyUse[static_cast<size_t>(string)] |= writer.IsKeyUse(use) ? 1 : 0;
  }
  int32_t rootString = nodes[static_cast<size_t>(walker.Root())].string;
  for (size_t i = 0; i < reading.strings.size(); ++i) {
    PickleString& string = reading.strings[i];
    if (static_cast<int32_t>(i) == rootString) {
      string.contexts.insert(string.contexts.begin(), "(top)");
    }
    if (string.contexts.empty()) {
      string.contexts.push_back("(unused)");
    }
    if (nameUse[i] != 0) {
      string.stringClass = StringClass::kName;
    } else if (keyUse[i] != 0) {
      string.stringClass = StringClass::kDictionaryKey;
    } else {
      string.stringClass =
          ClassifyStringText(std::string_view(reinterpret_cast<const char*>(data + string.start),
                                              static_cast<size_t>(string.end - string.start)));
    }
  }
}

}  // namespace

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

PickleReading ReadPickleStrings(const uint8_t* data, int32_t size) {
  PickleReading reading;
  Walker walker(data, size < 0 ? 0 : size);
  if (!walker.Walk()) {
    reading.failureOffset = walker.Failure().offset;
    reading.failureOpcode = walker.Failure().opcodeName;
    reading.failureReason = walker.Failure().reason;
    return reading;
  }
  reading.ok = true;
  reading.protocol = walker.Protocol();
  reading.otherStrings = walker.OtherStrings();
  reading.frames = std::move(walker.Frames());
  FillStrings(data, walker, reading);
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
