#include "script_input.h"

#include "file_names.h"
#include "input_error.h"
#include "script_codec.h"

namespace jot {

bool IsCompiledScriptName(const std::string& name) {
  std::string_view final = FinalComponent(name);
  if (final.size() < 5) {
    return false;
  }
  std::string extension(final.substr(final.size() - 5));
  for (char& c : extension) {
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return extension == ".rpyc";
}

// The binary part of SCRIPT: decompressed when it is a compiled script, else read as it is.
void LoadBinaryPart(const std::string& script, ByteBuffer& binary) {
  if (!IsCompiledScriptName(script)) {
    binary.LoadFromFile(script);
    return;
  }
  ByteBuffer compressed;
  compressed.LoadFromFile(script);
  DecompressCompiledScript(compressed, script, binary);
}

void DecompressCompiledScript(const ByteBuffer& compressed, const std::string& script,
                              ByteBuffer& binary) {
  try {
    DecompressScript(compressed, binary);
  } catch (const DecompressionError& error) {
    throw InputError(script, 0, std::string("not a compiled script (") + error.Message() + ")");
  }
}

}  // namespace jot
