// File-name helpers. A name is used as given; its directory part ends at the last backslash,
// forward slash or colon.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace jot {

// What follows the last backslash, forward slash or colon (the whole name without any).
std::string_view FinalComponent(std::string_view name);

// Replaces everything from the last dot of the final component on by `extension`, exactly as
// written; appends `extension` when the final component holds no dot.
std::string ReplaceExtension(std::string_view name, std::string_view extension);

// True when the name names a file that is not a directory.
bool FileExists(const std::string& name);

// The name resolved against the current directory, for messages.
std::string AbsolutePath(const std::string& name);

// "Cannot open file \"%s\". %s" and "Cannot create file \"%s\". %s": the name is resolved to an
// absolute path, the system text is cleaned of trailing blanks, line breaks and full stops.
[[noreturn]] void RaiseCannotOpen(const std::string& name, const std::string& systemText);
[[noreturn]] void RaiseCannotCreate(const std::string& name, const std::string& systemText);

// Finds the file under `name` as written; when there is none, a file in the same directory
// whose final component equals it ignoring ASCII case. Of several such files the spelling with
// an upper-case extension comes first, then the first in byte order. Gives nothing when no file
// matches.
std::optional<std::string> FindFileIgnoringCase(const std::string& name);

}  // namespace jot
