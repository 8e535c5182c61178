// The command line of jotcheck, read the GNU way: --help and --version (or any unambiguous start
// of them) wherever they stand before "--", every other word that begins with "-" an unknown
// option, "-" alone and everything after "--" names. Only the first name counts.
#pragma once

#include <string>
#include <vector>

namespace jot {

enum class CheckAction { kCheck, kHelp, kVersion, kUnknownOption };

struct CheckCommandLine {
  CheckAction action = CheckAction::kCheck;
  std::string name;           // the first name given; empty when there is none
  std::string unknownOption;  // with kUnknownOption: the word as given
};

CheckCommandLine ParseCheckCommandLine(const std::vector<std::string>& arguments);

// The two lines GNU tools print for an unknown option, each ended by CR LF.
std::string UnknownOptionMessage(const std::string& option);

}  // namespace jot
