/*
 * Looks for the binary part first and for the text part only once that is found, so a failed
 * search prints one message, with the name as the caller gave it.
 */
#include "script_parts.h"

#include "console.h"
#include "file_names.h"

namespace jot {

std::optional<ScriptParts> FindScriptParts(const std::string& name) {
  std::optional<std::string> binary = FindFileIgnoringCase(ReplaceExtension(name, ".bin"));
  if (!binary) {
    PrintLine("Binary part \"" + name + "\" not found!");
    return std::nullopt;
  }
  std::optional<std::string> text = FindFileIgnoringCase(ReplaceExtension(name, ".txt"));
  if (!text) {
    PrintLine("Text part \"" + name + "\" not found!");
    return std::nullopt;
  }
  return ScriptParts{std::move(*binary), std::move(*text)};
}

}  // namespace jot
