// The string record inside a binary part: the type byte 0x58 ("X"), a 4-byte little-endian
// length L, then L bytes of UTF-8 text. The start offset S is the offset of the first text byte,
// just past the length field; the end offset E is S + L.
#pragma once

#include <cstdint>

namespace jot {

inline constexpr uint8_t kStringRecordType = 0x58;
inline constexpr int32_t kLengthFieldSize = 4;
// Type byte and length field: the bytes between a record's position and its start offset.
inline constexpr int32_t kStringRecordHeaderSize = 1 + kLengthFieldSize;
// Only lengths below this count as a string record (compared as unsigned 32-bit numbers).
inline constexpr uint32_t kRecordLengthLimit = 5000;

inline uint32_t ReadLittleEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
         (uint32_t{bytes[3]} << 24);
}

inline void WriteLittleEndian32(uint32_t value, uint8_t* bytes) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
  bytes[2] = static_cast<uint8_t>(value >> 16);
  bytes[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace jot
