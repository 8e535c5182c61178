#include "script_input.h"

#include "file_names.h"
#include "input_error.h"
#include "script_codec.h"

namespace jot {

bool IsCompiledScriptName(const std::string& name) {
  std::string_view final = FinalComponent(name);
  auto endsWith = [&](std::string_view extension) {
    if (final.size() <= extension.size()) {
      return false;
    }
    std::string_view end = final.substr(final.size() - extension.size());
    for (size_t i = 0; i < end.size(); ++i) {
      char c = end[i];
      if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != extension[i]) {
        return false;
      }
    }
    return true;
  };
  // Compiled modules (".rpymc") are compiled scripts too.
  return endsWith(".rpyc") || endsWith(".rpymc");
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
