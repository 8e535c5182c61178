/*
 * Loads a script's bytes and, for a compiled script, inflates them. LoadBinaryPart chooses by the
 * file's name alone, while the two decompressing functions take bytes that the caller has already
 * read. Failures to inflate pass through one wrapper that turns them into an InputError naming the
 * script.
 */
#include "script_input.h"

#include "ascii.h"
#include "file_names.h"
#include "input_error.h"
#include "platform.h"
#include "script_codec.h"

namespace jot {

bool IsCompiledScriptName(const std::string& name) {
  std::string_view final = FinalComponent(name);
  auto endsWith = [&](std::string_view extension) {
    // The name must be longer than the extension, so a file called just ".rpyc" does not count as
    // compiled.
    return final.size() > extension.size() &&
           EqualIgnoringAsciiCase(final.substr(final.size() - extension.size()), extension);
  };
  // Compiled modules (".rpymc") are compiled scripts too.
  return endsWith(".rpyc") || endsWith(".rpymc");
}

void LoadInputFile(const std::string& name, ByteBuffer& bytes) {
  NamingOnOutOfMemory(name, [&] {
    try {
      jot::platform::ReadWholeFile(name, bytes);
    } catch (const InputChangedError&) {
      throw InputError(name, 0,
                       "the file changed while it was read (its size or modification time "
                       "moved); run again once nothing writes to it");
    }
  });
}

void LoadBinaryPart(const std::string& script, ByteBuffer& binary) {
  if (!IsCompiledScriptName(script)) {
    LoadInputFile(script, binary);
    return;
  }
  ByteBuffer compressed;
  LoadInputFile(script, compressed);
  // No stream end is asked for here, so the caller does not learn of bytes that follow the zlib
  // stream.
  DecompressCompiledScript(compressed, script, binary);
}

namespace {

// Runs the inflate, its failures told as the script's.
template <typename Inflate>
auto NamingDecompressionFailures(const std::string& script, Inflate inflate) {
  // Whatever `inflate` returns is handed on, so the same wrapper serves a call that returns
  // nothing and one that returns a walk.
  return NamingOnOutOfMemory(script, [&] {
    try {
      return inflate();
    } catch (const TruncatedScriptError& cut) {
      // A cut-off stream is told apart from other bad data, so that the user sees that the file is
      // incomplete rather than of the wrong kind.
      throw InputError(script, 0, "cut off: " + TruncatedScriptError::Reason(cut.InputSize()));
    } catch (const DecompressionError& error) {
      throw InputError(script, 0, std::string("not a compiled script (") + error.Message() + ")");
    }
  });
}

}  // namespace

void DecompressCompiledScript(const ByteBuffer& compressed, const std::string& script,
                              ByteBuffer& binary, int32_t* streamEnd) {
  NamingDecompressionFailures(script, [&] { DecompressScript(compressed, binary, streamEnd); });
}

PickleWalkAhead DecompressWalkingAhead(const ByteBuffer& compressed, const std::string& script,
                                       ByteBuffer& binary, int32_t* streamEnd,
                                       PickleDetail detail) {
  return NamingDecompressionFailures(
      script, [&] { return InflateWalkingAhead(compressed, binary, streamEnd, detail); });
}

}  // namespace jot
