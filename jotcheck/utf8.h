// UTF-8 as the game reads it: the shortest form of each character, no surrogates, nothing above
// U+10FFFF.
#pragma once

#include <cstddef>
#include <string_view>

namespace jot {

// The number of bytes of the UTF-8 character that `bytes` begins with; 0 when it begins with
// none (or is empty).
size_t Utf8SequenceLength(std::string_view bytes);

// The offset of the first byte that is not part of a UTF-8 character; npos when there is none.
size_t FirstInvalidUtf8(std::string_view bytes);

}  // namespace jot
