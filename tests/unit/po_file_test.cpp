#include "po_file.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace jot {
namespace {

using namespace std::string_literals;

PoFile Read(std::string_view bytes) {
  return ReadPoFile(bytes, "test.po");
}

// The header that gettext's tools put first, as msginit writes it for a French translation.
const std::string kMsginitHeader =
    "# French translations for script package.\n"
    "# Copyright (C) 2026 THE script'S COPYRIGHT HOLDER\n"
    "# This file is distributed under the same license as the script package.\n"
    "# Automatically generated, 2026.\n"
    "#\n"
    "msgid \"\"\n"
    "msgstr \"\"\n"
    "\"Project-Id-Version: script\\n\"\n"
    "\"Report-Msgid-Bugs-To: \\n\"\n"
    "\"PO-Revision-Date: 2026-12-22 09:00+0000\\n\"\n"
    "\"Last-Translator: Automatically generated\\n\"\n"
    "\"Language-Team: none\\n\"\n"
    "\"Language: fr\\n\"\n"
    "\"MIME-Version: 1.0\\n\"\n"
    "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
    "\"Content-Transfer-Encoding: 8bit\\n\"\n"
    "\"Plural-Forms: nplurals=2; plural=(n > 1);\\n\"\n";

TEST(PoReaderTest, ReadsWhatMsgmergeWritesWithPreviousStringsAndObsoleteEntries) {
  const std::string po = kMsginitHeader +
                         "\n"
                         "# A note of the translator\n"
                         "#. extracted note\n"
                         "#: script.rpyc:12 script.rpyc:300\n"
                         "#: script.rpyc:4000\n"
                         "#, fuzzy, c-format\n"
                         "#| msgid \"Hello there\"\n"
                         "msgid \"Hello\"\n"
                         "msgstr \"Bonjour\"\n"
                         "\n"
                         "msgctxt \"script.rpyc:77\"\n"
                         "msgid \"\"\n"
                         "\"two\\n\"\n"
                         "\"lines\"\n"
                         "msgstr \"\"\n"
                         "\"deux\\n\"\n"
                         "\"lignes\"\n"
                         "\n"
                         "#~ msgid \"Gone\"\n"
                         "#~ msgstr \"Parti\"\n"
                         "\n"
                         "#~| msgid \"Older\"\n"
                         "#~ msgid \"Old\"\n"
                         "#~ msgstr \"Vieux\"\n";
  PoFile file = Read(po);
  ASSERT_TRUE(file.header);
  EXPECT_EQ(HeaderField(*file.header, "Language"), "fr");
  EXPECT_EQ(HeaderField(*file.header, "content-type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(HeaderField(*file.header, "X-Generator"), std::nullopt);
  ASSERT_EQ(file.entries.size(), 2u);
  const PoEntry& hello = file.entries[0];
  EXPECT_EQ(hello.id, "Hello");
  EXPECT_EQ(hello.translation, "Bonjour");
  EXPECT_FALSE(hello.context);
  EXPECT_TRUE(hello.IsFuzzy());
  EXPECT_EQ(hello.flags, (std::vector<std::string>{"fuzzy", "c-format"}));
  EXPECT_EQ(hello.references,
            (std::vector<std::string>{"script.rpyc:12", "script.rpyc:300", "script.rpyc:4000"}));
  EXPECT_EQ(hello.translatorComments, std::vector<std::string>{"A note of the translator"});
  EXPECT_EQ(hello.extractedComments, std::vector<std::string>{"extracted note"});
  EXPECT_EQ(hello.line, 25);
  EXPECT_EQ(hello.translationLine, 26);
  const PoEntry& lines = file.entries[1];
  EXPECT_EQ(lines.context, "script.rpyc:77");
  EXPECT_EQ(lines.id, "two\nlines");
  EXPECT_EQ(lines.translation, "deux\nlignes");
  EXPECT_FALSE(lines.IsFuzzy());
  EXPECT_EQ(lines.line, 28);
  EXPECT_EQ(lines.translationLine, 32);  // the msgstr keyword's line, not its strings'
  EXPECT_EQ(file.obsoleteEntries, 2);
}

TEST(PoReaderTest, CountsEachObsoleteEntryOnceWhateverItHolds) {
  // A msgctxt, previous strings and several string lines belong to the one entry; a word that
  // only begins with "msgid" is no msgid line.
  PoFile file = Read(
      "msgid \"Kept\"\nmsgstr \"Gardé\"\n\n"
      "#~ msgctxt \"offset 12\"\n#~| msgid \"Older\"\n#~ msgid \"\"\n#~ \"Two\\n\"\n"
      "#~ \"lines\"\n#~ msgstr \"Deux\"\n\n"
      "#~msgid \"Tight\"\n#~msgstr \"Serré\"\n\n"
      "#~ msgidx \"Not one\"\n");
  ASSERT_EQ(file.entries.size(), 1u);
  EXPECT_EQ(file.obsoleteEntries, 2);
}

TEST(PoReaderTest, DecodesEveryEscapeAndJoinsStrings) {
  PoFile file = Read(
      "msgid \"\\n\\t\\r\\\"\\\\\\a\\b\\f\\v|\\101\\60\\1012|\\x41\\x4a|\\xe2\\x82\\xac\"\n"
      "msgstr \"a\" \"b\"\t\"c\"\n"
      "\"d\"\n");
  ASSERT_EQ(file.entries.size(), 1u);
  EXPECT_EQ(file.entries[0].id, "\n\t\r\"\\\a\b\f\v|A0A2|AJ|\xE2\x82\xAC");
  EXPECT_EQ(file.entries[0].translation, "abcd");
}

TEST(PoReaderTest, TakesCrLfLineEndsAByteOrderMarkAndBlanksBeforeKeywords) {
  PoFile file = Read(
      "\xEF\xBB\xBFmsgid \"\"\r\nmsgstr \"Content-Type: text/plain; charset=utf-8\\n\"\r\n\r\n"
      "  msgid \"a\\r\"\r\n\tmsgstr \"b\"\r\n");
  ASSERT_EQ(file.entries.size(), 1u);
  EXPECT_EQ(file.entries[0].id, "a\r");
  EXPECT_EQ(file.entries[0].translation, "b");
  EXPECT_EQ(file.entries[0].line, 4);
}

TEST(PoReaderTest, TakesAsciiAndTheTemplatePlaceholderAsCharsets) {
  for (const char* charset : {"ASCII", "us-ascii", "CHARSET", "UTF8"}) {
    SCOPED_TRACE(charset);
    PoFile file = Read("msgid \"\"\nmsgstr \"Content-Type: text/plain; charset="s + charset +
                       "\\n\"\n\nmsgid \"x\"\nmsgstr \"y\"\n");
    EXPECT_EQ(file.entries.size(), 1u);
  }
}

struct RefusalCase {
  const char* name;
  std::string po;
  int line;
  std::string reason;
};

class PoRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PoRefusalTest, NamesTheFileTheLineAndTheReason) {
  const RefusalCase& c = GetParam();
  try {
    Read(c.po);
    ADD_FAILURE() << "the file was taken";
  } catch (const PoFileError& error) {
    EXPECT_EQ(error.File(), "test.po");
    EXPECT_EQ(error.Line(), c.line);
    EXPECT_EQ(error.Reason(), c.reason);
    EXPECT_EQ(error.Message(), "test.po:" + std::to_string(c.line) + ": " + c.reason);
  }
}

const std::string kLatin1Header =
    "msgid \"\"\nmsgstr \"\"\n\"Project-Id-Version: x\\n\"\n"
    "\"Content-Type: text/plain; charset=ISO-8859-1\\n\"\n\n";

INSTANTIATE_TEST_SUITE_P(
    Refusals, PoRefusalTest,
    ::testing::Values(
        RefusalCase{"OtherCharset", kLatin1Header + "msgid \"a\"\nmsgstr \"b\"\n", 4,
                    "the charset ISO-8859-1 is not supported; convert the file to UTF-8 with "
                    "msgconv --to-code=UTF-8"},
        RefusalCase{"NonAsciiInAsciiFile",
                    "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=ASCII\\n\"\n\n"
                    "msgid \"a\"\nmsgstr \"\xC3\xA9\"\n",
                    5,
                    "text outside ASCII in a file whose header says charset=ASCII; make it say "
                    "charset=UTF-8"},
        RefusalCase{"PluralId", "msgid \"a\"\nmsgid_plural \"as\"\nmsgstr[0] \"b\"\n", 2,
                    "plural entries (msgid_plural) are not supported"},
        RefusalCase{"PluralTranslation", "msgid \"a\"\nmsgstr[0] \"b\"\n", 2,
                    "plural entries (msgstr[0]) are not supported"},
        RefusalCase{"StringNotClosed", "msgid \"a\"\nmsgstr \"b\n", 2,
                    "a string that is not closed before the end of the line"},
        RefusalCase{"BackslashAtLineEnd", "msgid \"a\\\nmsgstr \"b\"\n", 1,
                    "a string that is not closed before the end of the line"},
        RefusalCase{"UnknownKeyword", "msgid \"a\"\nmsgstr \"b\"\n\nmsgcomment \"c\"\n", 4,
                    "unknown keyword 'msgcomment'"},
        RefusalCase{"InvalidUtf8", "msgid \"a\"\nmsgstr \"\xC3\x28\"\n", 2, "invalid UTF-8"},
        RefusalCase{"InvalidUtf8InAComment", "# \xFF\nmsgid \"a\"\nmsgstr \"b\"\n", 1,
                    "invalid UTF-8"},
        RefusalCase{"EscapeMakingInvalidUtf8", "msgid \"a\"\nmsgstr \"\\xff\"\n", 1,
                    "an escape that makes invalid UTF-8"},
        RefusalCase{"UnknownEscape", "msgid \"a\\'b\"\nmsgstr \"\"\n", 1,
                    "invalid escape sequence '\\''"},
        RefusalCase{"NulEscape", "msgid \"a\"\nmsgstr \"\\0\"\n", 2,
                    "an escape for a NUL character, which a PO string cannot hold"},
        RefusalCase{"NulByte", "msgid \"a\"\nmsgstr \"b\0\"\n"s, 2,
                    "a NUL byte, which a PO file cannot hold"},
        RefusalCase{"WideHexEscape", "msgid \"\\x141\"\nmsgstr \"\"\n", 1,
                    "an escape for a value above one byte: '\\x141'"},
        RefusalCase{"DuplicateId", "msgid \"a\"\nmsgstr \"\"\n\n#: x:1\nmsgid \"a\"\nmsgstr \"\"\n",
                    5, "a second entry with the same msgctxt and msgid (the first is on line 1)"},
        RefusalCase{"DuplicateContextAndId",
                    "msgctxt \"c\"\nmsgid \"a\"\nmsgstr \"\"\nmsgctxt \"c\"\nmsgid \"a\"\n"
                    "msgstr \"\"\n",
                    4, "a second entry with the same msgctxt and msgid (the first is on line 1)"},
        RefusalCase{"SecondHeader", "msgid \"\"\nmsgstr \"\"\n\nmsgid \"\"\nmsgstr \"\"\n", 4,
                    "a second header entry (the first is on line 1)"},
        RefusalCase{"NoTranslation", "msgid \"a\"\n\nmsgid \"b\"\nmsgstr \"\"\n", 3,
                    "a second msgid in one entry"},
        RefusalCase{"NoTranslationAtEnd", "msgid \"a\"\nmsgstr \"\"\nmsgid \"b\"\n", 3,
                    "an entry without msgstr"},
        RefusalCase{"TranslationWithoutId", "msgstr \"b\"\n", 1,
                    "msgstr without a msgid before it"},
        RefusalCase{"ContextAfterId", "msgid \"a\"\nmsgctxt \"c\"\nmsgstr \"\"\n", 2,
                    "msgctxt must come before msgid"},
        RefusalCase{"LooseString", "\"a\"\nmsgid \"a\"\nmsgstr \"\"\n", 1,
                    "a string without a keyword before it"},
        RefusalCase{"KeywordWithoutString", "msgid a\nmsgstr \"\"\n", 1,
                    "a string in double quotes must follow msgid"},
        RefusalCase{"TextAfterString", "msgid \"a\" b\nmsgstr \"\"\n", 1,
                    "unexpected text after a string: 'b'"},
        RefusalCase{"CommentInsideEntry", "msgid \"a\"\n# note\nmsgstr \"\"\n", 2,
                    "a comment inside an entry, before its msgstr"}));

// The whole file as jotpo writes one: the header (when there is one), then every entry, each
// with AppendPoEntry.
std::string WrittenPoFile(const PoFile& file) {
  std::string out;
  if (file.header) {
    AppendPoEntry(out, *file.header, true);
  }
  for (const PoEntry& entry : file.entries) {
    AppendPoEntry(out, entry, out.empty());
  }
  return out;
}

TEST(PoWriterTest, WritesAsMsgcatWithoutWrapping) {
  PoEntry header;
  header.translation = "Project-Id-Version: script\nContent-Type: text/plain; charset=UTF-8\n";
  PoEntry entry;
  entry.translatorComments = {"note", ""};
  entry.extractedComments = {"[0].statements[3]"};
  entry.flags = {"c-format", "fuzzy"};
  entry.context = "script.rpyc:5";
  entry.id = "one\ntwo\n\"quoted\" \\ \t\r\a\b\f\v\x01";
  entry.translation = "end\n";
  for (int i = 0; i < 6; ++i) {
    entry.references.push_back("script.rpyc:" + std::to_string(1000000 * i));
  }
  PoFile file{header, {entry}};
  EXPECT_EQ(WrittenPoFile(file),
            "msgid \"\"\n"
            "msgstr \"\"\n"
            "\"Project-Id-Version: script\\n\"\n"
            "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
            "\n"
            "# note\n"
            "#\n"
            "#. [0].statements[3]\n"
            "#: script.rpyc:0 script.rpyc:1000000 script.rpyc:2000000 script.rpyc:3000000\n"
            "#: script.rpyc:4000000 script.rpyc:5000000\n"
            "#, fuzzy, c-format\n"
            "msgctxt \"script.rpyc:5\"\n"
            "msgid \"\"\n"
            "\"one\\n\"\n"
            "\"two\\n\"\n"
            "\"\\\"quoted\\\" \\\\ \\t\\r\\a\\b\\f\\v\x01\"\n"
            "msgstr \"end\\n\"\n");
}

// Every byte value a PO string can hold (all but NUL), in texts of every shape of line breaks:
// what is written reads back the same.
TEST(PoWriterTest, WhatIsWrittenReadsBackExactly) {
  std::string everyByte;
  for (int c = 1; c < 0x80; ++c) {
    everyByte += static_cast<char>(c);
  }
  everyByte += "\xC3\xA9\xE4\xB8\x96\xF0\x9F\x98\x80";
  PoFile file;
  file.header.emplace();
  file.header->translation = "Content-Type: text/plain; charset=UTF-8\n";
  const std::vector<std::string> ids = {
      everyByte,          "\n",  "\n\n", "a\n", "\na", "a\r\nb\r\n", "\\n", "<tag>\n<next>",
      " lead and trail ", "\"\""};
  for (size_t i = 0; i < ids.size(); ++i) {
    PoEntry entry;
    entry.id = ids[i];
    entry.translation = ids[(i + 1) % ids.size()];
    entry.references = {"s.rpyc:" + std::to_string(i)};
    if (i % 2 == 0) {
      entry.context = ids[i] + "|ctx";
    }
    file.entries.push_back(entry);
  }
  const std::string written = WrittenPoFile(file);
  PoFile back = Read(written);
  ASSERT_EQ(back.entries.size(), ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(back.entries[i].id, file.entries[i].id);
    EXPECT_EQ(back.entries[i].translation, file.entries[i].translation);
    EXPECT_EQ(back.entries[i].context, file.entries[i].context);
    EXPECT_EQ(back.entries[i].references, file.entries[i].references);
  }
  EXPECT_EQ(WrittenPoFile(back), written);
}

}  // namespace
}  // namespace jot

namespace jot {
namespace {

TEST(PoReaderTest, ReadingForAnImportKeepsOnlyTheFlagsOfTheComments) {
  const std::string po =
      "# note\n#. extracted\n#: a.rpyc:1\n#, fuzzy\nmsgid \"a\"\nmsgstr \"b\"\n\n"
      "msgid \"c\"\nmsgstr \"d\"\n";
  const PoFile full = ReadPoFile(po, "fr.po");
  const PoFile lean = ReadPoTranslations(po, "fr.po");
  ASSERT_EQ(lean.entries.size(), 2u);
  EXPECT_TRUE(lean.entries[0].IsFuzzy());
  EXPECT_TRUE(lean.entries[0].references.empty());
  EXPECT_TRUE(lean.entries[0].translatorComments.empty());
  EXPECT_TRUE(lean.entries[0].extractedComments.empty());
  EXPECT_EQ(full.entries[0].references, std::vector<std::string>{"a.rpyc:1"});
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(lean.entries[i].id, full.entries[i].id);
    EXPECT_EQ(lean.entries[i].translation, full.entries[i].translation);
    EXPECT_EQ(lean.entries[i].line, full.entries[i].line);
  }
  EXPECT_THROW(ReadPoTranslations(po + "\n# x\nmsgid \"a\"\nmsgstr \"\"\n", "fr.po"), PoFileError);
}

// The charset a header names, for the reader's check and for the reading on threads, which
// cuts a file into pieces only when the whole of it is read as UTF-8.
TEST(FindHeaderCharset, NamesTheCharsetOfTheContentTypeLineOnly) {
  struct Case {
    const char* header;
    const char* name;  // null: none found
    size_t offset;
    bool utf8;
  };
  const Case cases[] = {
      {"Language: de\nContent-Type: text/plain; charset=UTF-8\n", "UTF-8", 47, true},
      {"content-type: text/plain; CHARSET=utf8; x\n", "utf8", 34, true},
      {"Content-Type: text/plain; charset=CHARSET\n", "CHARSET", 34, true},
      {"Content-Type: text/plain; charset=ISO-8859-1 \n", "ISO-8859-1", 34, false},
      {"Content-Type: text/plain; charset=\n", "", 34, false},
      {"Content-Type: text/plain\ncharset=UTF-8\n", nullptr, 0, false},
      {"Language: de\n", nullptr, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const std::optional<HeaderCharset> found = FindHeaderCharset(c.header);
    ASSERT_EQ(found.has_value(), c.name != nullptr);
    if (found) {
      EXPECT_EQ(found->name, c.name);
      EXPECT_EQ(found->offset, c.offset);
      EXPECT_EQ(found->IsUtf8(), c.utf8);
    }
  }
}

}  // namespace
}  // namespace jot
