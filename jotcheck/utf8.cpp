/*
 * Recognises a UTF-8 character by its lead byte, which sets the length and the range of the second
 * byte; later bytes need only be continuations. FirstInvalidUtf8 steps through a string by these
 * lengths and stops where the length is 0.
 */
#include "utf8.h"

#include <cstdint>

namespace jot {

namespace {

bool IsContinuation(uint8_t c) {
  return (c & 0xC0) == 0x80;
}

}  // namespace

size_t Utf8SequenceLength(std::string_view bytes) {
  if (bytes.empty()) {
    return 0;
  }
  const uint8_t lead = static_cast<uint8_t>(bytes[0]);
  if (lead < 0x80) {
    return 1;
  }
  size_t length = 0;
  // The range the second byte must lie in excludes overlong forms, surrogates and values above
  // U+10FFFF.
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  // 0xC0 and 0xC1 match no branch, since they could only begin overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    // ED 9F BF is U+D7FF, the last value before the surrogates.
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  // A character cut off by the end counts as none, and past this test bytes[1] is sure to exist.
  if (bytes.size() < length) {
    return 0;
  }
  const uint8_t second = static_cast<uint8_t>(bytes[1]);
  if (second < low || second > high) {
    return 0;
  }
  for (size_t i = 2; i < length; ++i) {
    if (!IsContinuation(static_cast<uint8_t>(bytes[i]))) {
      return 0;
    }
  }
  return length;
}

size_t FirstInvalidUtf8(std::string_view bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    // Runs of ASCII are the common case.
    if (static_cast<uint8_t>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    const size_t length = Utf8SequenceLength(bytes.substr(at));
    if (length == 0) {
      return at;
    }
    at += length;
  }
  return std::string_view::npos;
}

}  // namespace jot
