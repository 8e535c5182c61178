// jotpo's command line: what the user asked for, read and checked before anything is opened.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "po_export.h"
#include "string_source.h"

namespace jotpo {

// Standard output (or input) where a file name is expected.
inline constexpr const char* kStandardStream = "-";

enum class Command { kNone, kExport, kImport, kPlaces, kHelp, kVersion };

struct CommandLine {
  Command command = Command::kNone;
  std::string output;  // empty: the default (export only)
  std::string textPart;
  bool perOccurrence = false;
  bool verbose = false;
  bool skipInvalid = false;        // import: leave out the entries whose markup holds an error
  jot::StringSelection selection;  // which real strings are listed (export) or changed (import)
  std::string sourceLanguage;      // export: the header's X-Source-Language
  jot::ReferenceForm references = jot::ReferenceForm::kFull;
  std::vector<std::string> operands;
  std::vector<std::string> excluded;  // a game folder: paths left out
  // A game folder only:
  int jobs = 0;  // scripts worked on at a time; 0: one per core
  bool keepGoing = false;
  bool allScripts = false;
};

// A mistake on the command line: reported with a hint at --help, exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The --help text.
extern const char* const kUsage;

// Reads the arguments after the program's name. Raises UsageError.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// True when the command's SCRIPT is a game folder.
bool NamesAFolder(const CommandLine& line);

// Refuses the options that belong to a folder given with a single script, and the other way
// round (UsageError).
void RefuseSingleScriptOptionsOnAFolder(const CommandLine& line);

// How many scripts a folder run works on at a time.
int Threads(const CommandLine& line);

// The detail a single script's pickle is walked for while it is inflated, when the command line
// allows a second thread; none with -j 1.
std::optional<jot::PickleDetail> WalkAhead(const CommandLine& line, jot::PickleDetail detail);

}  // namespace jotpo
