// A PO file read in pieces on threads reads as the whole file does.
#include "po_threads.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "po_entry_table.h"
#include "test_support.h"

namespace jot {
namespace {

// What ReadPoFile makes of the bytes, or the refusal it raises, as one comparable text.
std::string Reading(const std::function<PoFile()>& read) {
  try {
    const PoFile file = read();
    std::string text = file.header ? "header:" + file.header->translation + "\n" : "";
    text += "obsolete:" + std::to_string(file.obsoleteEntries) + "\n";
    for (const PoEntry& entry : file.entries) {
      text += std::to_string(entry.line) + "/" + std::to_string(entry.translationLine) + "|" +
              (entry.context ? "ctx:" + *entry.context : "") + "|" + entry.id + "|" +
              entry.translation + "|";
      for (const auto* list :
           {&entry.flags, &entry.references, &entry.extractedComments, &entry.translatorComments}) {
        for (const std::string& item : *list) {
          text += item + ",";
        }
        text += "|";
      }
      text += "\n";
    }
    return text;
  } catch (const PoFileError& error) {
    return "refused: " + error.Message();
  }
}

// A PO file of many entries of every shape the reader takes.
std::string ManyEntries(const std::string& header, int count, const std::string& lineEnd) {
  std::string po = "msgid \"\"\nmsgstr \"\"\n" + header + "\n";
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 5) {
      case 0:
        po += "#: a.rpyc:" + n + " b c.rpyc:" + n + "\nmsgid \"text " + n + "\"\nmsgstr \"\"\n\n";
        break;
      case 1:
        po += "# translator\n#. context " + n + "\n#, fuzzy\n#| msgid \"old " + n +
              "\"\nmsgid \"text " + n + "\"\nmsgstr \"Übersetzung " + n + "\"\n\n";
        break;
      case 2:
        po += "msgctxt \"offset " + n + "\"\nmsgid \"\"\n\"two\\n\"\n\"lines " + n +
              "\"\nmsgstr \"\"\n\"zwei\\n\"\n\"Zeilen\"\n\n";
        break;
      case 3:
        po += "#~ msgid \"obsolete " + n + "\"\n#~ msgstr \"alt\"\n\n";
        break;
      default:
        po += "msgid \"text " + n + "\"\nmsgstr \"texte \\\"" + n + "\\\"\"\n\n";
    }
  }
  if (lineEnd != "\n") {
    std::string converted;
    for (char c : po) {
      converted += c == '\n' ? lineEnd : std::string(1, c);
    }
    po = converted;
  }
  return po;
}

const std::string kUtf8Header = "\"Content-Type: text/plain; charset=UTF-8\\n\"\n";

// What an import takes of the entries (their lines and their msgstrs' lines, keys, translations
// and whether they are fuzzy) and the count of obsolete entries, or the refusal, as one
// comparable text: from ReadPoTranslations, or from a catalogue once indexed.
std::string TranslationsReading(const std::function<PoFile()>& read) {
  try {
    const PoFile file = read();
    std::string text = "obsolete:" + std::to_string(file.obsoleteEntries) + "\n";
    for (const PoEntry& entry : file.entries) {
      text += std::to_string(entry.line) + "/" + std::to_string(entry.translationLine) + "|" +
              (entry.context ? "ctx:" + *entry.context : "") + "|" + entry.id + "|" +
              entry.translation + "|" + (entry.IsFuzzy() ? "fuzzy" : "") + "\n";
    }
    return text;
  } catch (const PoFileError& error) {
    return "refused: " + error.Message();
  }
}

std::string CatalogueReading(const std::function<PoCatalogue()>& read) {
  try {
    PoCatalogue catalogue = read();
    IndexPoCatalogue(catalogue, "fr.po");
    std::string text = "obsolete:" + std::to_string(catalogue.ObsoleteEntries()) + "\n";
    for (size_t i = 0; i < catalogue.Size(); ++i) {
      text += std::to_string(catalogue.Line(i)) + "/" +
              std::to_string(catalogue.TranslationLine(i)) + "|" +
              (catalogue.HasContext(i) ? "ctx:" + std::string(catalogue.Context(i)) : "") + "|" +
              std::string(catalogue.Id(i)) + "|" + std::string(catalogue.Translation(i)) + "|" +
              (catalogue.IsFuzzy(i) ? "fuzzy" : "") + "\n";
      // Every entry is found by its key, unless an earlier one has the same key.
      const std::string_view context = catalogue.Context(i);
      const size_t found =
          catalogue.Find(catalogue.HasContext(i) ? &context : nullptr, catalogue.Id(i));
      if (found > i) {
        ADD_FAILURE() << "entry " << i << " is not found by its key";
        continue;
      }
      EXPECT_EQ(catalogue.Id(found), catalogue.Id(i));
    }
    return text;
  } catch (const PoFileError& error) {
    return "refused: " + error.Message();
  }
}

void ExpectSameReading(const std::string& po, const std::string& what) {
  const std::string serial = Reading([&] { return ReadPoFile(po, "fr.po"); });
  const std::string translations =
      TranslationsReading([&] { return ReadPoTranslations(po, "fr.po"); });
  EXPECT_EQ(CatalogueReading([&] { return ReadPoCatalogue(po, "fr.po"); }), translations)
      << what << ", catalogue";
  for (int threads : {2, 3, 8}) {
    EXPECT_EQ(Reading([&] { return ReadPoFileOnThreads(po, "fr.po", threads, 64); }), serial)
        << what << ", " << threads << " threads";
    EXPECT_EQ(CatalogueReading([&] { return ReadPoCatalogueOnThreads(po, "fr.po", threads, 64); }),
              translations)
        << what << ", catalogue, " << threads << " threads";
  }
}

TEST(ReadPoFileOnThreadsTest, ReadsWhatTheWholeFileReads) {
  ExpectSameReading(ManyEntries(kUtf8Header, 400, "\n"), "LF");
  ExpectSameReading(ManyEntries(kUtf8Header, 400, "\r\n"), "CR LF");
  ExpectSameReading("\xEF\xBB\xBF" + ManyEntries(kUtf8Header, 400, "\n"), "byte order mark");
  ExpectSameReading(ManyEntries("\"Content-Type: text/plain; charset=CHARSET\\n\"\n", 400, "\n"),
                    "template charset");
  ExpectSameReading(ManyEntries("", 400, "\n"), "no charset");
  // The file really is read in pieces: a large one gives the same entries quickly.
  EXPECT_EQ(ReadPoFileOnThreads(ManyEntries(kUtf8Header, 400, "\n"), "fr.po", 4, 64).entries.size(),
            320u);
  EXPECT_EQ(
      ReadPoFileOnThreads(ManyEntries(kUtf8Header, 400, "\n"), "fr.po", 4, 64).obsoleteEntries, 80);
}

TEST(ReadPoFileOnThreadsTest, RefusesWhatTheWholeFileRefusesWithTheSameLine) {
  const std::string many = ManyEntries(kUtf8Header, 400, "\n");
  const struct {
    const char* name;
    std::string po;
  } cases[] = {
      {"duplicate in another piece", many + "msgid \"text 4\"\nmsgstr \"encore\"\n"},
      {"duplicate with context",
       many + "msgctxt \"offset 2\"\nmsgid \"\"\n\"two\\n\"\n\"lines 2\"\nmsgstr \"\"\n"},
      {"invalid UTF-8 at the end", many + "msgid \"bad \xC3\"\nmsgstr \"\"\n"},
      {"unknown keyword at the end", many + "msgfoo \"x\"\n"},
      {"second header at the end", many + "msgid \"\"\nmsgstr \"again\"\n"},
      {"ASCII header, other text later",
       ManyEntries("\"Content-Type: text/plain; charset=ASCII\\n\"\n", 400, "\n")},
      {"Latin-1 header",
       ManyEntries("\"Content-Type: text/plain; charset=ISO-8859-1\\n\"\n", 400, "\n")},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Reading([&] { return ReadPoFile(c.po, "fr.po"); }).rfind("refused: fr.po:", 0), 0u)
        << c.name;
    ExpectSameReading(c.po, c.name);
  }
}

// The key's verdicts (which entry is found, which is the first duplicate) whatever the number of
// threads that make the index: a large catalogue is indexed in regions on threads of their own.
std::string IndexReading(const std::vector<PoEntry>& entries, int threads) {
  PoCatalogue catalogue;
  for (const PoEntry& entry : entries) {
    catalogue.Add(entry);
  }
  std::string text;
  if (const auto duplicate = catalogue.Index(threads)) {
    text = "duplicate " + std::to_string(duplicate->first) + " of " +
           std::to_string(duplicate->second) + "\n";
  }
  for (size_t i = 0; i < catalogue.Size(); i += 997) {
    const std::string_view context = catalogue.Context(i);
    text += std::to_string(
                catalogue.Find(catalogue.HasContext(i) ? &context : nullptr, catalogue.Id(i))) +
            " ";
  }
  const std::string_view otherContext = "elsewhere";
  text += std::to_string(catalogue.Find(nullptr, "in no entry")) + " " +
          std::to_string(catalogue.Find(&otherContext, "Line 12")) + "\n";
  return text;
}

TEST(ReadPoFileOnThreadsTest, IndexOnThreadsFindsWhatOneThreadFinds) {
  constexpr int kEntries = 300000;
  auto entries = [&](const std::vector<std::pair<int, int>>& copies) {
    std::vector<PoEntry> made(kEntries);
    for (int i = 0; i < kEntries; ++i) {
      made[static_cast<size_t>(i)].id = "Line " + std::to_string(i);
      made[static_cast<size_t>(i)].line = i + 1;
      if (i % 3 == 0) {
        made[static_cast<size_t>(i)].context = "scene " + std::to_string(i % 7);
      }
    }
    for (const auto& [copy, of] : copies) {
      made[static_cast<size_t>(copy)].id = made[static_cast<size_t>(of)].id;
      made[static_cast<size_t>(copy)].context = made[static_cast<size_t>(of)].context;
    }
    return made;
  };
  const struct {
    const char* name;
    std::vector<std::pair<int, int>> copies;  // (entry, the earlier entry whose key it takes)
    std::string duplicate;
  } cases[] = {
      {"every key once", {}, ""},
      {"one late copy of an early key", {{290000, 5}}, "duplicate 290000 of 5"},
      // Many pairs, whose keys fall into different regions: the first in the file wins.
      {"the first of many copies",
       {{299999, 1},
        {250001, 2},
        {200000, 150000},
        {100003, 99999},
        {120000, 3},
        {90000, 12},
        {260000, 4},
        {180000, 17}},
       "duplicate 90000 of 12"},
      {"a copy of a key with a context", {{150001, 6}}, "duplicate 150001 of 6"},
  };
  for (const auto& c : cases) {
    const std::vector<PoEntry> made = entries(c.copies);
    const std::string serial = IndexReading(made, 1);
    EXPECT_EQ(serial.substr(0, c.duplicate.size()), c.duplicate) << c.name;
    EXPECT_NE(serial.find(std::to_string(SIZE_MAX) + " " + std::to_string(SIZE_MAX) + "\n"),
              std::string::npos)
        << c.name << ": keys of no entry are found in none";
    for (int threads : {2, 4, 15}) {
      EXPECT_EQ(IndexReading(made, threads), serial) << c.name << ", " << threads << " threads";
    }
  }
}

TEST(ReadPoFileOnThreadsTest, EntriesSpreadOverEmptyLinesStayWhole) {
  // Empty lines may stand anywhere between an entry's parts; no piece may begin inside one.
  std::string po = "msgid \"\"\nmsgstr \"\"\n" + kUtf8Header + "\n";
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    po += i % 2 == 0 ? "#, fuzzy\n\nmsgid \"a" + n + "\"\n\nmsgstr \"b\"\n\n"
                     : "msgctxt \"c\"\n\"" + n + "\"\n\nmsgid \"d" + n + "\"\n\n\nmsgstr \"e\"\n\n";
  }
  ExpectSameReading(po, "empty lines inside entries");
}

}  // namespace
}  // namespace jot
