// jotpo: translates a compiled script with gettext PO files. `export` lists the script's strings
// as a PO template, `import` puts the translations of a PO file into a new compiled script,
// `places` shows what stands where; SCRIPT may be a whole game folder.
#include <string>
#include <vector>

#include "commands.h"
#include "options.h"
#include "platform.h"
#include "report.h"
#include "version.h"

namespace {

int JotpoMain(const std::vector<std::string>& arguments) {
  jotpo::CommandLine line;
  try {
    line = jotpo::ParseCommandLine(arguments);
    jotpo::RefuseSingleScriptOptionsOnAFolder(line);
  } catch (const jotpo::UsageError& error) {
    jotpo::Diagnose(error.what());
    jot::platform::WriteStandardError(std::string("Try 'jotpo --help' for more information.") +
                                      jot::platform::NativeLineEnd());
    return jotpo::kUsageError;
  }
  switch (line.command) {
    case jotpo::Command::kHelp:
      jotpo::WriteOut(jotpo::kUsage);
      return jotpo::kSuccess;
    case jotpo::Command::kVersion:
      jotpo::WriteOut("jotpo (jottools) " JOT_VERSION "\n");
      return jotpo::kSuccess;
    case jotpo::Command::kPlaces:
      return jotpo::ListPlaces(line);
    default:
      break;
  }
  if (jotpo::NamesAFolder(line)) {
    return jotpo::RunOnFolder(line);
  }
  if (line.command == jotpo::Command::kExport) {
    jotpo::Export(line);
    return jotpo::kSuccess;
  }
  return jotpo::Import(line);
}

}  // namespace

int main(int argc, char** argv) {
  return jotpo::RunReporting(argc, argv, JotpoMain);
}
