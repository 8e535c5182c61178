// Arbitrary bytes as a PO file, read in pieces on several threads and in one piece: both
// readings give the same entries with the same lines, or the same refusal.
#include <string>

#include "fuzz_support.h"
#include "game_folder.h"
#include "po_file.h"

namespace {

void AppendList(std::string& out, const std::vector<std::string>& list) {
  for (const std::string& item : list) {
    out += std::to_string(item.size()) + ":" + item;
  }
  out += '|';
}

void AppendEntry(std::string& out, const jot::PoEntry& entry) {
  out += std::to_string(entry.line) + "/" + std::to_string(entry.translationLine) +
         (entry.context ? "c" + *entry.context : "-") + "|" + std::to_string(entry.id.size()) +
         ":" + entry.id + entry.translation + "|";
  AppendList(out, entry.flags);
  AppendList(out, entry.references);
  AppendList(out, entry.extractedComments);
  AppendList(out, entry.translatorComments);
}

template <typename Read>
std::string Reading(Read read) {
  std::string out;
  try {
    const jot::PoFile file = read();
    if (file.header) {
      AppendEntry(out, *file.header);
    }
    out += "#" + std::to_string(file.obsoleteEntries) + "#";
    for (const jot::PoEntry& entry : file.entries) {
      AppendEntry(out, entry);
    }
  } catch (const jot::PoFileError& error) {
    out = "refused " + error.Message();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string whole = Reading([&] { return jot::ReadPoFile(bytes, "fuzz.po"); });
  const std::string pieces =
      Reading([&] { return jot::ReadPoFileOnThreads(bytes, "fuzz.po", 4, 1); });
  jot::fuzz::Check(pieces == whole, "the pieces read as the whole file reads");
  return 0;
}
