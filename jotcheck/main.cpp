// jotcheck: checks an edited text part (.txt) against its binary part (.bin) before jotpack packs
// them, and tells the translator, with the line, every mistake it finds. Changes nothing.
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "byte_buffer.h"
#include "check_command_line.h"
#include "check_text_part.h"
#include "console.h"
#include "failure.h"
#include "file_names.h"
#include "platform.h"
#include "script_parts.h"
#include "tool_run.h"
#include "version.h"

namespace {

// Taken only when the command line gives no name.
constexpr const char* kDefaultInput = "script.bin";

// The exit status, as cmp and grep give it.
constexpr int kNoError = 0;
constexpr int kErrorFound = 1;
// Covers an unknown option, missing parts, and a start with neither a name nor the default file.
// It differs from kErrorFound so that a calling script can tell a text part with mistakes from one
// that was never examined.
constexpr int kCouldNotCheck = 2;

void PrintUsage() {
  jot::PrintNoParametersUsage(
      "jotcheck " JOT_VERSION
      " - checks an edited text part against its binary part before packing",
      "jotcheck.exe <bin or txt script>");
}

void PrintHelp() {
  for (const char* line : {
           "Usage: jotcheck [OPTION]... [BINARY-PART-OR-TEXT-PART]",
           "Check an edited text part against its binary part before jotpack packs them.",
           "",
           "The name may be the .bin file, the .txt file or their common base, as for jotpack;",
           "without one, script.bin in the current directory is used. Nothing is changed.",
           "Each finding is one line, NAME:LINE: error: MESSAGE or NAME:LINE: warning: MESSAGE,",
           "followed by a summary line. A name that begins with '-' can follow '--'.",
           "",
           "      --help     display this help and exit",
           "      --version  output version information and exit",
           "",
           "Exit status is 0 if no error was found (warnings allowed), 1 if an error was found,",
           "2 if the parts could not be checked.",
       }) {
    jot::PrintLine(line);
  }
}

void PrintVersion() {
  jot::PrintLine("jotcheck (jottools) " JOT_VERSION);
}

// The failure's message when the parts and what the check makes of them do not fit in memory.
std::string OutOfMemoryWhileChecking(const std::string& binaryFile, const std::string& textFile) {
  return "Out of memory while checking \"" + jot::AbsolutePath(textFile) + "\" against \"" +
         jot::AbsolutePath(binaryFile) + "\"";
}

// Finds the two parts, reads both whole, has CheckTextPart examine them and only then prints, so
// that nothing of the report appears when reading or checking throws.
int CheckParts(const std::string& name) {
  const std::optional<jot::ScriptParts> parts = jot::FindScriptParts(name);
  if (!parts) {
    return kCouldNotCheck;
  }
  const std::string& binaryFile = parts->binary;
  const std::string& textFile = parts->text;
  // Declared outside the try block because the report needs it after the three buffers are gone.
  jot::CheckResult result;
  try {
    jot::ByteBuffer binary;
    jot::ByteBuffer textPart;
    jot::ByteBuffer textBuffer;
    jot::platform::ReadWholeFile(binaryFile, binary);
    jot::platform::ReadWholeFile(textFile, textPart);
    result = jot::CheckTextPart(binary, textPart, textBuffer);
  } catch (const jot::OutOfMemoryError&) {
    // The three buffers are already destroyed when this handler runs, so their memory is free
    // again for building the message.
    throw jot::OutOfMemoryError(OutOfMemoryWhileChecking(binaryFile, textFile));
  } catch (const std::bad_alloc&) {
    throw jot::OutOfMemoryError(OutOfMemoryWhileChecking(binaryFile, textFile));
  }
  // The note concerns the binary part as a whole and so names that file, while the findings and
  // the summary name the text file. It does not affect the status.
  const std::string note = jot::FormatPickleNote(binaryFile, result);
  if (!note.empty()) {
    jot::PrintLine(note);
  }
  for (const jot::Finding& finding : result.findings) {
    jot::PrintLine(jot::FormatFinding(textFile, finding));
  }
  jot::PrintLine(jot::FormatSummary(textFile, result));
  // Warnings do not count here: 0 errors and 5 warnings give 0, while a single error gives 1.
  return result.errors > 0 ? kErrorFound : kNoError;
}

int JotcheckMain(const std::vector<std::string>& arguments) {
  const jot::CheckCommandLine commandLine = jot::ParseCheckCommandLine(arguments);
  switch (commandLine.action) {
    case jot::CheckAction::kHelp:
      PrintHelp();
      return kNoError;
    case jot::CheckAction::kVersion:
      PrintVersion();
      return kNoError;
    case jot::CheckAction::kUnknownOption:
      // Standard output is flushed first, so that anything printed there earlier comes out before
      // the message on standard error.
      jot::FlushOutput();
      jot::platform::WriteStandardError(jot::UnknownOptionMessage(commandLine.unknownOption));
      return kCouldNotCheck;
    case jot::CheckAction::kCheck:
      break;
  }
  // Without a name, the default file decides: if it is found, the check runs on it; otherwise the
  // usage is shown with status 2, because nothing was checked.
  if (commandLine.name.empty() && !jot::FindFileIgnoringCase(kDefaultInput)) {
    PrintUsage();
    return kCouldNotCheck;
  }
  // The conditional yields a temporary string, which lives until CheckParts returns.
  return CheckParts(commandLine.name.empty() ? kDefaultInput : commandLine.name);
}

}  // namespace

int main(int argc, char** argv) {
  return jot::RunToolWithStatus(argc, argv, JotcheckMain, kCouldNotCheck);
}
