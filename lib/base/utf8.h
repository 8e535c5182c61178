// UTF-8: validity as PO files and their tools require it, decoding, and cutting a text without
// splitting a character. The one reading of UTF-8 for the programs: every other place calls it.
#pragma once

#include <cstddef>
#include <string_view>

namespace jot {

// The length of the longest prefix of `text` that is well-formed UTF-8: no overlong forms, no
// surrogates, nothing above U+10FFFF. Equals text.size() when the whole text is valid.
size_t ValidUtf8Prefix(std::string_view text);

inline bool IsValidUtf8(std::string_view text) {
  return ValidUtf8Prefix(text) == text.size();
}

// Whether `text` is UTF-8 as Python decodes it with "surrogatepass" (how pickle reads its
// strings): as IsValidUtf8, but encoded surrogates are taken.
bool IsUtf8AllowingSurrogates(std::string_view text);

// The length of the well-formed sequence that starts at `at` (at < text.size()), or 0 when none
// does.
size_t Utf8SequenceLength(std::string_view text, size_t at);

// The code point at `at` (at < text.size()), moving `at` past it. A byte that starts no
// well-formed sequence stands for itself, one byte long, as a terminal shows it as one
// replacement character.
char32_t DecodeUtf8(std::string_view text, size_t& at);

// The code point at `at` by the shape of the bytes alone, moving `at` past it: a lead byte and
// as many continuation bytes as it announces, overlong forms, surrogates and values beyond
// U+10FFFF decoded as they are; any other byte stands for itself. For patterns a user typed,
// whose odd bytes should still match themselves one by one.
char32_t DecodeLooseUtf8(std::string_view text, size_t& at);

// How a terminal or a glob steps over text that need not be valid: a character is its first byte
// and the continuation bytes (10xxxxxx) after it, well-formed or not. The length of the
// character at `at` (at < text.size()).
size_t CharacterLength(std::string_view text, size_t at);

// `at` moved back over continuation bytes to the first byte of the character it stands in;
// text.size() stays as it is.
size_t CharacterStart(std::string_view text, size_t at);

// The longest prefix of `text` of at most `limit` bytes that ends before a character, never in
// the middle of one: `limit` itself, or less by the continuation bytes that stand there.
std::string_view CutAtCharacter(std::string_view text, size_t limit);

}  // namespace jot
