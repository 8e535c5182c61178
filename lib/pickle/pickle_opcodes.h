// The opcodes of the pickle format (protocols 0 to 5), in one constant table modelled on the one
// Python's pickletools keeps: each opcode's name as pickletools prints it, the kind of argument
// that follows it in the data, what it does to the stack, and the protocol that brought it.
// Every walk over a pickle (the full reading and anything that reads a value again to show it)
// learns the layout of an opcode's argument here and nowhere else.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "string_record.h"
#include "utf8.h"

namespace jot {

// The argument kinds, named as pickletools names them (uint1, decimalnl_short, unicodestring4,
// ...). kMemoIndexLine is pickletools' decimalnl_short as GET and PUT read it: a memo index must
// fit in 64 bits, and its fault is told in other words.
enum class ArgumentKind : uint8_t {
  kNone,
  kUint1,
  kUint2,
  kInt4,
  kUint4,
  kUint8,  // FRAME's length: read as a length field, which may not pass INT64_MAX
  kFloat8,
  kDecimalLine,     // decimalnl_short: INT, where "00" and "01" are False and True
  kLongLine,        // decimalnl_long: LONG, digits and an optional trailing "L"
  kMemoIndexLine,   // decimalnl_short read as GET and PUT read it
  kFloatLine,       // floatnl
  kQuotedLine,      // stringnl: STRING's text between matching quotes, escaped
  kNameLine,        // stringnl_noescape: PERSID's id
  kNameLinePair,    // stringnl_noescape_pair: a module line and a name line
  kUnicodeLine,     // unicodestringnl: raw-unicode-escape
  kString1,         // a 1-byte length, then bytes taken as text (SHORT_BINSTRING)
  kString4,         // a signed 4-byte length, then bytes taken as text (BINSTRING)
  kBytes1,          // bytes1
  kBytes4,          // bytes4
  kBytes8,          // bytes8 and bytearray8
  kUnicodeString1,  // a 1-byte length, then UTF-8
  kUnicodeString4,  // a 4-byte length, then UTF-8 (BINUNICODE: a string record)
  kUnicodeString8,  // an 8-byte length, then UTF-8
  kLong1,           // a 1-byte length, then a little-endian two's complement number
  kLong4,           // a signed 4-byte length, then the number
};

// What an opcode does to the model of the stack: the walk dispatches on it. Opcodes of one
// effect differ only in their argument and in what `shape` or `items` say.
enum class StackEffect : uint8_t {
  kPushValue,         // pushes a value without parts: a number, None, a boolean, bytes, an id
  kPushString,        // pushes a string in a form that is no string record
  kPushRecord,        // pushes a BINUNICODE string, a string record
  kPushEmpty,         // pushes an empty `shape`
  kPushTuple,         // makes a tuple of the topmost `items` values
  kCollectToMark,     // makes a `shape` of the values above the topmost mark, which it pops
  kAddToMarked,       // adds the values above the topmost mark to the value below the mark
  kAppend,            // adds the top value to the list below it
  kSetItem,           // adds the top two values, a key and a value, to the dictionary below
  kMark,              // pushes a mark
  kPop,               // pops the top value, or the topmost mark when it is the top
  kPopMark,           // pops everything down to and with the topmost mark
  kDup,               // pushes the top value again
  kMemoGet,           // pushes a value stored in the memo
  kMemoPut,           // stores the top value in the memo under the argument's index
  kMemoize,           // stores the top value in the memo under the next index
  kGlobal,            // pushes a class reference named by the argument
  kStackGlobal,       // pops a module name and a class name, pushes the class reference
  kCall,              // pops a callable and its arguments, pushes the object it makes
  kCallWithKeywords,  // the same with keyword arguments on top
  kInstance,          // makes an object of the class named by the argument, from the mark
  kObject,            // makes an object of the class and arguments above the topmost mark
  kBuild,             // pops a state and gives it to the object below it
  kPersistentCall,    // pops a persistent id, pushes the object it stands for
  kKeepTop,           // takes the top value and leaves it (READONLY_BUFFER)
  kProto,             // names the protocol
  kFrame,             // begins a frame
  kStop,              // ends the pickle with the one value left
  kNotAnOpcode,       // the byte is no opcode
};

// What a container opcode makes or adds to.
enum class Shape : uint8_t { kNone, kList, kDict, kSet, kTuple };

// How an argument of each kind lies in the data.
struct ArgumentLayout {
  uint8_t fixedBytes = 0;       // a number of this many bytes, or 0
  uint8_t lengthBytes = 0;      // a little-endian length field before the bytes it counts, or 0
  bool signedLength = false;    // a 4-byte length that Python reads as signed
  bool utf8 = false;            // the counted bytes must be UTF-8 (surrogates taken)
  bool lines = false;           // a line (two for kNameLinePair), each ended by a line feed
  const char* endsInside = "";  // the fault where the counted bytes pass the end of the data
};

inline constexpr int kArgumentKinds = static_cast<int>(ArgumentKind::kLong4) + 1;

namespace detail {

constexpr ArgumentLayout Fixed(uint8_t bytes) {
  return {bytes, 0, false, false, false, ""};
}
constexpr ArgumentLayout Counted(uint8_t lengthBytes, bool signedLength, bool utf8,
                                 const char* endsInside) {
  return {0, lengthBytes, signedLength, utf8, false, endsInside};
}
constexpr ArgumentLayout Lines() {
  return {0, 0, false, false, true, ""};
}

inline constexpr const char* kEndsInText = "the data ends inside its text";
inline constexpr const char* kEndsInBytes = "the data ends inside its bytes";
inline constexpr const char* kEndsInNumber = "the data ends inside its number";

}  // namespace detail

// By ArgumentKind.
inline constexpr std::array<ArgumentLayout, kArgumentKinds> kArgumentLayouts = {
    ArgumentLayout{},                                         // kNone
    detail::Fixed(1),                                         // kUint1
    detail::Fixed(2),                                         // kUint2
    detail::Fixed(4),                                         // kInt4
    detail::Fixed(4),                                         // kUint4
    detail::Counted(8, false, false, ""),                     // kUint8: a length alone
    detail::Fixed(8),                                         // kFloat8
    detail::Lines(),                                          // kDecimalLine
    detail::Lines(),                                          // kLongLine
    detail::Lines(),                                          // kMemoIndexLine
    detail::Lines(),                                          // kFloatLine
    detail::Lines(),                                          // kQuotedLine
    detail::Lines(),                                          // kNameLine
    detail::Lines(),                                          // kNameLinePair
    detail::Lines(),                                          // kUnicodeLine
    detail::Counted(1, false, false, detail::kEndsInText),    // kString1
    detail::Counted(4, true, false, detail::kEndsInText),     // kString4
    detail::Counted(1, false, false, detail::kEndsInBytes),   // kBytes1
    detail::Counted(4, false, false, detail::kEndsInBytes),   // kBytes4
    detail::Counted(8, false, false, detail::kEndsInBytes),   // kBytes8
    detail::Counted(1, false, true, detail::kEndsInText),     // kUnicodeString1
    detail::Counted(4, false, true, detail::kEndsInText),     // kUnicodeString4
    detail::Counted(8, false, true, detail::kEndsInText),     // kUnicodeString8
    detail::Counted(1, false, false, detail::kEndsInNumber),  // kLong1
    detail::Counted(4, true, false, detail::kEndsInNumber),   // kLong4
};

// How ReadArgument takes an argument, by the shape of its layout: the walks dispatch on it.
enum class ArgumentForm : uint8_t {
  kNone,
  kFixed1,
  kFixed2,
  kFixed4,
  kFixed8,
  kCounted1,        // a 1-byte length, then the bytes it counts
  kCounted4,        // a 4-byte length, then the bytes it counts
  kSignedCounted4,  // the same, the length read as signed
  kRare,            // lines and 8-byte lengths: out of line
};

constexpr ArgumentForm FormOf(const ArgumentLayout& layout, ArgumentKind kind) {
  if (kind == ArgumentKind::kNone) {
    return ArgumentForm::kNone;
  }
  switch (layout.fixedBytes) {
    case 1:
      return ArgumentForm::kFixed1;
    case 2:
      return ArgumentForm::kFixed2;
    case 4:
      return ArgumentForm::kFixed4;
    case 8:
      return ArgumentForm::kFixed8;
    default:
      break;
  }
  if (layout.lengthBytes == 1) {
    return ArgumentForm::kCounted1;
  }
  if (layout.lengthBytes == 4) {
    return layout.signedLength ? ArgumentForm::kSignedCounted4 : ArgumentForm::kCounted4;
  }
  return ArgumentForm::kRare;
}

struct OpcodeInfo {
  const char* name = nullptr;  // null: the byte is no opcode
  ArgumentKind argument = ArgumentKind::kNone;
  StackEffect effect = StackEffect::kNotAnOpcode;
  Shape shape = Shape::kNone;
  uint8_t items = 0;     // kPushTuple: how many values it takes
  uint8_t protocol = 0;  // the lowest protocol that has it
  // Of the argument's layout (kArgumentLayouts), so that the walk reads one row.
  ArgumentForm form = ArgumentForm::kNone;
  bool utf8 = false;
};

namespace opcode {
// The bytes the readers name directly.
inline constexpr uint8_t kMark = '(';
inline constexpr uint8_t kStop = '.';
inline constexpr uint8_t kNone = 'N';
inline constexpr uint8_t kNewTrue = 0x88;
inline constexpr uint8_t kNewFalse = 0x89;
inline constexpr uint8_t kBinInt = 'J';
inline constexpr uint8_t kBinInt1 = 'K';
inline constexpr uint8_t kBinInt2 = 'M';
inline constexpr uint8_t kInt = 'I';
inline constexpr uint8_t kLong = 'L';
inline constexpr uint8_t kFloat = 'F';
inline constexpr uint8_t kBinFloat = 'G';
inline constexpr uint8_t kBinUnicode = 'X';
inline constexpr uint8_t kFrame = 0x95;
}  // namespace opcode

namespace detail {

struct OpcodeRow {
  uint8_t code;
  OpcodeInfo info;
};

using A = ArgumentKind;
using E = StackEffect;
using S = Shape;

// In the order of pickletools' table.
inline constexpr OpcodeRow kOpcodeRows[] = {
    {'I', {"INT", A::kDecimalLine, E::kPushValue, S::kNone, 0, 0}},
    {'J', {"BININT", A::kInt4, E::kPushValue, S::kNone, 0, 1}},
    {'K', {"BININT1", A::kUint1, E::kPushValue, S::kNone, 0, 1}},
    {'M', {"BININT2", A::kUint2, E::kPushValue, S::kNone, 0, 1}},
    {'L', {"LONG", A::kLongLine, E::kPushValue, S::kNone, 0, 0}},
    {0x8A, {"LONG1", A::kLong1, E::kPushValue, S::kNone, 0, 2}},
    {0x8B, {"LONG4", A::kLong4, E::kPushValue, S::kNone, 0, 2}},
    {'S', {"STRING", A::kQuotedLine, E::kPushString, S::kNone, 0, 0}},
    {'T', {"BINSTRING", A::kString4, E::kPushString, S::kNone, 0, 1}},
    {'U', {"SHORT_BINSTRING", A::kString1, E::kPushString, S::kNone, 0, 1}},
    {'B', {"BINBYTES", A::kBytes4, E::kPushValue, S::kNone, 0, 3}},
    {'C', {"SHORT_BINBYTES", A::kBytes1, E::kPushValue, S::kNone, 0, 3}},
    {0x8E, {"BINBYTES8", A::kBytes8, E::kPushValue, S::kNone, 0, 4}},
    {0x96, {"BYTEARRAY8", A::kBytes8, E::kPushValue, S::kNone, 0, 5}},
    {0x97, {"NEXT_BUFFER", A::kNone, E::kPushValue, S::kNone, 0, 5}},
    {0x98, {"READONLY_BUFFER", A::kNone, E::kKeepTop, S::kNone, 0, 5}},
    {'N', {"NONE", A::kNone, E::kPushValue, S::kNone, 0, 0}},
    {0x88, {"NEWTRUE", A::kNone, E::kPushValue, S::kNone, 0, 2}},
    {0x89, {"NEWFALSE", A::kNone, E::kPushValue, S::kNone, 0, 2}},
    {'V', {"UNICODE", A::kUnicodeLine, E::kPushString, S::kNone, 0, 0}},
    {0x8C, {"SHORT_BINUNICODE", A::kUnicodeString1, E::kPushString, S::kNone, 0, 4}},
    {'X', {"BINUNICODE", A::kUnicodeString4, E::kPushRecord, S::kNone, 0, 1}},
    {0x8D, {"BINUNICODE8", A::kUnicodeString8, E::kPushString, S::kNone, 0, 4}},
    {'F', {"FLOAT", A::kFloatLine, E::kPushValue, S::kNone, 0, 0}},
    {'G', {"BINFLOAT", A::kFloat8, E::kPushValue, S::kNone, 0, 1}},
    {']', {"EMPTY_LIST", A::kNone, E::kPushEmpty, S::kList, 0, 1}},
    {'a', {"APPEND", A::kNone, E::kAppend, S::kList, 0, 0}},
    {'e', {"APPENDS", A::kNone, E::kAddToMarked, S::kList, 0, 1}},
    {'l', {"LIST", A::kNone, E::kCollectToMark, S::kList, 0, 0}},
    {')', {"EMPTY_TUPLE", A::kNone, E::kPushTuple, S::kTuple, 0, 1}},
    {'t', {"TUPLE", A::kNone, E::kCollectToMark, S::kTuple, 0, 0}},
    {0x85, {"TUPLE1", A::kNone, E::kPushTuple, S::kTuple, 1, 2}},
    {0x86, {"TUPLE2", A::kNone, E::kPushTuple, S::kTuple, 2, 2}},
    {0x87, {"TUPLE3", A::kNone, E::kPushTuple, S::kTuple, 3, 2}},
    {'}', {"EMPTY_DICT", A::kNone, E::kPushEmpty, S::kDict, 0, 1}},
    {'d', {"DICT", A::kNone, E::kCollectToMark, S::kDict, 0, 0}},
    {'s', {"SETITEM", A::kNone, E::kSetItem, S::kDict, 0, 0}},
    {'u', {"SETITEMS", A::kNone, E::kAddToMarked, S::kDict, 0, 1}},
    {0x8F, {"EMPTY_SET", A::kNone, E::kPushEmpty, S::kSet, 0, 4}},
    {0x90, {"ADDITEMS", A::kNone, E::kAddToMarked, S::kSet, 0, 4}},
    {0x91, {"FROZENSET", A::kNone, E::kCollectToMark, S::kSet, 0, 4}},
    {'0', {"POP", A::kNone, E::kPop, S::kNone, 0, 0}},
    {'2', {"DUP", A::kNone, E::kDup, S::kNone, 0, 0}},
    {'(', {"MARK", A::kNone, E::kMark, S::kNone, 0, 0}},
    {'1', {"POP_MARK", A::kNone, E::kPopMark, S::kNone, 0, 1}},
    {'g', {"GET", A::kMemoIndexLine, E::kMemoGet, S::kNone, 0, 0}},
    {'h', {"BINGET", A::kUint1, E::kMemoGet, S::kNone, 0, 1}},
    {'j', {"LONG_BINGET", A::kUint4, E::kMemoGet, S::kNone, 0, 1}},
    {'p', {"PUT", A::kMemoIndexLine, E::kMemoPut, S::kNone, 0, 0}},
    {'q', {"BINPUT", A::kUint1, E::kMemoPut, S::kNone, 0, 1}},
    {'r', {"LONG_BINPUT", A::kUint4, E::kMemoPut, S::kNone, 0, 1}},
    {0x94, {"MEMOIZE", A::kNone, E::kMemoize, S::kNone, 0, 4}},
    {0x82, {"EXT1", A::kUint1, E::kPushValue, S::kNone, 0, 2}},
    {0x83, {"EXT2", A::kUint2, E::kPushValue, S::kNone, 0, 2}},
    {0x84, {"EXT4", A::kInt4, E::kPushValue, S::kNone, 0, 2}},
    {'c', {"GLOBAL", A::kNameLinePair, E::kGlobal, S::kNone, 0, 0}},
    {0x93, {"STACK_GLOBAL", A::kNone, E::kStackGlobal, S::kNone, 0, 4}},
    {'R', {"REDUCE", A::kNone, E::kCall, S::kNone, 0, 0}},
    {'b', {"BUILD", A::kNone, E::kBuild, S::kNone, 0, 0}},
    {'i', {"INST", A::kNameLinePair, E::kInstance, S::kNone, 0, 0}},
    {'o', {"OBJ", A::kNone, E::kObject, S::kNone, 0, 1}},
    {0x81, {"NEWOBJ", A::kNone, E::kCall, S::kNone, 0, 2}},
    {0x92, {"NEWOBJ_EX", A::kNone, E::kCallWithKeywords, S::kNone, 0, 4}},
    {0x80, {"PROTO", A::kUint1, E::kProto, S::kNone, 0, 2}},
    {'.', {"STOP", A::kNone, E::kStop, S::kNone, 0, 0}},
    {0x95, {"FRAME", A::kUint8, E::kFrame, S::kNone, 0, 4}},
    {'P', {"PERSID", A::kNameLine, E::kPushValue, S::kNone, 0, 0}},
    {'Q', {"BINPERSID", A::kNone, E::kPersistentCall, S::kNone, 0, 1}},
};

constexpr std::array<OpcodeInfo, 256> OpcodesByByte() {
  std::array<OpcodeInfo, 256> table{};
  for (const OpcodeRow& row : kOpcodeRows) {
    OpcodeInfo& info = table[row.code];
    info = row.info;
    const ArgumentLayout& layout = kArgumentLayouts[static_cast<size_t>(info.argument)];
    info.form = FormOf(layout, info.argument);
    info.utf8 = layout.utf8;
  }
  return table;
}

}  // namespace detail

// Every byte's opcode; the name is null for a byte that is none.
inline constexpr std::array<OpcodeInfo, 256> kOpcodes = detail::OpcodesByByte();

// Calls `step.template operator()<code>()` for the byte `code`, a constant there: a walk that
// reads its opcode's row from kOpcodes[code] inside gets the row's argument form and stack
// effect folded into straight code, one jump on the byte away. Every byte has its case.
#define JOT_OPCODE_CASE(n) \
  case (n):                \
    return step.template operator()<(n)>();
#define JOT_OPCODE_CASES4(n) \
  JOT_OPCODE_CASE(n) JOT_OPCODE_CASE((n) + 1) JOT_OPCODE_CASE((n) + 2) JOT_OPCODE_CASE((n) + 3)
#define JOT_OPCODE_CASES16(n) \
  JOT_OPCODE_CASES4(n)        \
  JOT_OPCODE_CASES4((n) + 4) JOT_OPCODE_CASES4((n) + 8) JOT_OPCODE_CASES4((n) + 12)
#define JOT_OPCODE_CASES64(n) \
  JOT_OPCODE_CASES16(n)       \
  JOT_OPCODE_CASES16((n) + 16) JOT_OPCODE_CASES16((n) + 32) JOT_OPCODE_CASES16((n) + 48)

template <typename Step>
[[gnu::always_inline]] inline auto DispatchOnOpcode(uint8_t code, Step&& step) {
  switch (code) {
    JOT_OPCODE_CASES64(0)
    JOT_OPCODE_CASES64(64)
    JOT_OPCODE_CASES64(128)
    JOT_OPCODE_CASES64(192)
  }
  __builtin_unreachable();
}

#undef JOT_OPCODE_CASES64
#undef JOT_OPCODE_CASES16
#undef JOT_OPCODE_CASES4
#undef JOT_OPCODE_CASE

// An opcode's argument as it lies in the data. Offsets count from the start of the data.
struct Argument {
  // The bytes it holds: the text or bytes of a counted argument (without its length field), a
  // line without its line feed (STRING's without its quotes), GLOBAL's and INST's module line.
  int32_t start = 0;
  int32_t size = 0;
  // GLOBAL's and INST's name line.
  int32_t secondStart = 0;
  int32_t secondSize = 0;
  // The number a fixed-size argument holds, a memo index, or FRAME's length.
  int64_t number = 0;
  int32_t end = 0;  // just past the argument: where the next opcode begins
};

// The arguments of lines and of 8-byte lengths, out of line: ReadArgument's rare cases.
const char* ReadRareArgument(const uint8_t* data, int32_t size, int32_t at, ArgumentKind kind,
                             bool check, Argument& argument);

// The bytes a length counts, from `start` on: they must all be there.
inline const char* TakeCounted(const uint8_t* data, int32_t size, int32_t start, int64_t length,
                               const OpcodeInfo& info, bool check, Argument& argument) {
  argument.start = start;
  if (length > int64_t{size} - start) {
    return kArgumentLayouts[static_cast<size_t>(info.argument)].endsInside;
  }
  argument.size = static_cast<int32_t>(length);
  argument.end = start + argument.size;
  if (check && info.utf8 &&
      !IsUtf8AllowingSurrogates(
          {reinterpret_cast<const char*>(data + start), static_cast<size_t>(argument.size)})) {
    return "its text is not UTF-8";
  }
  return nullptr;
}

// Reads the argument of the opcode given that begins at `at` in the `size` bytes at `data`.
// With `check`, also what Python's readers require of its content (UTF-8, escapes, digits),
// for the walk that decides whether the data is a pickle; without, it takes the layout alone,
// for a reading of an argument that walk has accepted. Null when it reads well, else why not,
// in words ("the data ends inside its text"). Inline: the walks call it for every opcode.
inline const char* ReadArgument(const uint8_t* data, int32_t size, int32_t at,
                                const OpcodeInfo& info, bool check, Argument& argument) {
  constexpr const char* kEndsInArgument = "the data ends inside its argument";
  constexpr const char* kEndsInLength = "the data ends inside its length field";
  const uint8_t* p = data + at;
  const int32_t left = size - at;
  argument.start = at;
  switch (info.form) {
    case ArgumentForm::kNone:
      argument.end = at;
      return nullptr;
    case ArgumentForm::kFixed1:
      if (left < 1) {
        return kEndsInArgument;
      }
      argument.number = p[0];
      argument.size = 1;
      argument.end = at + 1;
      return nullptr;
    case ArgumentForm::kFixed2:
      if (left < 2) {
        return kEndsInArgument;
      }
      argument.number = p[0] | (p[1] << 8);
      argument.size = 2;
      argument.end = at + 2;
      return nullptr;
    case ArgumentForm::kFixed4:
      if (left < 4) {
        return kEndsInArgument;
      }
      argument.number = ReadLittleEndian32(p);
      argument.size = 4;
      argument.end = at + 4;
      return nullptr;
    case ArgumentForm::kFixed8:
      if (left < 8) {
        return kEndsInArgument;
      }
      argument.size = 8;
      argument.end = at + 8;
      return nullptr;
    case ArgumentForm::kCounted1:
      return left < 1 ? kEndsInLength
                      : TakeCounted(data, size, at + 1, p[0], info, check, argument);
    case ArgumentForm::kCounted4:
      return left < 4
                 ? kEndsInLength
                 : TakeCounted(data, size, at + 4, ReadLittleEndian32(p), info, check, argument);
    case ArgumentForm::kSignedCounted4: {
      if (left < 4) {
        return kEndsInLength;
      }
      const int64_t length = static_cast<int32_t>(ReadLittleEndian32(p));
      return length < 0 ? "its length is negative"
                        : TakeCounted(data, size, at + 4, length, info, check, argument);
    }
    case ArgumentForm::kRare:
      break;
  }
  return ReadRareArgument(data, size, at, info.argument, check, argument);
}

// The argument of the opcode at `at`, which a walk has accepted.
inline Argument ArgumentOfOpcodeAt(const uint8_t* data, int32_t size, int32_t at) {
  Argument argument;
  ReadArgument(data, size, at + 1, kOpcodes[data[at]], false, argument);
  return argument;
}

// Whether an opcode pushes a string, of any form.
constexpr bool PushesString(uint8_t code) {
  return kOpcodes[code].effect == StackEffect::kPushString ||
         kOpcodes[code].effect == StackEffect::kPushRecord;
}

}  // namespace jot
