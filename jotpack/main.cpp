// jotpack: splices an edited text part (.txt) into its binary part (.bin) and writes a new
// compressed script (.rpyc).
#include <optional>
#include <string>

#include "byte_buffer.h"
#include "console.h"
#include "failure.h"
#include "file_names.h"
#include "platform.h"
#include "script_codec.h"
#include "script_parts.h"
#include "splice_text_part.h"
#include "tool_run.h"
#include "version.h"

namespace {

constexpr const char* kDefaultInput = "script.bin";

void PrintUsage() {
  jot::PrintNoParametersUsage(
      "jotpack " JOT_VERSION
      " - packs an edited text part and its binary part into a compiled script",
      "jotpack.exe <bin or txt script>");
}

// Finds the parts, reads both whole, splices, compresses and writes, in that order. An exception
// from one step skips the rest, "Done!" included; missing parts end the run with a plain return.
void JotpackMain(const std::string& argument) {
  if (argument.empty() && !jot::FindFileIgnoringCase(kDefaultInput)) {
    PrintUsage();
    return;
  }
  // The name as given, not the paths found for the parts, also decides where the output goes.
  const std::string name = argument.empty() ? kDefaultInput : argument;
  const std::optional<jot::ScriptParts> parts = jot::FindScriptParts(name);
  if (!parts) {
    return;
  }
  jot::PrintLine("Processing file \"" + std::string(jot::FinalComponent(name)) + "\"...");
  {
    jot::ByteBuffer binary;
    jot::ByteBuffer textPart;
    jot::ByteBuffer textBuffer;
    jot::ByteBuffer newBinary;
    jot::ByteBuffer compressed;
    jot::platform::ReadWholeFile(parts->binary, binary);
    jot::platform::ReadWholeFile(parts->text, textPart);

    jot::SpliceTextPart(binary, textPart, textBuffer, newBinary);

    jot::PrintPartialLine("Pack...");
    jot::CompressScript(newBinary, compressed);
    jot::PrintLine("Ok!");

    // Written last, so that a failure in reading, splicing or compressing leaves an existing
    // output file as it was. Both script.txt and script.bin as the name give script.rpyc.
    jot::platform::WriteFileReplacing(jot::ReplaceExtension(name, ".rpyc"), compressed);
  }
  jot::PrintLine("Done!");
}

}  // namespace

int main(int argc, char** argv) {
  return jot::RunTool(argc, argv, JotpackMain);
}
