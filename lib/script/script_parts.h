// The binary part (.bin) and the text part (.txt) that belong together, as jotpack packs them
// and jotcheck checks them.
#pragma once

#include <optional>
#include <string>

namespace jot {

struct ScriptParts {
  std::string binary;
  std::string text;
};

// Finds both parts under `name` (the .bin file, the .txt file or their common base). The
// unpacker writes ".BIN" and ".TXT"; on a file system that tells case apart they are found all
// the same (see FindFileIgnoringCase). When one is missing, prints "Binary part "NAME" not
// found!" or "Text part "NAME" not found!" on standard output and gives nothing.
std::optional<ScriptParts> FindScriptParts(const std::string& name);

}  // namespace jot
