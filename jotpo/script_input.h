// Reading the script that jotpo works on.
#pragma once

#include <string>

#include "byte_buffer.h"

namespace jot {

// True when the name's final component ends in ".rpyc", in any case.
bool IsCompiledScriptName(const std::string& name);

// The content of a compiled script's zlib stream, the stream's bytes read from SCRIPT (which the
// failure names). Raises InputError when they do not decompress.
void DecompressCompiledScript(const ByteBuffer& compressed, const std::string& script,
                              ByteBuffer& binary);

// The binary part of SCRIPT: decompressed when it is a compiled script, else read as it is.
// Raises InputError when a compiled script does not decompress.
void LoadBinaryPart(const std::string& script, ByteBuffer& binary);

}  // namespace jot
