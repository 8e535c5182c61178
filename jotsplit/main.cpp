// jotsplit: unpacks a compressed script into its binary part (.BIN) and its text part (.TXT).
#include <string>

#include "byte_buffer.h"
#include "console.h"
#include "extract_text_part.h"
#include "failure.h"
#include "file_names.h"
#include "platform.h"
#include "script_codec.h"
#include "tool_run.h"
#include "version.h"

namespace {

constexpr const char* kDefaultInput = "script.rpyc";

void PrintUsage() {
  jot::PrintNoParametersUsage("jotsplit " JOT_VERSION
                              " - splits a compiled script into its binary part and text part",
                              "jotsplit.exe <rpyc script>");
}

// An empty argument falls back to the default name, and the usage text appears only when that file
// is absent too. Both parts are built in memory before either is written.
void JotsplitMain(const std::string& argument) {
  if (argument.empty() && !jot::FileExists(kDefaultInput)) {
    PrintUsage();
    return;
  }
  const std::string input = argument.empty() ? kDefaultInput : argument;
  // A missing input is reported with a message and a plain return, not raised as a failure.
  if (!jot::FileExists(input)) {
    jot::PrintLine("File \"" + input + "\" not found!");
    return;
  }
  jot::PrintLine("Processing file \"" + std::string(jot::FinalComponent(input)) + "\"...");
  {
    // The inner block frees all three buffers before the closing message is printed.
    jot::ByteBuffer compressed;
    jot::ByteBuffer binary;
    jot::ByteBuffer textPart;
    jot::platform::ReadWholeFile(input, compressed);

    jot::PrintLine("Unpacking...");
    try {
      jot::DecompressScript(compressed, binary);
    } catch (const jot::TruncatedScriptError& cut) {
      // The report names the file, so that a cut-off copy is found among many.
      throw jot::TruncatedScriptError(jot::AbsolutePath(input), cut.InputSize());
    }
    binary.SetCursor(0);

    jot::PrintLine("Text extracting...");
    jot::ExtractTextPart(binary, textPart);

    // Reached only after unpacking and extraction have succeeded, so a failure in those steps
    // leaves existing outputs untouched. The two writes are separate: when the second fails, the
    // first has already been done.
    jot::platform::WriteFileReplacing(jot::ReplaceExtension(input, ".BIN"), binary);
    jot::platform::WriteFileReplacing(jot::ReplaceExtension(input, ".TXT"), textPart);
  }
  jot::PrintLine("Done!");
}

}  // namespace

int main(int argc, char** argv) {
  return jot::RunTool(argc, argv, JotsplitMain);
}
