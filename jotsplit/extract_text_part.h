// The scan of a binary part for string records, and the text part it writes.
#pragma once

#include "byte_buffer.h"

namespace jot {

// Appends to the empty `textPart` the byte order mark and one text record for each string record
// found in `binary`, scanning forward from offset 0. Only `binary`'s cursor moves.
void ExtractTextPart(ByteBuffer& binary, ByteBuffer& textPart);

}  // namespace jot
