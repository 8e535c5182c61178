// Arbitrary bytes as a PO file: the reader either refuses them with a PoFileError naming a line
// of the file, or gives entries that the writer writes in a form the reader reads back to the
// same entries, and that writes again to the same bytes.
#include <string>

#include "fuzz_support.h"
#include "po_file.h"

namespace {

int LineCount(std::string_view bytes) {
  int lines = 1;
  for (char c : bytes) {
    lines += c == '\n' ? 1 : 0;
  }
  return lines;
}

bool SameEntry(const jot::PoEntry& a, const jot::PoEntry& b) {
  return a.context == b.context && a.id == b.id && a.translation == b.translation &&
         a.references == b.references && a.extractedComments == b.extractedComments &&
         a.translatorComments == b.translatorComments && a.IsFuzzy() == b.IsFuzzy();
}

// The whole file as jotpo writes one: the header (when there is one), then every entry, each
// with AppendPoEntry.
std::string WrittenPoFile(const jot::PoFile& file) {
  std::string out;
  if (file.header) {
    jot::AppendPoEntry(out, *file.header, true);
  }
  for (const jot::PoEntry& entry : file.entries) {
    jot::AppendPoEntry(out, entry, out.empty());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  jot::PoFile file;
  try {
    file = jot::ReadPoFile(bytes, "fuzz.po");
  } catch (const jot::PoFileError& error) {
    jot::fuzz::Check(error.File() == "fuzz.po", "a refusal names the file");
    jot::fuzz::Check(error.Line() >= 1 && error.Line() <= LineCount(bytes),
                     "a refusal names a line of the file");
    return 0;
  }
  const std::string written = WrittenPoFile(file);
  jot::PoFile back = jot::ReadPoFile(written, "written.po");
  jot::fuzz::Check(back.entries.size() == file.entries.size(), "every entry reads back");
  for (size_t i = 0; i < file.entries.size(); ++i) {
    jot::fuzz::Check(SameEntry(back.entries[i], file.entries[i]), "an entry reads back the same");
  }
  jot::fuzz::Check(back.header.has_value() == file.header.has_value() &&
                       (!file.header || SameEntry(*back.header, *file.header)),
                   "the header reads back the same");
  jot::fuzz::Check(WrittenPoFile(back) == written, "writing again gives the same bytes");
  return 0;
}
