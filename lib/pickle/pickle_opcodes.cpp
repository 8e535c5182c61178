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

// What float() takes from bytes.
bool ReadsAsFloat(std::string_view s) {
  s = TrimAsciiSpace(s);
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    s.remove_prefix(1);
  }
  if (EqualIgnoringAsciiCase(s, "inf") || EqualIgnoringAsciiCase(s, "infinity") ||
      EqualIgnoringAsciiCase(s, "nan")) {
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
      int digit = i < s.size() ? HexDigitValue(static_cast<unsigned char>(s[i])) : -1;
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

// "00" and "01" are False and True, which equal the memo indices 0 and 1.
bool ReadMemoIndex(std::string_view line, int64_t* index) {
  if (line == "00" || line == "01") {
    *index = line[1] - '0';
    return true;
  }
  return ReadsAsInteger(line, index);
}

uint64_t ReadLittleEndian64(const uint8_t* bytes) {
  return uint64_t{ReadLittleEndian32(bytes)} | (uint64_t{ReadLittleEndian32(bytes + 4)} << 32);
}

// An 8-byte length field, which may not pass INT64_MAX.
const char* ReadLength8(const uint8_t* data, int32_t size, int32_t at, int64_t& length) {
  if (8 > size - at) {
    return "the data ends inside its length field";
  }
  const uint64_t value = ReadLittleEndian64(data + at);
  if (value > uint64_t{INT64_MAX}) {
    return "its length is beyond any size";
  }
  length = static_cast<int64_t>(value);
  return nullptr;
}

// A line that ends with a line feed, which it takes and leaves out.
bool ReadLine(const uint8_t* data, int32_t size, int32_t at, int32_t& start, int32_t& length) {
  const void* lineFeed = std::memchr(data + at, '\n', static_cast<size_t>(size - at));
  if (lineFeed == nullptr) {
    return false;
  }
  start = at;
  length = static_cast<int32_t>(static_cast<const uint8_t*>(lineFeed) - (data + at));
  return true;
}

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
  argument.end = argument.start + argument.size + 1;
  if (kind == ArgumentKind::kNameLinePair) {
    if (!ReadLine(data, size, argument.end, argument.secondStart, argument.secondSize)) {
      return kNoLineFeed;
    }
    argument.end = argument.secondStart + argument.secondSize + 1;
  }
  const char* fault = nullptr;
  if (check || kind == ArgumentKind::kMemoIndexLine) {
    fault = CheckLine(kind, TextAt(data, argument.start, argument.size),
                      TextAt(data, argument.secondStart, argument.secondSize), argument.number);
  }
  if (kind == ArgumentKind::kQuotedLine) {
    // The text without its quotes (a lone quote is both).
    argument.start += 1;
    argument.size = argument.size >= 2 ? argument.size - 2 : 0;
  }
  return fault;
}

}  // namespace

const char* ReadRareArgument(const uint8_t* data, int32_t size, int32_t at, ArgumentKind kind,
                             bool check, Argument& argument) {
  const ArgumentLayout& layout = kArgumentLayouts[static_cast<size_t>(kind)];
  if (layout.lines) {
    return ReadLines(data, size, at, kind, check, argument);
  }
  int64_t length = 0;
  if (const char* fault = ReadLength8(data, size, at, length)) {
    return fault;
  }
  if (kind == ArgumentKind::kUint8) {
    // FRAME's length, which counts the bytes of the frame, not of its argument.
    argument.size = 8;
    argument.number = length;
    argument.end = at + 8;
    return nullptr;
  }
  argument.start = at + 8;
  if (length > int64_t{size} - argument.start) {
    return layout.endsInside;
  }
  argument.size = static_cast<int32_t>(length);
  argument.end = argument.start + argument.size;
  if (check && layout.utf8 &&
      !IsUtf8AllowingSurrogates(TextAt(data, argument.start, argument.size))) {
    return "its text is not UTF-8";
  }
  return nullptr;
}

}  // namespace jot
