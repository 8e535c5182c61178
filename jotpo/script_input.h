// Reading the script that jotpo works on.
#pragma once

#include <cstdint>
#include <string>

#include "byte_buffer.h"
#include "pickle_reader.h"

namespace jot {

// True when the name's final component ends in ".rpyc" or ".rpymc", in any case.
bool IsCompiledScriptName(const std::string& name);

// Reads a whole input file (a pipe or FIFO too). Raises InputError naming it when it changed
// while it was read, or when the memory runs out.
void LoadInputFile(const std::string& name, ByteBuffer& bytes);

// The content of a compiled script's zlib stream, the stream's bytes read from SCRIPT (which the
// failure names). Raises InputError when they do not decompress or are cut off, and when the
// memory runs out. `streamEnd`, when given, gets the offset just past the zlib stream.
void DecompressCompiledScript(const ByteBuffer& compressed, const std::string& script,
                              ByteBuffer& binary, int32_t* streamEnd = nullptr);
// The same, while a second thread walks the pickle as its bytes come, as a reading of `detail`
// needs (see InflateWalkingAhead): the walk, for that reading.
PickleWalkAhead DecompressWalkingAhead(const ByteBuffer& compressed, const std::string& script,
                                       ByteBuffer& binary, int32_t* streamEnd, PickleDetail detail);

// The binary part of SCRIPT: decompressed when it is a compiled script, else read as it is.
// Raises InputError naming it when a compiled script does not decompress or is cut off, as
// LoadInputFile does, and when the memory runs out.
void LoadBinaryPart(const std::string& script, ByteBuffer& binary);

}  // namespace jot
