/*
 * Reads and checks the argument that follows a pickle opcode. ReadArgument sorts the kinds into
 * none, fixed width, text lines and counted data, and hands each to its reader, which fills in
 * where the argument starts and ends. Faults travel back as pointers to constant messages, null
 * meaning success, so a caller can pass them on without owning them. The reading works on offsets
 * into the caller's data and copies nothing. Checks of the content run when asked for, while
 * checks against the end of the data always run.
 */
#include "pickle_opcodes.h"

#include <cstring>
#include <string_view>

#include "ascii.h"
#include "hex_digit.h"
#include "string_record.h"
#include "utf8.h"

namespace jot {

namespace {

// Checks of the arguments written as text (protocol 0), decided as Python's readers do.

// Digits with single underscores between them, from `at` on: how many bytes they take.
size_t DigitRun(std::string_view s, size_t at) {
  size_t i = at;
  if (i >= s.size() || !IsAsciiDigit(s[i])) {
    return 0;
  }
  ++i;
  while (i < s.size()) {
    if (IsAsciiDigit(s[i])) {
      // An underscore counts only with a digit right after it: "1_000" takes 5 bytes, while "1__0"
      // and "1_" take 1, which leaves a rest for the caller to refuse.
      ++i;
    } else if (s[i] == '_' && i + 1 < s.size() && IsAsciiDigit(s[i + 1])) {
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
  // The run must cover the whole text, so "12a" and "1_" fail here, and so does a sign with
  // nothing after it.
  if (s.empty() || DigitRun(s, 0) != s.size()) {
    return false;
  }
  // Without a place for the value only the form matters, and a number of any length passes.
  if (value == nullptr) {
    return true;
  }
  uint64_t magnitude = 0;
  for (char c : s) {
    if (c == '_') {
      continue;
    }
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so the product cannot wrap. INT64_MAX ends in 7: after the digits
    // 922337203685477580 a 7 is still taken and an 8 is refused.
    if (magnitude > (uint64_t{INT64_MAX} - digit) / 10) {
      return false;
    }
    magnitude = magnitude * 10 + digit;
  }
  *value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// What float() takes from bytes.
bool ReadsAsFloat(std::string_view s) {
  s = TrimAsciiSpace(s);
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    s.remove_prefix(1);
  }
  // The sign is already gone, so "-inf" and "+nan" pass as well.
  if (EqualIgnoringAsciiCase(s, "inf") || EqualIgnoringAsciiCase(s, "infinity") ||
      EqualIgnoringAsciiCase(s, "nan")) {
    return true;
  }
  size_t i = DigitRun(s, 0);
  bool digits = i > 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t fraction = DigitRun(s, i);
    // Digits on either side of the point are enough: "5." and ".5" pass, "." does not.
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
    // An exponent letter must bring digits, so "1e" and "1e+" are refused.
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
    // Steps from the backslash to the character it escapes; the loop's own step then moves past
    // the escape.
    if (++i == s.size()) {
      return false;  // a backslash at the end
    }
    char e = s[i];
    if (e >= '0' && e <= '7') {
      int value = e - '0';
      // Takes at most two more octal digits, three in all. Only the low byte of the value counts:
      // "\200" is 128 and refused, "\400" is 256, whose low byte is 0, and passes.
      for (int k = 0; k < 2 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7'; ++k) {
        value = value * 8 + (s[++i] - '0');
      }
      if ((value & 0xFF) >= 0x80) {
        return false;
      }
    } else if (e == 'x') {
      // Both digits must lie within the text. A first digit of 8 or more means a byte of 0x80 or
      // above, so "\x7f" passes and "\x80" fails.
      if (i + 2 >= s.size()) {
        return false;
      }
      int high = HexDigitValue(static_cast<unsigned char>(s[i + 1]));
      int low = HexDigitValue(static_cast<unsigned char>(s[i + 2]));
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
    // The whole run is counted first, because its parity decides: in an even run the backslashes
    // pair up and a following u is an ordinary letter.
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
      // Text that ends too early gives -1 just as a wrong character does, so both fail in the same
      // place.
      int digit = i < s.size() ? HexDigitValue(static_cast<unsigned char>(s[i])) : -1;
      if (digit < 0) {
        return false;
      }
      // Eight hexadecimal digits fill 32 bits exactly, so this cannot overflow. Four digits reach
      // FFFF at most, so the limit below only ever stops \U.
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    if (value > 0x10FFFF) {
      return false;
    }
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

// How a counted argument lays out its length field, and what its fault calls the bytes.
struct CountedLayout {
  int fieldBytes;
  bool signedLength;  // a 4-byte length that Python reads as signed
  // Returned as the fault when the length points past the end of the data.
  const char* endsInside;
};

CountedLayout CountedLayoutOf(ArgumentKind kind) {
  switch (kind) {
    case ArgumentKind::kString1:
    case ArgumentKind::kUnicodeString1:
      return {1, false, "the data ends inside its text"};
    case ArgumentKind::kString4:
      return {4, true, "the data ends inside its text"};
    case ArgumentKind::kUnicodeString4:
      return {4, false, "the data ends inside its text"};
    case ArgumentKind::kUnicodeString8:
      return {8, false, "the data ends inside its text"};
    case ArgumentKind::kBytes1:
      return {1, false, "the data ends inside its bytes"};
    case ArgumentKind::kBytes4:
      return {4, false, "the data ends inside its bytes"};
    case ArgumentKind::kBytes8:
      return {8, false, "the data ends inside its bytes"};
    case ArgumentKind::kLong1:
      return {1, false, "the data ends inside its number"};
    case ArgumentKind::kLong4:
      return {4, true, "the data ends inside its number"};
    // ReadArgument takes out all other kinds before it gets to the counted ones, so a new counted
    // kind needs a case of its own above; the zero width here does not describe a readable field.
    default:
      return {0, false, ""};
  }
}

// Zero also serves ReadArgument as the sign that a kind has no fixed width. The 8-byte unsigned
// kind is left to ReadLength, which checks its range.
int FixedBytesOf(ArgumentKind kind) {
  switch (kind) {
    case ArgumentKind::kUint1:
      return 1;
    case ArgumentKind::kUint2:
      return 2;
    case ArgumentKind::kInt4:
    case ArgumentKind::kUint4:
      return 4;
    case ArgumentKind::kFloat8:
      return 8;
    default:
      return 0;
  }
}

bool IsLineKind(ArgumentKind kind) {
  // Depends on the order of the enumeration: the line kinds must stand together between these two,
  // and a kind placed among them is read as a line.
  return kind >= ArgumentKind::kDecimalLine && kind <= ArgumentKind::kUnicodeLine;
}

uint64_t ReadLittleEndian64(const uint8_t* bytes) {
  return uint64_t{ReadLittleEndian32(bytes)} | (uint64_t{ReadLittleEndian32(bytes + 4)} << 32);
}

// A length field: 1, 4 or 8 bytes, little-endian; 4 bytes may be read as signed.
const char* ReadLength(const uint8_t* data, int32_t size, int32_t at, int fieldBytes,
                       bool signedLength, int64_t& length) {
  // Comparing with what is left, not adding to the offset, avoids overflow near the largest
  // int32_t. It needs an offset no greater than the size.
  if (fieldBytes > size - at) {
    return "the data ends inside its length field";
  }
  if (fieldBytes == 8) {
    const uint64_t value = ReadLittleEndian64(data + at);
    // Refused before the conversion, as the value would turn negative in a signed number.
    if (value > uint64_t{INT64_MAX}) {
      return "its length is beyond any size";
    }
    length = static_cast<int64_t>(value);
    return nullptr;
  }
  const uint32_t value = fieldBytes == 1 ? uint32_t{data[at]} : ReadLittleEndian32(data + at);
  // The same bytes FF FF FF FF are -1 when signed, a negative length, and 4294967295 when not,
  // which ReadCounted then finds to be longer than the data.
  length = signedLength ? int64_t{static_cast<int32_t>(value)} : int64_t{value};
  return length >= 0 ? nullptr : "its length is negative";
}

const char* ReadCounted(const uint8_t* data, int32_t size, int32_t at, ArgumentKind kind,
                        Argument& argument) {
  const CountedLayout layout = CountedLayoutOf(kind);
  int64_t length = 0;
  if (const char* fault =
          ReadLength(data, size, at, layout.fieldBytes, layout.signedLength, length)) {
    return fault;
  }
  argument.start = at + layout.fieldBytes;
  // Compared in 64 bits, before the length is narrowed; once it passes, the length fits in
  // int32_t. With 10 bytes of data and a 4-byte field at offset 1, the content starts at 5, so a
  // length of 5 fits and 6 is a fault.
  if (length > int64_t{size} - argument.start) {
    return layout.endsInside;
  }
  argument.size = static_cast<int32_t>(length);
  argument.end = argument.start + argument.size;
  return nullptr;
}

const char* ReadFixed(const uint8_t* data, int32_t size, int32_t at, ArgumentKind kind,
                      Argument& argument) {
  const int bytes = FixedBytesOf(kind);
  if (bytes > size - at) {
    return "the data ends inside its argument";
  }
  const uint8_t* p = data + at;
  argument.start = at;
  argument.size = bytes;
  // For an 8-byte float the number stays 0, and the value is to be had from the bytes at start.
  argument.number = bytes == 1   ? int64_t{p[0]}
                    : bytes == 2 ? int64_t{p[0] | (p[1] << 8)}
                    : bytes == 4 ? int64_t{ReadLittleEndian32(p)}
                                 : 0;
  argument.end = at + bytes;
  return nullptr;
}

// A line that ends with a line feed, which it takes and leaves out.
bool ReadLine(const uint8_t* data, int32_t size, int32_t at, int32_t& start, int32_t& length) {
  // At the very end of the data the search covers no bytes and finds nothing, which counts as a
  // missing line feed.
  const void* lineFeed = std::memchr(data + at, '\n', static_cast<size_t>(size - at));
  if (lineFeed == nullptr) {
    return false;
  }
  start = at;
  length = static_cast<int32_t>(static_cast<const uint8_t*>(lineFeed) - (data + at));
  return true;
}

// A view into the data, valid only as long as the data is.
std::string_view TextAt(const uint8_t* data, int32_t start, int32_t size) {
  return {reinterpret_cast<const char*>(data + start), static_cast<size_t>(size)};
}

// What Python's reader of the line's kind takes from it; null when it takes it.
const char* CheckLine(ArgumentKind kind, std::string_view line, std::string_view second,
                      int64_t& number) {
  switch (kind) {
    case ArgumentKind::kDecimalLine:
      return line == "00" || line == "01" || ReadsAsInteger(line, nullptr)
                 ? nullptr
                 : "its argument is not a whole number";
    case ArgumentKind::kLongLine:
      // One closing L, as Python 2 writes its long integers, is dropped before the check. A line
      // of only "L" becomes empty and is refused.
      if (!line.empty() && line.back() == 'L') {
        line.remove_suffix(1);
      }
      return ReadsAsInteger(line, nullptr) ? nullptr : "its argument is not a whole number";
    case ArgumentKind::kMemoIndexLine:
      return ReadMemoIndex(line, &number) ? nullptr
                                          : "its memo index is not a whole number of 64 bits";
    case ArgumentKind::kFloatLine:
      return ReadsAsFloat(line) ? nullptr : "its argument is not a number";
    case ArgumentKind::kQuotedLine:
      // A single quote character passes, being both first and last byte, and the text between is
      // then taken as empty.
      if (line.empty() || (line.front() != '"' && line.front() != '\'') ||
          line.back() != line.front()) {
        return "its text does not stand between matching quotes";
      }
      return EscapeDecodesToAscii(line.substr(1, line.size() >= 2 ? line.size() - 2 : 0))
                 ? nullptr
                 : "its text is not ASCII once unescaped";
    case ArgumentKind::kNameLine:
      return EscapeDecodesToAscii(line) ? nullptr : "its persistent id is not ASCII once unescaped";
    case ArgumentKind::kNameLinePair:
      return EscapeDecodesToAscii(line) && EscapeDecodesToAscii(second)
                 ? nullptr
                 : "its module or name is not ASCII once unescaped";
    case ArgumentKind::kUnicodeLine:
      return RawUnicodeEscapeDecodes(line) ? nullptr : "its text has a broken \\u or \\U escape";
    default:
      return nullptr;
  }
}

const char* ReadLines(const uint8_t* data, int32_t size, int32_t at, ArgumentKind kind, bool check,
                      Argument& argument) {
  constexpr const char* kNoLineFeed = "no line feed ends its argument";
  if (!ReadLine(data, size, at, argument.start, argument.size)) {
    return kNoLineFeed;
  }
  // The end lies one past the line feed, where the second line of a pair or the next opcode
  // begins.
  argument.end = argument.start + argument.size + 1;
  if (kind == ArgumentKind::kNameLinePair) {
    if (!ReadLine(data, size, argument.end, argument.secondStart, argument.secondSize)) {
      return kNoLineFeed;
    }
    argument.end = argument.secondStart + argument.secondSize + 1;
  }
  const char* fault = nullptr;
  // A memo index is parsed even when no check is wanted, because the parsing is what yields its
  // number. For the other kinds the content can wait.
  if (check || kind == ArgumentKind::kMemoIndexLine) {
    fault = CheckLine(kind, TextAt(data, argument.start, argument.size),
                      TextAt(data, argument.secondStart, argument.secondSize), argument.number);
  }
  // Done after the check, which has to see the quotes. A quoted abc at offset 10 has size 5 and
  // becomes start 11, size 3; the end was set before and still lies past the line feed.
  if (kind == ArgumentKind::kQuotedLine) {
    // The text without its quotes (a lone quote is both).
    argument.start += 1;
    argument.size = argument.size >= 2 ? argument.size - 2 : 0;
  }
  return fault;
}

bool IsUnicodeKind(ArgumentKind kind) {
  return kind == ArgumentKind::kUnicodeString1 || kind == ArgumentKind::kUnicodeString4 ||
         kind == ArgumentKind::kUnicodeString8;
}

}  // namespace

// Gives null on success or the message of the fault, after which the argument may be only partly
// filled. The offset must lie between 0 and the size, as the readers subtract it from the size.
const char* ReadArgument(const uint8_t* data, int32_t size, int32_t at, ArgumentKind kind,
                         bool check, Argument& argument) {
  // An opcode without an argument thus ends where its argument would start, and the caller can go
  // on from end in either case.
  argument.end = at;
  if (kind == ArgumentKind::kNone) {
    return nullptr;
  }
  if (FixedBytesOf(kind) > 0) {
    return ReadFixed(data, size, at, kind, argument);
  }
  if (kind == ArgumentKind::kUint8) {
    // Read as a length field for the sake of its bounds: fewer than 8 bytes left or a value above
    // INT64_MAX comes back as a fault.
    if (const char* fault = ReadLength(data, size, at, 8, false, argument.number)) {
      return fault;
    }
    argument.start = at;
    argument.size = 8;
    argument.end = at + 8;
    return nullptr;
  }
  if (IsLineKind(kind)) {
    return ReadLines(data, size, at, kind, check, argument);
  }
  if (const char* fault = ReadCounted(data, size, at, kind, argument)) {
    return fault;
  }
  // Only the Unicode kinds promise UTF-8; counted bytes, numbers and plain strings are taken as
  // they are, even when checking.
  if (check && IsUnicodeKind(kind) &&
      !IsUtf8AllowingSurrogates(TextAt(data, argument.start, argument.size))) {
    return "its text is not UTF-8";
  }
  return nullptr;
}

}  // namespace jot
