/*
 * Takes file names apart as plain text and finds files whose names may differ in ASCII letter
 * case. The search tries the exact name first, then lists the directory and picks one match by a
 * fixed preference. Failures to open or create become exceptions naming the absolute path.
 */
#include "file_names.h"

#include <algorithm>
#include <vector>

#include "ascii.h"
#include "failure.h"
#include "platform.h"

namespace jot {

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/' || c == ':';
}

// The name with the extension of its final component in upper case, as the unpacker writes it.
std::string WithUpperCaseExtension(std::string_view name) {
  std::string result(name);
  size_t dot = result.rfind('.');
  size_t finalStart = name.size() - FinalComponent(name).size();
  if (dot != std::string::npos && dot >= finalStart) {
    std::transform(result.begin() + static_cast<std::ptrdiff_t>(dot), result.end(),
                   result.begin() + static_cast<std::ptrdiff_t>(dot), AsciiUpper);
  }
  return result;
}

}  // namespace

std::string_view FinalComponent(std::string_view name) {
  // The distance from the match to rend() is the index just after the last separator: 2 for
  // "a\b.txt", giving "b.txt", and 0 without a separator, giving the whole name.
  auto last = std::find_if(name.rbegin(), name.rend(), IsSeparator);
  return name.substr(static_cast<size_t>(name.rend() - last));
}

std::string ReplaceExtension(std::string_view name, std::string_view extension) {
  size_t finalStart = name.size() - FinalComponent(name).size();
  // A dot before the final component belongs to a directory: in "a.b\c" it is at 1, before 4, so
  // the extension is appended instead.
  size_t dot = name.rfind('.');
  std::string result(
      name.substr(0, (dot != std::string_view::npos && dot >= finalStart) ? dot : name.size()));
  result += extension;
  return result;
}

bool FileExists(const std::string& name) {
  return platform::IsExistingNonDirectory(name);
}

std::string AbsolutePath(const std::string& name) {
  return platform::AbsolutePath(name);
}

std::optional<std::string> FindFileIgnoringCase(const std::string& name) {
  if (FileExists(name)) {
    return name;
  }
  // The directory part must keep its trailing separator, as entries are appended to it directly.
  size_t directoryLength = platform::DirectoryPartLength(name);
  std::string directory = name.substr(0, directoryLength);
  std::string_view wanted = std::string_view(name).substr(directoryLength);
  if (wanted.empty()) {
    return std::nullopt;
  }
  std::vector<std::string> matches;
  for (std::string& entry : platform::DirectoryEntries(directory)) {
    if (EqualIgnoringAsciiCase(entry, wanted) && FileExists(directory + entry)) {
      matches.push_back(std::move(entry));
    }
  }
  if (matches.empty()) {
    return std::nullopt;
  }
  std::string preferred = WithUpperCaseExtension(wanted);
  auto chosen = std::find(matches.begin(), matches.end(), preferred);
  // Without the preferred spelling, the smallest name in byte order wins, so the result doesn't
  // depend on the listing's order: "Data.bin" comes before "data.bin".
  if (chosen == matches.end()) {
    chosen = std::min_element(matches.begin(), matches.end());
  }
  return directory + *chosen;
}

void RaiseCannotOpen(const std::string& name, const std::string& systemText) {
  throw FileOpenError("Cannot open file \"" + AbsolutePath(name) + "\". " +
                      CleanSystemErrorText(systemText));
}

void RaiseCannotCreate(const std::string& name, const std::string& systemText) {
  throw FileCreateError("Cannot create file \"" + AbsolutePath(name) + "\". " +
                        CleanSystemErrorText(systemText));
}

}  // namespace jot
