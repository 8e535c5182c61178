// Arbitrary bytes as a PO file, read in pieces on several threads and in one piece: both
// readings give the same entries with the same lines, or the same refusal. The same for the
// import's catalogue (the msgstrs' lines and the obsolete entries' count too), read in one piece
// and in pieces, against ReadPoTranslations; every entry of an indexed catalogue is found by its
// key.
#include <string>

#include "fuzz_support.h"
#include "po_catalogue.h"
#include "po_file.h"
#include "po_threads.h"

namespace {

// The size before each item keeps different lists from giving the same text: "a" and "bc" become
// 1:a2:bc, while "abc" alone becomes 3:abc. The closing bar marks where one list ends and the next
// begins.
void AppendList(std::string& out, const std::vector<std::string>& list) {
  for (const std::string& item : list) {
    out += std::to_string(item.size()) + ":" + item;
  }
  out += '|';
}

void AppendEntry(std::string& out, const jot::PoEntry& entry) {
  // The letter c before a context tells an empty context from none, which is written as a dash.
  // The id's size shows where the translation begins: id "a" with "bc" gives 1:abc, and id "ab"
  // with "c" gives 2:abc.
  out += std::to_string(entry.line) + "/" + std::to_string(entry.translationLine) +
         (entry.context ? "c" + *entry.context : "-") + "|" + std::to_string(entry.id.size()) +
         ":" + entry.id + entry.translation + "|";
  AppendList(out, entry.flags);
  AppendList(out, entry.references);
  AppendList(out, entry.extractedComments);
  AppendList(out, entry.translatorComments);
}

// The text built here is compared with that of CatalogueReading, so a change to the layout of one
// must be made in the other. Of the flags only fuzzy is written, and the header, references and
// comments are left out.
template <typename Read>
std::string TranslationsReading(Read read) {
  std::string out;
  try {
    const jot::PoFile file = read();
    out += "#" + std::to_string(file.obsoleteEntries) + "#";
    for (const jot::PoEntry& entry : file.entries) {
      out += std::to_string(entry.line) + "/" + std::to_string(entry.translationLine) +
             (entry.context ? "c" + *entry.context : "-") + "|" + std::to_string(entry.id.size()) +
             ":" + entry.id + entry.translation + "|" + (entry.IsFuzzy() ? "f" : "") + "|";
    }
  } catch (const jot::PoFileError& error) {
    // The refusal replaces whatever was gathered so far, so two refusals compare by their message
    // alone.
    out = "refused " + error.Message();
  }
  return out;
}

template <typename Read>
std::string CatalogueReading(Read read) {
  std::string out;
  try {
    jot::PoCatalogue catalogue = read();
    // Indexing comes before the calls to Find and stands inside the try, so a PoFileError from it
    // counts as a refusal just as one from the reading does.
    jot::IndexPoCatalogue(catalogue, "fuzz.po");
    out += "#" + std::to_string(catalogue.ObsoleteEntries()) + "#";
    for (size_t i = 0; i < catalogue.Size(); ++i) {
      const std::string_view context = catalogue.Context(i);
      out += std::to_string(catalogue.Line(i)) + "/" +
             std::to_string(catalogue.TranslationLine(i)) +
             (catalogue.HasContext(i) ? "c" + std::string(context) : "-") + "|" +
             std::to_string(catalogue.Id(i).size()) + ":" + std::string(catalogue.Id(i)) +
             std::string(catalogue.Translation(i)) + "|" + (catalogue.IsFuzzy(i) ? "f" : "") + "|";
      // A null pointer stands for no context, as distinct from an empty one. Find must give back
      // this same index, so no two entries may share a key.
      jot::fuzz::Check(
          catalogue.Find(catalogue.HasContext(i) ? &context : nullptr, catalogue.Id(i)) == i,
          "every entry of the catalogue is found by its key");
    }
  } catch (const jot::PoFileError& error) {
    out = "refused " + error.Message();
  }
  return out;
}

// Unlike the two readings above, this one writes the header and each entry's flags, references and
// comments in full.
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
  // Every reading is given the same file name, since refusals are compared by their message.
  const std::string whole = Reading([&] { return jot::ReadPoFile(bytes, "fuzz.po"); });
  const std::string pieces =
      Reading([&] { return jot::ReadPoFileOnThreads(bytes, "fuzz.po", 4, 1); });
  jot::fuzz::Check(pieces == whole, "the pieces read as the whole file reads");
  const std::string translations =
      TranslationsReading([&] { return jot::ReadPoTranslations(bytes, "fuzz.po"); });
  jot::fuzz::Check(
      CatalogueReading([&] { return jot::ReadPoCatalogue(bytes, "fuzz.po"); }) == translations,
      "the catalogue holds what ReadPoTranslations reads");
  jot::fuzz::Check(CatalogueReading([&] {
                     return jot::ReadPoCatalogueOnThreads(bytes, "fuzz.po", 4, 1);
                   }) == translations,
                   "the catalogue read in pieces holds what ReadPoTranslations reads");
  return 0;
}
