// The bytes the tests build their binary parts and text parts from: string records, their
// length fields and text records. They are written here once and on their own, without the code
// under test, so that a fault in the program's own writers cannot hide in the tests' inputs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace jot::testing {

// The byte order mark every text part begins with.
inline const std::string kBom = "\xEF\xBB\xBF";

// The lowest `size` bytes of `value`, least significant first.
inline std::string LittleEndian(uint64_t value, int size) {
  std::string bytes;
  for (int i = 0; i < size; ++i) {
    bytes += static_cast<char>(value >> (8 * i));
  }
  return bytes;
}

// A string record's length field: 4 bytes, little-endian.
inline std::string LengthField(uint32_t length) {
  return LittleEndian(length, 4);
}

// A string record: 0x58, the 4-byte little-endian length, the text. In a pickle this is the
// BINUNICODE opcode with its argument.
inline std::string StringRecord(std::string_view text) {
  return "X" + LengthField(static_cast<uint32_t>(text.size())) + std::string(text);
}

// A record header line "<start:end>" with its line end: CR LF as the unpacker writes it, or what
// an editor may have saved instead.
inline std::string Header(uint32_t start, uint32_t end, std::string_view lineEnd = "\r\n") {
  char header[32];
  std::snprintf(header, sizeof header, "<%08X:%08X>", start, end);
  return header + std::string(lineEnd);
}

// A text record under the header <start:end>: the text and the blank line that ends it, as the
// unpacker writes it or a translator leaves it (the offsets need not match the text).
inline std::string TextRecord(uint32_t start, uint32_t end, std::string_view text) {
  return Header(start, end) + std::string(text) + "\r\n\r\n";
}

// The text record the unpacker writes for a string whose text begins at `start`: the record
// ends where the text's bytes do.
inline std::string UnpackedRecord(uint32_t start, std::string_view text) {
  return TextRecord(start, start + static_cast<uint32_t>(text.size()), text);
}

}  // namespace jot::testing
