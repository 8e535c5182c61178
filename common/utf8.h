// UTF-8 validity, as PO files and their tools require it.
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

}  // namespace jot
