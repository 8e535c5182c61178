/*
 * Tests the way from a script's binary part to a PO template and back: strings are listed with
 * their byte offsets, written as PO entries, then replaced by translations read from a PO file.
 * BinaryOf builds small binaries whose fixed layout makes the expected offsets predictable, while
 * the pickle builders supply frames, speakers and long lists. Export tests compare text and
 * counts; import tests mostly compare whole rewritten binaries, so a stale length field shows up
 * too. Tests that vary the number of threads require the same result for each number.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input_error.h"
#include "po_export.h"
#include "po_file.h"
#include "po_import.h"
#include "record_fixtures.h"
#include "string_source.h"
#include "test_support.h"

namespace jot {
namespace {

using namespace std::string_literals;
using testing::Contents;
using testing::Fill;
using testing::StringRecord;

// A script-like binary part: "(" then the records, each followed by "q", then ".".
std::string BinaryOf(const std::vector<std::string>& texts) {
  // Three bytes come first, and each text follows a type byte and a four-byte length. The first
  // text therefore starts at 8, and each later one starts six bytes after the end of the one
  // before, past its "q" and the next five bytes. "Hello" then "Two\r\n" gives 8 to 13 and 19 to
  // 24. The offsets written into the tests below rest on this sum, so a change of layout here
  // breaks them.
  std::string binary = "\x80\x02(";
  for (const std::string& text : texts) {
    binary += StringRecord(text) + "q";
  }
  return binary + ".";
}

// The exact header for a script called game.rpyc with neither a creation date nor a source
// language; the extension is dropped from the project name. Import tests also use it as the start
// of their PO text, so it must stay readable as an entry with an empty msgid.
const std::string kHeader =
    "msgid \"\"\n"
    "msgstr \"\"\n"
    "\"Project-Id-Version: game\\n\"\n"
    "\"Report-Msgid-Bugs-To: \\n\"\n"
    "\"PO-Revision-Date: YEAR-MO-DA HO:MI+ZONE\\n\"\n"
    "\"Last-Translator: FULL NAME <EMAIL@ADDRESS>\\n\"\n"
    "\"Language-Team: LANGUAGE <LL@li.org>\\n\"\n"
    "\"Language: \\n\"\n"
    "\"MIME-Version: 1.0\\n\"\n"
    "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
    "\"Content-Transfer-Encoding: 8bit\\n\"\n"
    "\"X-Generator: jotpo 1.1\\n\"\n";

// A template as WriteTemplate writes it, as text, with its counts.
struct TemplateText : ExportResult {
  std::string po;
};

TemplateText WriteTemplateText(const ByteBuffer& binary,
                               const std::vector<StringOccurrence>& strings,
                               const TextPartTranslations& translations,
                               const ExportOptions& options) {
  ByteBuffer pot;
  // The first initializer fills the ExportResult base and the second leaves po empty. The call
  // inside it also fills pot, so po can be copied only after this line; the copy is needed because
  // pot ends with this function.
  TemplateText text{WriteTemplate(binary, strings, translations, options, pot), {}};
  text.po.assign(reinterpret_cast<const char*>(pot.Data()), static_cast<size_t>(pot.Size()));
  return text;
}

// Fixes the script name that the expected references contain and lists the strings afresh from the
// binary, so a test has to give only what it varies.
TemplateText Export(const ByteBuffer& binary, bool perOccurrence = false,
                    const TextPartTranslations& translations = {}) {
  ExportOptions options;
  options.scriptName = "game.rpyc";
  options.perOccurrence = perOccurrence;
  return WriteTemplateText(binary, ListStringOccurrences(binary), translations, options);
}

TEST(TemplateNameTest, WritesWhatWouldBreakALineAsPercentAndHexadecimalDigits) {
  // The percent sign is escaped as well, which keeps a literal "%0A" in a name apart from an
  // escaped line break. Bytes that form no valid UTF-8 are escaped one by one, while valid
  // characters stay as they are, except line separators such as U+2028. The references with a
  // space are wrapped in U+2068 and U+2069, because spaces separate references in a PO file; the
  // template name is never wrapped in these cases.
  const struct {
    std::string name;
    std::string template_name;
    std::string reference;
  } cases[] = {
      {"day1.rpyc", "day1.rpyc", "day1.rpyc"},
      {"a\nb.rpyc", "a%0Ab.rpyc", "a%0Ab.rpyc"},
      {"a\rb\tc\x01\x7F", "a%0Db%09c%01%7F", "a%0Db%09c%01%7F"},
      {"100%.rpyc", "100%25.rpyc", "100%25.rpyc"},
      {"caf\xE9", "caf%E9", "caf%E9"},            // Latin-1, no UTF-8
      {"cut\xE2\x80", "cut%E2%80", "cut%E2%80"},  // a character cut short
      {"\xC0\xAF", "%C0%AF", "%C0%AF"},           // an overlong "/"
      {"nel\xC2\x85 ls\xE2\x80\xA8 ps\xE2\x80\xA9", "nel%C2%85 ls%E2%80%A8 ps%E2%80%A9",
       "\xE2\x81\xA8nel%C2%85 ls%E2%80%A8 ps%E2%80%A9\xE2\x81\xA9"},
      {"Día — ハル.rpyc", "Día — ハル.rpyc",
       "\xE2\x81\xA8"
       "Día — ハル.rpyc\xE2\x81\xA9"},
      {"a:b #,fuzzy", "a:b #,fuzzy",
       "\xE2\x81\xA8"
       "a:b #,fuzzy\xE2\x81\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TemplateName(c.name), c.template_name) << c.name;
    EXPECT_EQ(ReferenceName(c.name), c.reference) << c.name;
  }
}

TEST(ExportTemplateTest, TheHeaderAndTheReferencesNeverTakeARawName) {
  ByteBuffer binary;
  // The explicit size of 10 is needed because the length field holds NUL bytes, at which a plain C
  // string would end. The text occupies bytes 5 to 10, which is the range handed to the export
  // below and the ":5" in the reference.
  const std::string record = std::string("X\x05\x00\x00\x00Hello", 10);
  binary.Write(record.data(), static_cast<int32_t>(record.size()));
  ExportOptions options;
  options.scriptName = "x\nContent-Type: text; charset=ISO-8859-1.rpyc";
  const TemplateText result = WriteTemplateText(binary, {{5, 10, nullptr}}, {}, options);
  // The line break in the name must not start a header field of its own, so it becomes %0A and the
  // colon becomes %3A. The reference keeps its colon, since there the isolating characters mark
  // where the name ends.
  EXPECT_NE(
      result.po.find("\"Project-Id-Version: x%0AContent-Type%3A text; charset=ISO-8859-1\\n\""),
      std::string::npos)
      << result.po;
  EXPECT_NE(result.po.find("#: \xE2\x81\xA8x%0AContent-Type: text; charset=ISO-8859-1.rpyc"
                           "\xE2\x81\xA9:5\n"),
            std::string::npos)
      << result.po;
}

TEST(ExportTemplateTest, OneEntryPerDistinctTextInTheOrderOfFirstOccurrence) {
  ByteBuffer binary;
  // By the layout of BinaryOf the texts start at 8, 19, 25, 35, 46, 57, 67 and 77. The two "Hello"
  // and the two "Bye\n" share an entry each, so four strings are listed in two entries, and the
  // other four are left out.
  Fill(binary,
       BinaryOf({"Hello", "", "Bye\n", "Hello", "bad \xFF", "nul\0"s, "Bye\n", "bad \xFF"}));
  const TemplateText result = Export(binary);
  EXPECT_EQ(result.po, kHeader +
                           "\n#: game.rpyc:8 game.rpyc:35\nmsgid \"Hello\"\nmsgstr \"\"\n"
                           "\n#: game.rpyc:25 game.rpyc:67\nmsgid \"Bye\\n\"\nmsgstr \"\"\n");
  EXPECT_EQ(result.listed, 4);
  EXPECT_EQ(result.entries, 2);
  ASSERT_EQ(result.leftOut.size(), 4u);
  EXPECT_EQ(result.leftOut[0].start, 19);
  EXPECT_EQ(result.leftOut[0].reason, LeftOutReason::kEmpty);
  EXPECT_EQ(result.leftOut[1].reason, LeftOutReason::kInvalidUtf8);
  EXPECT_EQ(result.leftOut[2].reason, LeftOutReason::kNul);
  EXPECT_EQ(result.leftOut[3].start, 77);  // a repeated text is left out each time
  EXPECT_EQ(result.leftOut[3].reason, LeftOutReason::kInvalidUtf8);
}

TEST(ExportTemplateTest, PerOccurrenceEntriesCarryTheOffsetAsContext) {
  ByteBuffer binary;
  Fill(binary, BinaryOf({"Yes", "Yes"}));
  // The context is what keeps two entries with the same msgid apart, and the import tests use the
  // same "offset N" form to address one string. The second "Yes" starts at 17: the first ends at
  // 11, and six bytes lie between them.
  EXPECT_EQ(Export(binary, true).po,
            kHeader +
                "\n#: game.rpyc:8\nmsgctxt \"offset 8\"\nmsgid \"Yes\"\nmsgstr \"\"\n"
                "\n#: game.rpyc:17\nmsgctxt \"offset 17\"\nmsgid \"Yes\"\nmsgstr \"\"\n");
}

TEST(ExportTemplateTest, CreationDateOnlyWhenGiven) {
  ByteBuffer binary;
  Fill(binary, BinaryOf({"a"}));
  ExportOptions options;
  options.scriptName = "x.bin";
  options.creationDate = "2026-12-22 09:00+0000";
  const TemplateText result = WriteTemplateText(binary, ListStringOccurrences(binary), {}, options);
  EXPECT_NE(result.po.find("\"Project-Id-Version: x\\n\"\n"
                           "\"Report-Msgid-Bugs-To: \\n\"\n"
                           "\"POT-Creation-Date: 2026-12-22 09:00+0000\\n\"\n"),
            std::string::npos);
  // The source language line must be absent while the option is unset, so this check has to come
  // before the option is given a value.
  EXPECT_EQ(result.po.find("X-Source-Language"), std::string::npos);
  options.sourceLanguage = "de";
  EXPECT_NE(WriteTemplateText(binary, ListStringOccurrences(binary), {}, options)
                .po.find("\"X-Generator: jotpo 1.1\\n\"\n\"X-Source-Language: de\\n\"\n"),
            std::string::npos);
}

TEST(ExportTemplateTest, ReferencesAsAddLocationAsks) {
  ByteBuffer binary;
  Fill(binary, BinaryOf({"Yes", "No", "Yes"}));
  // With file references the two uses of "Yes" collapse into one name, as the offsets that told
  // them apart are gone. Without references the msgid directly follows the blank line that
  // separates entries.
  const struct {
    ReferenceForm form;
    const char* yes;
  } cases[] = {
      {ReferenceForm::kFull, "\n#: game.rpyc:8 game.rpyc:25\nmsgid \"Yes\"\n"},
      {ReferenceForm::kFile, "\n#: game.rpyc\nmsgid \"Yes\"\n"},
      {ReferenceForm::kNever, "\n\nmsgid \"Yes\"\n"},
  };
  for (const auto& c : cases) {
    ExportOptions options;
    options.scriptName = "game.rpyc";
    options.references = c.form;
    const std::string po = WriteTemplateText(binary, ListStringOccurrences(binary), {}, options).po;
    EXPECT_NE(po.find(c.yes), std::string::npos) << po;
    // Compares two truth values, so it fails both when a reference is missing and when one appears
    // although none was asked for.
    EXPECT_EQ(po.find("#:") == std::string::npos, c.form == ReferenceForm::kNever) << po;
  }
}

// The lines of an entry's notes: what comes first, where the cap falls and how the uses left
// are counted by script.
TEST(EntryNotesTest, CapsTheLinesAndCountsTheUsesLeftByScript) {
  auto places = [](int n) {
    std::vector<std::string> lines;
    for (int i = 0; i < n; ++i) {
      lines.push_back("p" + std::to_string(i));
    }
    return lines;
  };
  // At most eight lines are shown, and one more line counts the uses that have no place among
  // them. The uses are pairs of a script and a number, and the places are taken to follow the
  // pairs in order. In the fourth case seven places fit: three belong to script 0 and four to
  // script 1, which leaves 1 + 1000 uses in two scripts. A script whose uses are all shown is not
  // counted, as script 0 in the fifth case.
  const struct {
    EntryNotes notes;
    std::vector<std::string> lines;
  } cases[] = {
      {{"", "", places(2), {{0, 2}}, {}, {}}, {"p0", "p1"}},
      {{"\"Hi\"", "mira", places(1), {{0, 1}}, {}, {}},
       {"previous: \"Hi\"", "speaker: mira", "p0"}},
      {{"", "", places(8), {{0, 9}}, {}, {}},
       {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "and 1 more use in 1 script"}},
      // The previous text takes a line: the 8th place moves into the count, in script 1.
      {{"\"Hi\"", "", places(8), {{0, 3}, {1, 5}, {2, 1000}}, {}, {}},
       {"previous: \"Hi\"", "p0", "p1", "p2", "p3", "p4", "p5", "p6",
        "and 1001 more uses in 2 scripts"}},
      {{"", "", places(8), {{0, 8}, {3, 3000}, {4, 2}}, {}, {}},
       {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "and 3002 more uses in 2 scripts"}},
      // The places' names take one line, before the uses' places.
      {{"", "mira", places(8), {{0, 8}}, {"Say.what", "(\"say\", _, \xC2\xB7)"}, {}},
       {"speaker: mira", "place: Say.what; (\"say\", _, \xC2\xB7)", "p0", "p1", "p2", "p3", "p4",
        "p5", "and 2 more uses in 1 script"}},
      // The code a literal stands in comes after the places' names and takes lines of its own.
      {{"", "", places(8), {{0, 8}}, {"Code(\xC2\xB7) \xE2\x80\xBA _(\xC2\xB7)"}, {"_(\"Back\")"}},
       {"place: Code(\xC2\xB7) \xE2\x80\xBA _(\xC2\xB7)", "in code: _(\"Back\")", "p0", "p1", "p2",
        "p3", "p4", "p5", "and 2 more uses in 1 script"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.notes.Lines(), c.lines);
  }
  // Merging keeps the first previous text and speaker, the first places and adds the uses.
  EntryNotes merged{"", "", places(6), {{0, 6}}, {}, {}};
  // The sum after both merges: previous text, speaker and p0 to p5 fill the eight lines. Script 0
  // has 6 + 3 uses, of which six are shown, so three are left; with the 40 of script 1 that makes
  // 43 in two scripts.
  merged.Add(EntryNotes{"\"A\"", "jo", {"q0", "q1", "q2"}, {{0, 3}}, {}, {}});
  merged.Add(EntryNotes{"\"B\"", "mi", {"r0"}, {{1, 40}}, {}, {}});
  EXPECT_EQ(merged.Lines(),
            (std::vector<std::string>{"previous: \"A\"", "speaker: jo", "p0", "p1", "p2", "p3",
                                      "p4", "p5", "and 43 more uses in 2 scripts"}));
}

TEST(ExportTemplateTest, FillsTranslationsFromTheTextPartAndWarnsOfASecondOne) {
  ByteBuffer binary;
  Fill(binary, BinaryOf({"Yes", "No", "Yes"}));
  // Keys are the offsets where the strings start, and each value holds a text and its line in the
  // text part. Both 8 and 25 are "Yes", so in a shared entry "Oui" and "Si" compete for one
  // msgstr.
  TextPartTranslations translations = {{8, {"Oui", 2}}, {17, {"Non", 6}}, {25, {"Si", 10}}};
  const TemplateText shared = Export(binary, false, translations);
  EXPECT_NE(shared.po.find("msgid \"Yes\"\nmsgstr \"Oui\"\n"), std::string::npos);
  EXPECT_NE(shared.po.find("msgid \"No\"\nmsgstr \"Non\"\n"), std::string::npos);
  // Counts entries given a translation, not translations supplied: three came in, and "Si" found
  // its entry already filled. The warning carries the line of the translation that was dropped,
  // 10, and names the line of the one kept, 2.
  EXPECT_EQ(shared.filled, 2);
  ASSERT_EQ(shared.warnings.size(), 1u);
  EXPECT_EQ(shared.warnings[0].line, 10);
  EXPECT_EQ(shared.warnings[0].text,
            "another translation of the same text (line 2) is kept; export with "
            "--per-occurrence to keep both");
  const TemplateText separate = Export(binary, true, translations);
  EXPECT_NE(separate.po.find("msgctxt \"offset 25\"\nmsgid \"Yes\"\nmsgstr \"Si\"\n"),
            std::string::npos);
  EXPECT_TRUE(separate.warnings.empty());
}

class TextPartTranslationsTest : public ::testing::Test {
 protected:
  // Needs binary_ as SetUp fills it, since records are matched to the strings by offset. The texts
  // lie at 8 to 13, 19 to 24 and 30 to 33, which the record headers give in hexadecimal as 08:0D,
  // 13:18 and 1E:21.
  TextPartTranslations Read(std::string_view textPart) {
    ByteBuffer buffer;
    Fill(buffer, textPart);
    return ReadTextPartTranslations(binary_, ListStringOccurrences(binary_), buffer, "game.TXT");
  }
  void SetUp() override { Fill(binary_, BinaryOf({"Hello", "Two\r\n", "Bye"})); }
  ByteBuffer binary_;
};

TEST_F(TextPartTranslationsTest, KeepsOnlyEditedTexts) {
  const TextPartTranslations translations = Read(
      "\xEF\xBB\xBF<00000008:0000000D>\r\nBonjour\r\n\r\n"
      "<00000013:00000018>\r\nTwo\r\n\r\n"  // unedited: only the line breaks are gone
      "<0000001E:00000021>\r\n\r\n\r\n");   // emptied
  // One record of three survives. The line breaks that close a record do not belong to its text,
  // so "Two" without its own break still counts as unedited, and an emptied record does not become
  // an empty translation. The byte order mark in front must not hide the first header.
  ASSERT_EQ(translations.size(), 1u);
  EXPECT_EQ(translations.at(8).text, "Bonjour");
  EXPECT_EQ(translations.at(8).line, 1);
}

TEST_F(TextPartTranslationsTest, RefusesRecordsOfAnotherScriptAndBrokenHeaders) {
  const struct {
    const char* textPart;
    int line;
    std::string reason;
  } cases[] = {
      {"<00000008:0000000D>\r\nHi\r\n\r\n<00000009:0000000D>\r\nx\r\n", 4,
       "the record <00000009:0000000D> names no string of the script (a text part of another "
       "script?)"},
      {"<00000008:0000000D>\r\nHi\r\n\r\n<0000000G:0000000D>\r\nx\r\n", 4,
       "a broken record header: '$0000000G' is not a valid integer value"},
      {"<00000008:0000000D>\r\n\xC3\x28\r\n", 1,
       "the text is not valid UTF-8, which a PO file cannot carry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.textPart);
    try {
      Read(c.textPart);
      ADD_FAILURE() << "the text part was taken";
    } catch (const InputError& error) {
      EXPECT_EQ(error.File(), "game.TXT");
      EXPECT_EQ(error.Line(), c.line);
      EXPECT_EQ(error.Message(), c.reason);
    }
  }
}

// Each call replaces the one static file, so read the pointers in a result before calling this
// again. A file local to the call would leave notFound and longTranslations pointing at destroyed
// entries.
ImportResult Import(const ByteBuffer& binary, std::string_view po, ByteBuffer& newBinary) {
  static PoFile file;  // the result points into it
  file = ReadPoFile(po, "fr.po");
  return ImportTranslations(binary, ListStringOccurrences(binary), file, newBinary);
}

TEST(ImportTranslationsTest, RewritesLengthsAndSkipsFuzzyAndEmptyTranslations) {
  ByteBuffer binary;
  // The strings start at 8, 19, 28, 37, 46, 56 and 62. The second "Yes" at 37 is the one that
  // "offset 37" names, so the entry with that context must win there over the plain "Yes" entry,
  // which still serves the string at 19.
  Fill(binary, BinaryOf({"Hello", "Yes", "Bye", "Yes", "Gone", "", "Later"}));
  ByteBuffer newBinary;
  const ImportResult result =
      Import(binary,
             kHeader +
                 "\nmsgid \"Hello\"\nmsgstr \"Bonjour\\n<tout> \\\"le\\\" "
                 "monde\\n\\n\"\n"
                 "\nmsgid \"Yes\"\nmsgstr \"Oui\"\n"
                 "\nmsgctxt \"offset 37\"\nmsgid \"Yes\"\nmsgstr \"Si\"\n"
                 "\n#, fuzzy\nmsgid \"Bye\"\nmsgstr \"Salut\"\n"
                 "\nmsgid \"Later\"\nmsgstr \"\"\n"
                 "\nmsgid \"Not here\"\nmsgstr \"Pas ici\"\n"
                 "\nmsgctxt \"offset 9999\"\nmsgid \"Yes\"\nmsgstr \"Ja\"\n",
             newBinary);
  // BinaryOf computes the length fields anew for the expected texts, so this comparison checks the
  // rewritten lengths along with the texts and the bytes between them. The fuzzy "Bye" keeps its
  // original.
  EXPECT_EQ(Contents(newBinary), BinaryOf({"Bonjour\n<tout> \"le\" monde\n\n", "Oui", "Bye", "Si",
                                           "Gone", "", "Later"}));
  EXPECT_EQ(result.translated, 3);
  EXPECT_EQ(result.fuzzy, 1);
  EXPECT_EQ(result.untranslated, 2);  // "Gone" has no entry, "Later" an empty msgstr
  EXPECT_EQ(result.leftOut, 1);
  ASSERT_EQ(result.notFound.size(), 2u);
  EXPECT_EQ(result.notFound[0]->id, "Not here");
  EXPECT_EQ(result.notFound[1]->context, "offset 9999");
  EXPECT_TRUE(result.longTranslations.empty());
}

TEST(ImportTranslationsTest, LeavesOutEntriesWithMarkupErrorsAndCountsEveryEntryOnce) {
  ByteBuffer binary;
  Fill(binary, BinaryOf({"Hi [who]", "Same", "Hi [who]", "Maybe", "Later", "{b}Bold{/b}"}));
  const PoFile po = ReadPoFile(kHeader +
                                   "\nmsgid \"Hi [who]\"\nmsgstr \"Salut [qui]\"\n"
                                   "\nmsgid \"Same\"\nmsgstr \"Same\"\n"
                                   "\n#, fuzzy\nmsgid \"Maybe\"\nmsgstr \"Peut-être [x]\"\n"
                                   "\nmsgid \"Later\"\nmsgstr \"\"\n"
                                   "\nmsgid \"{b}Bold{/b}\"\nmsgstr \"{b}Gras{/b}\\n\"\n"
                                   "\nmsgid \"Elsewhere\"\nmsgstr \"Ailleurs\"\n"
                                   "\n#~ msgid \"Old\"\n#~ msgstr \"Vieux\"\n",
                               "fr.po");
  // Fuzzy and empty entries are never checked; a warning does not leave an entry out.
  PoCatalogue catalogue = CatalogueOf(po);
  const MarkupReport markup = CheckTranslationMarkup(catalogue);
  // The flags follow the order of the entries, without the header and the obsolete "Old", hence
  // six of them. The first entry is invalid because [who] became [qui]; the added line break in
  // the fifth is a finding that leaves the entry usable.
  EXPECT_EQ(markup.invalid, (std::vector<bool>{true, false, false, false, false, false}));
  EXPECT_EQ(markup.invalidEntries, 1);
  ASSERT_EQ(markup.findings.size(), 3u);
  EXPECT_EQ(markup.findings[0].entry, 0u);
  EXPECT_EQ(markup.findings[2].entry, 4u);
  EXPECT_EQ(markup.findings[2].finding.rule, MarkupRule::kTrailingLineBreak);

  // This must run between the check and the import, which takes the catalogue alone and never sees
  // the report. The report names entries by position, so the catalogue must not be reordered or
  // trimmed in between.
  LeaveOutInvalidEntries(catalogue, markup);
  ByteBuffer newBinary;
  const ImportResult result =
      ImportTranslations(binary, ListStringOccurrences(binary), catalogue, newBinary);
  EXPECT_EQ(Contents(newBinary),
            BinaryOf({"Hi [who]", "Same", "Hi [who]", "Maybe", "Later", "{b}Gras{/b}\n"}));
  // The import counts strings and CountEntries counts entries: "Hi [who]" occurs twice in the
  // binary, so it gives 2 here and 1 there. A translation equal to its source counts as translated
  // but not as changed.
  EXPECT_EQ(result.invalid, 2);     // both strings of the left-out entry
  EXPECT_EQ(result.translated, 2);  // "Same" given its own text, and the tagged line
  EXPECT_EQ(result.changed, 1);
  const EntryCounts counts = CountEntries(catalogue, result.used);
  EXPECT_EQ(counts.applied, 2);
  EXPECT_EQ(counts.invalid, 1);
  EXPECT_EQ(counts.fuzzy, 1);
  EXPECT_EQ(counts.untranslated, 1);
  EXPECT_EQ(counts.notFound, 1);
  EXPECT_EQ(counts.obsolete, 1);
  // Each entry falls into one class, so the six live entries and the obsolete one must add up to
  // seven; an entry counted twice or missed would break the sum.
  EXPECT_EQ(counts.Total(), 7);
}

TEST(CheckTranslationMarkupTest, GivesTheSameReportOnAnyNumberOfThreads) {
  // Several pieces of entries, with findings in each and an error now and then.
  std::string text = kHeader;
  for (int i = 0; i < 10000; ++i) {
    const std::string n = std::to_string(i);
    // Multiples of 7 lose [who], gain the unknown [qui] and lose {w}, which makes three findings
    // and an error. Other multiples of 3 lose just {w}, one finding and no error. The rest keep
    // both tags.
    text += "\nmsgid \"[who] " + n + "{w}\"\nmsgstr \"" +
            (i % 7 == 0   ? "[qui] "
             : i % 3 == 0 ? "[who] "
                          : "[who] {w}") +
            n + "\"\n";
  }
  const PoCatalogue po = CatalogueOf(ReadPoFile(text, "fr.po"));
  // Flattens a report into text in its own order, so findings that are the same but arranged
  // differently also make the comparison fail.
  auto described = [&](const MarkupReport& report) {
    std::string out = std::to_string(report.invalidEntries) + "\n";
    for (const EntryMarkup& found : report.findings) {
      out += std::to_string(found.entry) + " " + found.finding.message + "\n";
    }
    for (bool invalid : report.invalid) {
      out += invalid ? "1" : "0";
    }
    return out;
  };
  const MarkupReport one = CheckTranslationMarkup(po, 1);
  EXPECT_EQ(one.invalidEntries, 1429);
  // Of the numbers 0 to 9999, 1429 are multiples of 7 and 3334 are multiples of 3, of which 477
  // are multiples of both and already counted with the first. That gives 4287 + 2857 = 7144
  // findings.
  EXPECT_EQ(one.findings.size(), 1429u * 3 + (3334u - 477u));
  for (int threads : {2, 5}) {
    EXPECT_EQ(described(CheckTranslationMarkup(po, threads)), described(one)) << threads;
  }
}

TEST(ImportTranslationsTest, AnEmptyTranslationGivesTheBinaryPartBack) {
  ByteBuffer binary;
  // The tail is a record cut short inside its length field. It can hold no string, but its bytes
  // have to come through the import unchanged, like the rest.
  Fill(binary, BinaryOf({"a", "b\r\n", "\xFF"}) + "X\x10\x00\x00"s);
  ByteBuffer newBinary;
  const ImportResult result = Import(binary, kHeader + "\nmsgid \"a\"\nmsgstr \"\"\n", newBinary);
  EXPECT_EQ(Contents(newBinary), Contents(binary));
  EXPECT_EQ(result.translated, 0);
}

TEST(ImportTranslationsTest, ReportsTranslationsOfTheLengthLimitOrMore) {
  ByteBuffer binary;
  Fill(binary, BinaryOf({"short", "other"}));
  // The two lengths sit on either side of the boundary: a translation of exactly kLongTranslation
  // bytes is reported and one byte less is not. Being reported does not stop a translation from
  // being written, as the comparison of the binary shows.
  const std::string limit(kLongTranslation, 'x');
  const std::string below(kLongTranslation - 1, 'y');
  ByteBuffer newBinary;
  const ImportResult result = Import(
      binary,
      "msgid \"short\"\nmsgstr \"" + limit + "\"\n\nmsgid \"other\"\nmsgstr \"" + below + "\"\n",
      newBinary);
  EXPECT_EQ(Contents(newBinary), BinaryOf({limit, below}));
  ASSERT_EQ(result.longTranslations.size(), 1u);
  EXPECT_EQ(result.longTranslations[0]->id, "short");
}

// A protocol 4 pickle: a list of two strings, in a frame that holds the list, the first string
// and, with `across`, the first bytes of the second too (Python's unpickler cannot read that
// one: it runs past the frame).
std::string FramedPickle(bool across) {
  const std::string inside = StringRecord("Inside text.");
  const std::string second = StringRecord("Second.");
  // The list opens inside the frame and closes after it. "](" and the 17 bytes of the first record
  // make 19 framed bytes; with `across`, the type byte and two length bytes of the second record
  // raise this to 22.
  const std::string framed = "](" + inside + (across ? second.substr(0, 3) : "");
  std::string binary = "\x80\x04\x95"s;
  // Writes the frame's length as eight bytes, lowest first, as the pickle format requires; the
  // cast keeps the low byte of each shifted value.
  for (int shift = 0; shift < 64; shift += 8) {
    binary += static_cast<char>(static_cast<uint64_t>(framed.size()) >> shift);
  }
  return binary + framed + (across ? second.substr(3) : second) + "e.";
}

TEST(ImportTranslationsTest, RewritesTheLengthOfTheFrameThatHoldsAChangedString) {
  const std::string po = kHeader + "\nmsgid \"Inside text.\"\nmsgstr \"Dedans, plus long.\"\n" +
                         "\nmsgid \"Second.\"\nmsgstr \"2\"\n";
  for (bool across : {false, true}) {
    SCOPED_TRACE(across ? "the second string runs past the frame" : "outside the frame");
    ByteBuffer binary;
    Fill(binary, FramedPickle(across));
    const ScriptStrings strings = ReadScriptStrings(binary, nullptr);
    ASSERT_TRUE(strings.ReadAsPickle()) << strings.reading.FailureMessage();
    ASSERT_EQ(strings.reading.frames.size(), 1u);
    // A string that runs past its frame is never listed, so never changed.
    EXPECT_EQ(strings.strings.size(), across ? 1u : 2u);
    // The string that crosses the frame's end is counted here instead of listed. Changing it would
    // alter bytes on both sides of the boundary, so the import has to leave "Second." as it is
    // even though the PO file translates it.
    EXPECT_EQ(strings.acrossFrames, across ? 1 : 0);

    static PoFile file;
    file = ReadPoFile(po, "fr.po");
    ByteBuffer newBinary;
    const ImportResult result =
        ImportTranslations(binary, strings.strings, file, newBinary, strings.reading.frames);
    EXPECT_EQ(result.translated, across ? 1 : 2);
    // Reading the result again as a pickle proves more than comparing texts: if the frame's length
    // were stale, the frame would end at the wrong byte.
    const PickleReading after = ReadPickleStrings(newBinary);
    ASSERT_TRUE(after.ok) << after.FailureMessage();
    ASSERT_EQ(after.frames.size(), 1u);
    const PickleFrame& before = strings.reading.frames[0];
    // The replacement has 18 bytes and the original 12, so the frame must grow by 6, from 19 to 25
    // bytes or from 22 to 28. The change from "Second." to "2" lies outside the frame and must not
    // count.
    EXPECT_EQ(after.frames[0].end - after.frames[0].start,
              before.end - before.start +
                  static_cast<int32_t>(std::string("Dedans, plus long.").size() -
                                       std::string("Inside text.").size()));
    ASSERT_EQ(after.strings.size(), 2u);
    const std::string text = Contents(newBinary);
    EXPECT_EQ(text.substr(static_cast<size_t>(after.strings[0].start), 18), "Dedans, plus long.");
    EXPECT_EQ(text.substr(static_cast<size_t>(after.strings[1].start),
                          static_cast<size_t>(after.strings[1].end - after.strings[1].start)),
              across ? "Second." : "2");
  }
}

// A scene as a pickle: a list of dictionaries {"who": SPEAKER, "what": TEXT}, the texts coming
// back again and again (an entry of several references, wrapped over several lines), some with
// line breaks, every few lines one said by nobody.
std::string ScenePickle(int lines) {
  // The opening bytes start a list; each dictionary is then opened by "}(" and filled by "u", and
  // the final "e." adds them all to the list and ends the pickle. A missing mark or closing byte
  // would make the reading fail.
  std::string bytes = "\x80\x02](";
  for (int line = 0; line < lines; ++line) {
    bytes += "}(";
    if (line % 7 != 0) {
      bytes += StringRecord("who") + StringRecord(line % 3 == 0 ? "mira" : "Dr. Kovacs");
    }
    std::string text = "Line " + std::to_string(line * 37 % 700) + " of the scene.";
    if (line % 11 == 0) {
      text += "\nA second line, \"quoted\".";
    }
    bytes += StringRecord("what") + StringRecord(text) + "u";
  }
  return bytes + "e.";
}

TEST(ExportTemplateTest, FormatsEveryEntryAsTheEntriesOfTheTemplateAreWrittenOnAnyThreads) {
  ByteBuffer binary;
  Fill(binary, ScenePickle(2000));
  StringSelection selection;
  const ScriptStrings strings = ReadScriptStrings(binary, &selection);
  ASSERT_TRUE(strings.ReadAsPickle()) << strings.reading.FailureMessage();
  const std::vector<StringOccurrence> listed = ListedOccurrences(strings);
  for (bool perOccurrence : {false, true}) {
    for (ReferenceForm references :
         {ReferenceForm::kFull, ReferenceForm::kFile, ReferenceForm::kNever}) {
      ExportOptions options;
      options.scriptName = "scene one.rpyc";
      options.perOccurrence = perOccurrence;
      options.references = references;
      SCOPED_TRACE(::testing::Message() << "per occurrence " << perOccurrence << ", references "
                                        << static_cast<int>(references));
      // The template made of the entries, each written whole as the PO library writes one.
      ExportResult counts;
      // The reference is put together one entry at a time from TemplateEntries, apart from the way
      // WriteTemplate joins its output. A difference in wrapping, notes or order then shows for
      // one thread as well as for four.
      std::string expected;
      AppendPoEntry(expected, TemplateHeader(options), true);
      for (const PoEntry& entry : TemplateEntries(binary, listed, {}, options, counts)) {
        AppendPoEntry(expected, entry, false);
      }
      // These checks keep the comparison from passing on trivial input: there must be many
      // entries, and both kinds of notes, speaker and previous text, must occur in them.
      ASSERT_GT(counts.entries, 600);
      ASSERT_NE(expected.find("#. speaker: Dr. Kovacs\n"), std::string::npos);
      ASSERT_NE(expected.find("#. previous: \"Line "), std::string::npos);
      for (int threads : {1, 4}) {
        ByteBuffer pot;
        const ExportResult result = WriteTemplate(binary, listed, {}, options, pot, threads);
        EXPECT_EQ(Contents(pot), expected) << threads << " threads";
        EXPECT_EQ(result.entries, counts.entries);
        EXPECT_EQ(result.listed, counts.listed);
      }
    }
  }
}

// A long list of texts, many more than the template plans in one run: every text comes back
// hundreds of strings later (in another run), and some are texts a PO file cannot carry (a NUL,
// a lone surrogate, nothing), which come back too.
std::string LongListPickle(int strings) {
  std::string bytes = "\x80\x02](";
  for (int i = 0; i < strings; ++i) {
    // 31 and 5003 have no common factor, so every number from 0 to 5002 occurs once before any
    // comes back, and a text returns exactly 5003 records later. The loop that chooses edits uses
    // the same distance; change both together.
    const int text = i * 31 % 5003;
    if (text % 97 == 0) {
      bytes += StringRecord("nul\0" + std::to_string(text));
    } else if (text % 89 == 0) {
      bytes += StringRecord("surrogate \xED\xA0\x80 " + std::to_string(text));
    } else if (text % 83 == 0) {
      bytes += StringRecord("");
    } else {
      bytes += StringRecord("Said for the " + std::to_string(text) + "th time.");
    }
  }
  return bytes + "e.";
}

TEST(ExportTemplateTest, PlansTheSameEntriesAndLeavesOutTheSameStringsOnAnyThreads) {
  ByteBuffer binary;
  Fill(binary, LongListPickle(30000));
  StringSelection textOnly;
  StringSelection every;
  every.IncludeEveryClass();
  // The checks of the texts made by the selection (text only) or by the template (every class).
  for (const StringSelection* selection : {&textOnly, &every}) {
    SCOPED_TRACE(selection == &every ? "every class" : "text only");
    const ScriptStrings strings = ReadScriptStrings(binary, selection);
    ASSERT_TRUE(strings.ReadAsPickle()) << strings.reading.FailureMessage();
    const std::vector<StringOccurrence> listed = ListedOccurrences(strings);
    ASSERT_GT(listed.size(), 20000u);
    // What the plan must come to, found here one string after another.
    std::vector<std::pair<int32_t, LeftOutReason>> leftOut;
    // The expected plan is found in a plain single pass: a text that cannot be carried is recorded
    // each time it occurs, and any other text counts the first time it is seen. The search through
    // texts is slow but independent of the code under test.
    std::vector<std::string> texts;
    for (const StringOccurrence& string : listed) {
      const std::string text(reinterpret_cast<const char*>(binary.Data()) + string.start,
                             static_cast<size_t>(string.end - string.start));
      if (const std::optional<LeftOutReason> reason = WhyLeftOut(text)) {
        leftOut.emplace_back(string.start, *reason);
      } else if (std::find(texts.begin(), texts.end(), text) == texts.end()) {
        texts.push_back(text);
      }
    }
    ASSERT_GT(leftOut.size(), 500u);
    // Edits of a text that comes back, the second different from the first: a warning each.
    TextPartTranslations translations;
    // The step of 1009 spreads the edits over the list, and the bound keeps s + 5003 inside it.
    // Each edit text contains its own index, as in "edit 0" and "edit 5003", so the two edits of a
    // pair always differ. The index also serves as the line number, which makes each warning
    // traceable to its edit.
    for (size_t s = 0; s + 5003 < listed.size(); s += 1009) {
      for (size_t edited : {s, s + 5003}) {  // the same text, edited twice
        translations.emplace(
            listed[edited].start,
            TextPartTranslation{"edit " + std::to_string(edited), static_cast<int>(edited)});
      }
    }
    ExportOptions options;
    options.scriptName = "long list.rpyc";
    std::string first;
    std::vector<std::string> firstWarnings;
    for (int threads : {1, 2, 7}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads");
      ByteBuffer pot;
      const ExportResult result =
          WriteTemplate(binary, listed, translations, options, pot, threads);
      EXPECT_EQ(result.entries, static_cast<int64_t>(texts.size()));
      EXPECT_EQ(result.listed, static_cast<int64_t>(listed.size() - leftOut.size()));
      // The sizes must agree before the loop indexes both lists, so this is an assertion that
      // stops the test. The loop then checks order as well as content, because pieces planned on
      // different threads have to be joined in the order of the strings.
      ASSERT_EQ(result.leftOut.size(), leftOut.size());
      for (size_t i = 0; i < leftOut.size(); ++i) {
        EXPECT_EQ(result.leftOut[i].start, leftOut[i].first) << i;
        EXPECT_EQ(result.leftOut[i].reason, leftOut[i].second) << i;
      }
      EXPECT_GT(result.filled, 0);
      std::vector<std::string> warnings;
      for (const ExportWarning& warning : result.warnings) {
        warnings.push_back(std::to_string(warning.line) + ": " + warning.text);
      }
      // The run on one thread must come first in the list of thread counts, because it supplies
      // the output and warnings that the others are compared with. Its own checks make sure that
      // there is something to compare.
      if (threads == 1) {
        first = Contents(pot);
        firstWarnings = warnings;
        ASSERT_FALSE(warnings.empty());
        ASSERT_NE(first.find("msgid \"Said for the 1th time.\""), std::string::npos);
        continue;
      }
      EXPECT_EQ(Contents(pot), first);
      EXPECT_EQ(warnings, firstWarnings);
    }
  }
}

}  // namespace
}  // namespace jot
