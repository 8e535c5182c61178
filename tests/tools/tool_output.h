// What the test programs share: a whole file read into memory, and JSON strings written for the
// Python tests that read their lines.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace jot_test_tools {

// The text between double quotes, with the escapes JSON needs; control characters and DEL as
// \u escapes, every other byte as it is (the texts are UTF-8 or taken as bytes by the reader).
inline void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

// False, with a line on standard error, when the file cannot be read.
inline bool ReadFile(const char* name, std::string& content) {
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", name);
    return false;
  }
  content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace jot_test_tools
