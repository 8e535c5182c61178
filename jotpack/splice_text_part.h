// Splicing the edited texts of a text part into the binary part.
#pragma once

#include "byte_buffer.h"

namespace jot {

// Builds the empty `newBinary` from `binary` (passed through once, forward, from offset 0) and
// the records of `textPart` (read from offset 0): each non-empty text replaces the bytes from its
// start offset to its end offset, and the 4 bytes before the start offset receive its length.
// An empty text, or one equal to its string without the string's trailing line breaks (an
// unedited one), leaves its string unchanged. Raises "Stream read error" for records out of
// order, overlapping or outside the binary part, and "Stream write error" when a non-empty text
// finds fewer than 4 bytes before it to hold its length.
void SpliceTextPart(ByteBuffer& binary, ByteBuffer& textPart, ByteBuffer& textBuffer,
                    ByteBuffer& newBinary);

}  // namespace jot
