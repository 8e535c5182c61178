#include "check_command_line.h"

#include <string_view>

namespace jot {

namespace {

// True when `word` is "--" and a start of `option` of at least one letter; --help and --version
// share no first letter, so every start is unambiguous.
bool IsLongOption(std::string_view word, std::string_view option) {
  return word.size() > 2 && word.starts_with("--") && option.starts_with(word.substr(2));
}

}  // namespace

CheckCommandLine ParseCheckCommandLine(const std::vector<std::string>& arguments) {
  CheckCommandLine commandLine;
  bool optionsEnded = false;
  bool named = false;
  for (const std::string& word : arguments) {
    if (!optionsEnded && word == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && word.size() > 1 && word[0] == '-') {
      if (IsLongOption(word, "help")) {
        commandLine.action = CheckAction::kHelp;
      } else if (IsLongOption(word, "version")) {
        commandLine.action = CheckAction::kVersion;
      } else {
        commandLine.action = CheckAction::kUnknownOption;
        commandLine.unknownOption = word;
      }
      return commandLine;
    } else if (!named) {
      // Like jotpack, only the first name counts, and an empty one counts as none.
      commandLine.name = word;
      named = true;
    }
  }
  return commandLine;
}

std::string UnknownOptionMessage(const std::string& option) {
  std::string first = option.starts_with("--")
                          ? "jotcheck: unrecognized option '" + option + "'"
                          : "jotcheck: invalid option -- '" + option.substr(1, 1) + "'";
  return first + "\r\nTry 'jotcheck --help' for more information.\r\n";
}

}  // namespace jot
