// Benchmark baseline, not product code (see opcode_loop_baseline.h).
#include "opcode_loop_baseline.h"

#include <array>
#include <cstring>

namespace jot::bench {
namespace {

// How an opcode's argument is laid out, which is all the loop needs to know to skip it.
enum Argument : uint8_t {
  kUnknown,     // no such opcode
  kNone,        // no argument
  kFixed1,      // 1 byte
  kFixed2,      // 2 bytes
  kFixed4,      // 4 bytes
  kFixed8,      // 8 bytes (BINFLOAT, FRAME)
  kCounted1,    // a 1-byte count, then that many bytes
  kCounted4,    // a 4-byte little-endian count, then that many bytes
  kCounted8,    // an 8-byte little-endian count, then that many bytes
  kLine,        // text up to and including a newline (protocol 0)
  kTwoLines,    // two such lines (GLOBAL, INST)
  kBinUnicode,  // kCounted4, and the bytes are a string the tools can rewrite
  kStop,
};

constexpr std::array<Argument, 256> MakeTable() {
  std::array<Argument, 256> table{};
  for (const char c : {'(', '0', '1', '2', 'N', 'R', 'b', 'd', '}', 'e', 'l', ']', 'a', 'o', 't',
                       ')', 's', 'u', 'Q'}) {
    table[static_cast<uint8_t>(c)] = kNone;
  }
  for (const unsigned c : {0x81u, 0x85u, 0x86u, 0x87u, 0x88u, 0x89u, 0x8Fu, 0x90u, 0x91u, 0x92u,
                           0x93u, 0x94u, 0x97u, 0x98u}) {
    table[c] = kNone;
  }
  table['K'] = kFixed1;     // BININT1
  table['h'] = kFixed1;     // BINGET
  table['q'] = kFixed1;     // BINPUT
  table[0x80] = kFixed1;    // PROTO
  table[0x82] = kFixed1;    // EXT1
  table['M'] = kFixed2;     // BININT2
  table[0x83] = kFixed2;    // EXT2
  table['J'] = kFixed4;     // BININT
  table['j'] = kFixed4;     // LONG_BINGET
  table['r'] = kFixed4;     // LONG_BINPUT
  table[0x84] = kFixed4;    // EXT4
  table['G'] = kFixed8;     // BINFLOAT
  table[0x95] = kFixed8;    // FRAME
  table['U'] = kCounted1;   // SHORT_BINSTRING
  table[0x8C] = kCounted1;  // SHORT_BINUNICODE
  table['C'] = kCounted1;   // SHORT_BINBYTES
  table[0x8A] = kCounted1;  // LONG1
  table['T'] = kCounted4;   // BINSTRING
  table['B'] = kCounted4;   // BINBYTES
  table[0x8B] = kCounted4;  // LONG4
  table[0x8D] = kCounted8;  // BINUNICODE8
  table[0x8E] = kCounted8;  // BINBYTES8
  table[0x96] = kCounted8;  // BYTEARRAY8
  for (const char c : {'I', 'L', 'F', 'S', 'V', 'P', 'g', 'p'}) {
    table[static_cast<uint8_t>(c)] = kLine;
  }
  table['c'] = kTwoLines;  // GLOBAL
  table['i'] = kTwoLines;  // INST
  table['X'] = kBinUnicode;
  table['.'] = kStop;
  return table;
}

constexpr std::array<Argument, 256> kArguments = MakeTable();

// The length of the opcode with its argument for the fixed-length kinds, 0 for the others: the
// next opcode's offset is one load and one addition away, the chain every step waits for.
constexpr std::array<uint8_t, 256> MakeFixedLengths() {
  constexpr std::array<uint8_t, kFixed8 + 1> lengths = {0, 1, 2, 3, 5, 9};
  std::array<uint8_t, 256> table{};
  for (size_t c = 0; c < 256; ++c) {
    table[c] = kArguments[c] <= kFixed8 ? lengths[kArguments[c]] : 0;
  }
  return table;
}

constexpr std::array<uint8_t, 256> kFixedLengths = MakeFixedLengths();

uint64_t LittleEndian(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    value = (value << 8) | p[i];
  }
  return value;
}

// UTF-8 as Python decodes it with "surrogatepass": overlong forms and values beyond U+10FFFF
// refused, encoded surrogates taken. Eight bytes at a time while they are ASCII.
bool IsUtf8(const uint8_t* p, size_t n) {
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
    const uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t more = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      low = c == 0xE0 ? 0xA0 : 0x80;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      low = c == 0xF0 ? 0x90 : 0x80;
      high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    if (n - i <= more || p[i + 1] < low || p[i + 1] > high) {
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

}  // namespace

BaselineWalk WalkOpcodesBaseline(const uint8_t* data, int32_t size, bool validateUtf8) {
  BaselineWalk walk;
  // An index rather than a pointer: a fixed-length argument cut short moves it past the end.
  const auto total = static_cast<size_t>(size);
  size_t at = 0;
  int64_t opcodes = 0;
  while (at < total) {
    ++opcodes;
    // Most opcodes have a fixed length: one predictable branch and an addition.
    const size_t fixed = kFixedLengths[data[at]];
    if (fixed != 0) {
      at += fixed;
      continue;
    }
    const Argument argument = kArguments[data[at]];
    ++at;
    const uint8_t* const p = data + at;
    const size_t left = total - at;
    size_t skip = 0;
    switch (argument) {
      case kCounted1:
        if (left < 1) {
          return walk;
        }
        skip = 1 + size_t{p[0]};
        break;
      case kCounted4:
      case kBinUnicode: {
        if (left < 4) {
          return walk;
        }
        const uint64_t count = LittleEndian(p, 4);
        if (count > left - 4) {
          return walk;
        }
        skip = 4 + static_cast<size_t>(count);
        if (argument == kBinUnicode) {
          if (validateUtf8 && !IsUtf8(p + 4, static_cast<size_t>(count))) {
            return walk;
          }
          const auto start = static_cast<int32_t>(p + 4 - data);
          walk.strings.push_back({start, start + static_cast<int32_t>(count)});
        }
        break;
      }
      case kCounted8: {
        if (left < 8) {
          return walk;
        }
        const uint64_t count = LittleEndian(p, 8);
        if (count > left - 8) {
          return walk;
        }
        skip = 8 + static_cast<size_t>(count);
        break;
      }
      case kLine:
      case kTwoLines: {
        const void* newline = std::memchr(p, '\n', left);
        if (newline == nullptr) {
          return walk;
        }
        skip = static_cast<size_t>(static_cast<const uint8_t*>(newline) - p) + 1;
        if (argument == kTwoLines) {
          const void* second = std::memchr(p + skip, '\n', left - skip);
          if (second == nullptr) {
            return walk;
          }
          skip = static_cast<size_t>(static_cast<const uint8_t*>(second) - p) + 1;
        }
        break;
      }
      case kUnknown:
        return walk;
      case kStop:
        walk.ok = true;
        walk.end = static_cast<int32_t>(at);
        walk.opcodes = opcodes;
        return walk;
      default:
        return walk;
    }
    at += skip;
  }
  // STOP is missing, or the last fixed-length argument runs past the end.
  return walk;
}

}  // namespace jot::bench
