#include "utf8.h"

#include <cstdint>
#include <cstring>

namespace jot {

namespace {

bool IsContinuation(uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

// With `surrogates`, encoded surrogates (ED A0..BF ..) count as sequences, as Python's
// "surrogatepass" takes them.
template <bool surrogates>
size_t SequenceLength(std::string_view text, size_t at) {
  const uint8_t lead = static_cast<uint8_t>(text[at]);
  const size_t left = text.size() - at;
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[at + i]); };
  if (lead < 0x80) {
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    return left >= 2 && IsContinuation(byte(1)) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3 || !IsContinuation(byte(1)) || !IsContinuation(byte(2))) {
      return 0;
    }
    // E0 needs A0..BF (no overlong form); ED needs 80..9F (no surrogate).
    if ((lead == 0xE0 && byte(1) < 0xA0) || (!surrogates && lead == 0xED && byte(1) > 0x9F)) {
      return 0;
    }
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4 || !IsContinuation(byte(1)) || !IsContinuation(byte(2)) ||
        !IsContinuation(byte(3))) {
      return 0;
    }
    // F0 needs 90..BF (no overlong form); F4 needs 80..8F (nothing above U+10FFFF).
    if ((lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) > 0x8F)) {
      return 0;
    }
    return 4;
  }
  return 0;
}

template <bool surrogates>
size_t ValidPrefix(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    // Runs of ASCII are the common case; check them sixteen bytes at a time.
    while (at + 16 <= text.size()) {
      uint64_t words[2];
      std::memcpy(words, text.data() + at, sizeof words);
      if (((words[0] | words[1]) & 0x8080808080808080ull) != 0) {
        break;
      }
      at += 16;
    }
    while (at < text.size() && static_cast<uint8_t>(text[at]) < 0x80) {
      ++at;
    }
    if (at >= text.size()) {
      break;
    }
    size_t length = SequenceLength<surrogates>(text, at);
    if (length == 0) {
      return at;
    }
    at += length;
  }
  return text.size();
}

// The code point of the `length` bytes at `at`, which the caller found to be one character (a
// length of 0 or 1 takes the byte as it is); `at` moves past them.
char32_t TakeCharacter(std::string_view text, size_t& at, size_t length) {
  const uint8_t lead = static_cast<uint8_t>(text[at]);
  if (length <= 1) {
    ++at;
    return lead;
  }
  // The lead byte keeps 7 - length bits of the code point, each continuation byte 6.
  char32_t code = lead & (0x7Fu >> length);
  for (size_t k = 1; k < length; ++k) {
    code = (code << 6) | (static_cast<uint8_t>(text[at + k]) & 0x3Fu);
  }
  at += length;
  return code;
}

}  // namespace

size_t Utf8SequenceLength(std::string_view text, size_t at) {
  return SequenceLength<false>(text, at);
}

char32_t DecodeUtf8(std::string_view text, size_t& at) {
  return TakeCharacter(text, at, Utf8SequenceLength(text, at));
}

size_t CharacterLength(std::string_view text, size_t at) {
  size_t end = at + 1;
  while (end < text.size() && IsContinuation(static_cast<uint8_t>(text[end]))) {
    ++end;
  }
  return end - at;
}

size_t CharacterStart(std::string_view text, size_t at) {
  while (at > 0 && at < text.size() && IsContinuation(static_cast<uint8_t>(text[at]))) {
    --at;
  }
  return at;
}

std::string_view CutAtCharacter(std::string_view text, size_t limit) {
  if (text.size() <= limit) {
    return text;
  }
  return text.substr(0, CharacterStart(text, limit));
}

size_t ValidUtf8Prefix(std::string_view text) {
  return ValidPrefix<false>(text);
}

bool IsUtf8AllowingSurrogates(std::string_view text) {
  return ValidPrefix<true>(text) == text.size();
}

char32_t DecodeLooseUtf8(std::string_view text, size_t& at) {
  const uint8_t lead = static_cast<uint8_t>(text[at]);
  size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (length > text.size() - at) {
    length = 1;
  }
  for (size_t k = 1; k < length; ++k) {
    if (!IsContinuation(static_cast<uint8_t>(text[at + k]))) {
      length = 1;
    }
  }
  return TakeCharacter(text, at, length);
}

}  // namespace jot
