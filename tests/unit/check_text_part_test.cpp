/*
 * Checks the checker that compares a text part, the edited listing of string records, with the
 * binary part it belongs to. Each case fills two buffers, runs CheckTextPart and compares the
 * counts and the findings, in order, with their line, severity and a piece of the message. The
 * first suite uses a binary whose records are found by the scan alone; the second uses pickles,
 * where the structure tells real strings, identifiers and frames apart. The remaining tests cover
 * the fallback between the two, line counting, the formatted messages and the command line.
 */
#include "check_text_part.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_command_line.h"
#include "record_fixtures.h"
#include "test_support.h"

namespace jot {
namespace {

using namespace std::string_literals;
using testing::Contents;
using testing::Fill;
using testing::Header;
using testing::kBom;
using testing::StringRecord;
using testing::TextRecord;

// Three strings: "Hello" from 7 to 12, "abc" from 18 to 21 and "Bye" CR LF from 27 to 32.
const std::string kBinary = "\x80\x02"s + StringRecord("Hello") + "q" + StringRecord("abc") + "q" +
                            StringRecord("Bye\r\n") + ".";
const std::string kHello = TextRecord(7, 12, "Hello");
const std::string kAbc = TextRecord(18, 21, "abc");
const std::string kBye = TextRecord(27, 32, "Bye\r\n");
// It must stay below the three records: objects at namespace scope in one file are initialised in
// the order of their definitions, and this one is built from the others.
const std::string kUnedited = kBom + kHello + kAbc + kBye;

// A finding as the cases expect it: its line, its kind and a part of its message.
struct Expected {
  int32_t line;
  Severity severity;
  std::string part;
};

// One text part, always checked against kBinary. In that binary the q before a record takes the
// record's X as its argument, so it is no well-formed pickle and the cases depend on the scan for
// records. An edit of "Hello" thus draws no finding about the script's structure.
struct CheckCase {
  const char* name;
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores
  // and must differ from the others in its suite.
  std::string textPart;
  // Counts the headers that could be read, not the records that are right. A header with '-' for
  // ':' is an error but still counts, giving 3; one with seven digits does not, giving 2. A record
  // that stands there twice is counted twice, giving 4, and offsets that name no string count too.
  int32_t records;
  // Counts the records whose text differs from the bytes between their offsets. An emptied record
  // is not an edit: with "Hallo, Welt" and "" in two records the count is 1. Line ends of LF alone
  // and additional empty lines after an unchanged text do not make it edited either.
  int32_t edited;
  std::vector<Expected> findings;
};

constexpr Severity kError = Severity::kError;
constexpr Severity kWarning = Severity::kWarning;

// The cases also fix limits from both sides: an edited text of 5000 bytes draws a warning and one
// of 4999 does not. A part saved as UTF-16, or one that is no text, gives a single error and no
// warnings about missing records, while an empty part gives just the warning that all 3 are
// missing.
class CheckTextPartTest : public ::testing::TestWithParam<CheckCase> {};

// Runs one check and tests it at three levels: the input buffers, the counts and then each
// finding. Only a part of each message is compared, so the wording around it can change without
// touching the table.
TEST_P(CheckTextPartTest, FindsEveryMistakeOnItsLine) {
  const CheckCase& c = GetParam();
  ByteBuffer binary;
  Fill(binary, kBinary);
  ByteBuffer textPart;
  Fill(textPart, c.textPart);
  ByteBuffer textBuffer;
  const CheckResult result = CheckTextPart(binary, textPart, textBuffer);
  // The check may only read its two inputs. Comparing them afterwards catches a write into either,
  // which the findings alone would not show.
  EXPECT_EQ(Contents(binary), kBinary);
  EXPECT_EQ(Contents(textPart), c.textPart);
  EXPECT_EQ(result.records, c.records);
  EXPECT_EQ(result.edited, c.edited);
  // Counted from the findings themselves, so that the totals in the result are compared with the
  // list they summarise and not with a second number in the table.
  int32_t errors = 0;
  // Must end the test on a mismatch, because the loop below indexes both lists with the same i.
  // The first finding is printed to show what was unexpected.
  ASSERT_EQ(result.findings.size(), c.findings.size())
      << (result.findings.empty() ? "" : FormatFinding("t", result.findings[0]));
  for (size_t i = 0; i < c.findings.size(); ++i) {
    const Finding& found = result.findings[i];
    EXPECT_EQ(found.line, c.findings[i].line) << found.message;
    EXPECT_EQ(found.severity, c.findings[i].severity) << found.message;
    EXPECT_NE(found.message.find(c.findings[i].part), std::string::npos) << found.message;
    errors += found.severity == kError ? 1 : 0;
  }
  EXPECT_EQ(result.errors, errors);
  // Holds because a finding is either an error or a warning; a third severity would break this
  // sum.
  EXPECT_EQ(result.warnings, static_cast<int32_t>(c.findings.size()) - errors);
}

// Lines of kUnedited: the headers stand on lines 1, 4 and 7; "Bye" on line 8.
INSTANTIATE_TEST_SUITE_P(
    TextParts, CheckTextPartTest,
    ::testing::Values(
        CheckCase{"Unedited", kUnedited, 3, 0, {}},
        CheckCase{"UneditedWithLfLineEnds",
                  kBom + Header(7, 12, "\n") + "Hello\n\n" + Header(18, 21, "\n") + "abc\n\n" +
                      Header(27, 32, "\n") + "Bye\n\n",
                  3,
                  0,
                  {}},
        CheckCase{"WithoutByteOrderMarkAndWithNotesOnTop",
                  "Chapter 1, checked\r\n" + kHello + kAbc + kBye,
                  3,
                  0,
                  {}},
        CheckCase{"EditedAndEmptied",
                  kBom + TextRecord(7, 12, "Hallo, Welt") + TextRecord(18, 21, "") + kBye,
                  3,
                  1,
                  {}},
        CheckCase{"DamagedHeaderThatStillReads",
                  kBom + kHello + "<00000012-00000015>\r\nabc\r\n\r\n" + kBye,
                  3,
                  0,
                  {{4, kError, "damaged record header \"<00000012-00000015>\""}}},
        CheckCase{"DamagedHeaderShownWithControlBytesEscaped",
                  kBom + kHello + "<0000001\x01:00000015>\r\nabc\r\n\r\n" + kBye,
                  2,
                  0,
                  {{4, kError, "damaged record header \"<0000001\\x01:00000015>\""},
                   {7, kWarning, "1 string record"}}},
        CheckCase{"HeaderLineWithTextOnIt",
                  kBom + kHello + "<00000012:00000015>abc\r\n\r\n" + kBye,
                  3,
                  1,
                  {{4, kError, "damaged record header"}}},
        CheckCase{"DamagedHeaderThatDoesNotRead",
                  kBom + kHello + "<0000012:00000015>\r\nabc\r\n\r\n" + kBye,
                  2,
                  0,
                  {{4, kError, "damaged record header \"<0000012:00000015>\""},
                   {7, kWarning,
                    "1 string record of the binary part is not in the text part "
                    "(<00000012:00000015>, before this line)"}}},
        CheckCase{"TextLineBeginningWithLessThan",
                  kBom + TextRecord(7, 12, "Hallo\r\n<b>Welt</b>") + kAbc + kBye,
                  3,
                  1,
                  {{3, kError,
                    "a line of a text may not begin with '<': this line belongs to "
                    "the text under the header at line 1"}}},
        CheckCase{"LessThanInANoteBeforeTheFirstHeader",
                  kBom + "see <notes>\r\n" + kHello + kAbc + kBye,
                  3,
                  0,
                  {{1, kError, "a note before the first record header may not hold '<'"}}},
        CheckCase{"RecordsOutOfOrder",
                  kBom + kAbc + kHello + kBye,
                  3,
                  0,
                  {{4, kError,
                    "records out of order: this record comes before the record at "
                    "line 1"}}},
        CheckCase{"RecordTwice",
                  kBom + kHello + kHello + kAbc + kBye,
                  4,
                  0,
                  {{4, kError, "this record repeats the record at line 1"}}},
        CheckCase{"RecordsOverlapping",
                  kBom + TextRecord(7, 20, "Hello") + kAbc + kBye,
                  3,
                  1,
                  {{1, kError, "<00000007:00000014> names no string record"},
                   {4, kError, "this record overlaps the record at line 1"},
                   {4, kWarning, "(<00000007:0000000C>, before this line)"}}},
        CheckCase{"StartOffsetPastTheEnd",
                  kBom + kHello + kAbc + TextRecord(0x40, 0x43, "Bye"),
                  3,
                  1,
                  {{7, kError,
                    "the start offset of <00000040:00000043> lies past the end of the "
                    "binary part (33 bytes)"},
                   {9, kWarning, "(<0000001B:00000020>, after the last record)"}}},
        CheckCase{"EndOffsetPastTheEnd",
                  kBom + kHello + kAbc + TextRecord(27, 0x100, "Bye"),
                  3,
                  1,
                  {{7, kError, "the end offset of <0000001B:00000100> lies past the end"},
                   {9, kWarning, "1 string record"}}},
        CheckCase{"StartAfterEnd",
                  kBom + kHello + TextRecord(21, 18, "abc") + kBye,
                  3,
                  1,
                  {{4, kError, "the start offset of <00000015:00000012> lies after its end offset"},
                   {7, kWarning, "1 string record"}}},
        CheckCase{"OffsetsOfNoString",
                  kBom + kHello + TextRecord(19, 21, "bc") + kBye,
                  3,
                  0,
                  {{4, kError, "<00000013:00000015> names no string record of the binary part"},
                   {4, kWarning, "(<00000012:00000015>, before this line)"}}},
        CheckCase{"StartOffsetFFFFFFFF",
                  kBom + kHello + TextRecord(0xFFFFFFFF, 21, "abc") + kBye,
                  3,
                  0,
                  {{4, kError, "start offset FFFFFFFF marks the end of the records"},
                   {7, kWarning, "1 string record"}}},
        CheckCase{"DeletedRecordsAtTheEnd",
                  kBom + kHello,
                  1,
                  0,
                  {{3, kWarning,
                    "2 string records of the binary part are not in the text part "
                    "(the first: <00000012:00000015>, after the last record)"}}},
        CheckCase{"TrailingLineBreakOfTheOriginalLost",
                  kBom + kHello + kAbc + TextRecord(27, 32, "Tschüss\r\n"),
                  3,
                  1,
                  {{7, kWarning, "the original of this edited text ends in a line break"}}},
        CheckCase{
            "EmptyLinesAfterAnEditedText",
            kBom + TextRecord(7, 12, "Hallo\r\n\r\n") + kAbc + kBye,
            3,
            1,
            {{1, kWarning, "the empty lines at the end of this edited text will be dropped"}}},
        CheckCase{"EmptyLinesAfterAnUneditedText",
                  kBom + TextRecord(7, 12, "Hello\r\n\r\n\n") + kAbc + kBye,
                  3,
                  0,
                  {}},
        CheckCase{"LongText",
                  kBom + TextRecord(7, 12, std::string(5000, 'x')) + kAbc + kBye,
                  3,
                  1,
                  {{1, kWarning, "this edited text is 5000 bytes long"}}},
        CheckCase{"TextOf4999BytesIsFine",
                  kBom + TextRecord(7, 12, std::string(4999, 'x')) + kAbc + kBye,
                  3,
                  1,
                  {}},
        CheckCase{"EditedTextNotUtf8",
                  kBom + kHello + TextRecord(18, 21, "line one\r\nd\xE9j\xE0") + kBye,
                  3,
                  1,
                  {{6, kWarning, "this line of an edited text is not valid UTF-8 (byte 0xE9)"}}},
        CheckCase{"Utf16ByteOrderMark",
                  "\xFF\xFE<\0"s,
                  0,
                  0,
                  {{1, kError, "the text part is saved as UTF-16"}}},
        CheckCase{"Utf16WithoutByteOrderMark",
                  "<\0000\0000\0"s,
                  0,
                  0,
                  {{1, kError, "the text part is not UTF-8 text"}}},
        CheckCase{"NoTextPartAtAll",
                  "\x78\x9C\x03\x00\xFF"s,
                  0,
                  0,
                  {{1, kError, "the text part is not UTF-8 text"}}},
        CheckCase{"EmptyTextPart",
                  "",
                  0,
                  0,
                  {{1, kWarning, "3 string records of the binary part are not in the text part"}}},
        CheckCase{"HeaderCutShortAtTheEnd",
                  kBom + kHello + kAbc + kBye + "<0000",
                  3,
                  0,
                  {{11, kError,
                    "a line of a text may not begin with '<': this line belongs to the "
                    "text under the header at line 7"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same checks with the script's structure: binary parts that read as pickles.
// Protocol 3: a list of "Hello there." (11 to 23), "start" (28 to 33) and a bytes object whose
// bytes hold a string record of the scan that is no string: "z" (41 to 42).
const std::string kListPickle = "\x80\x03]q\x00("s + StringRecord("Hello there.") +
                                StringRecord("start") + "C\x08\x89X\x01\x00\x00\x00z\x01"s + "e.";
const std::string kListUnedited = kBom + TextRecord(11, 23, "Hello there.") +
                                  TextRecord(28, 33, "start") + TextRecord(41, 42, "z");
// Protocol 4: "Hello there." (16 to 28) alone, inside a frame of 18 bytes.
const std::string kFramedPickle =
    "\x80\x04\x95\x12\x00\x00\x00\x00\x00\x00\x00"s + StringRecord("Hello there.") + ".";

// Protocol 2: a list of one memoised "start" (11 to 16), fetched 39 times more.
std::string ManyUses() {
  // The list is stored in memo slot 0 and the string in slot 1. The opening mark makes all that
  // follows, up to the final e, items of the list.
  std::string pickle = "\x80\x02]q\x00("s + StringRecord("start") + "q\x01";
  for (int i = 0; i < 39; ++i) {
    // Fetches memo slot 1 again, which adds another use of the same string without another record
    // in the binary. With the first use that makes 40 places for a single record.
    pickle += "h\x01";
  }
  // The e appends everything since the mark to the list, and the dot is the STOP opcode, without
  // which the data would not read as a pickle.
  return pickle + "e.";
}
const std::string kManyUses = ManyUses();

// Unlike the first suite, each case brings its own binary, since the findings depend on how the
// pickle is built. The record and edit counts are left out here.
struct StructureCase {
  const char* name;
  std::string binary;
  std::string textPart;
  std::vector<Expected> findings;
};

class CheckScriptStructureTest : public ::testing::TestWithParam<StructureCase> {};

// Follows the same steps as the first suite, but on binaries that read as pickles, so that the
// findings which need the script's structure can appear.
TEST_P(CheckScriptStructureTest, FindsEditsThatBreakTheScript) {
  const StructureCase& c = GetParam();
  ByteBuffer binary;
  Fill(binary, c.binary);
  ByteBuffer textPart;
  Fill(textPart, c.textPart);
  ByteBuffer textBuffer;
  const CheckResult result = CheckTextPart(binary, textPart, textBuffer);
  // Comes first because a binary that does not read as a pickle is checked by the scan alone. The
  // structure findings would then be missing, and the reason printed here explains why.
  EXPECT_TRUE(result.readAsPickle) << result.pickleFailure;
  ASSERT_EQ(result.findings.size(), c.findings.size())
      << (result.findings.empty() ? "" : FormatFinding("t", result.findings[0]));
  for (size_t i = 0; i < c.findings.size(); ++i) {
    const Finding& found = result.findings[i];
    EXPECT_EQ(found.line, c.findings[i].line) << found.message;
    EXPECT_EQ(found.severity, c.findings[i].severity) << found.message;
    EXPECT_NE(found.message.find(c.findings[i].part), std::string::npos) << found.message;
  }
}

// The same kind of edit is judged by what the bytes are. Changing z is an error, but emptying it
// is fine, as an emptied record is no edit. In the frame of 18 bytes, "Hallo, Welt!" keeps the 12
// bytes of the original and passes, while "Hallo!" has 6 and leaves the stored length wrong. ED A0
// 80 is an encoded surrogate and only draws a warning; when E9 follows it, the error names E9, the
// first byte that cannot be loaded.
INSTANTIATE_TEST_SUITE_P(
    Pickles, CheckScriptStructureTest,
    ::testing::Values(
        StructureCase{"Unedited", kListPickle, kListUnedited, {}},
        StructureCase{"TextTranslated",
                      kListPickle,
                      kBom + TextRecord(11, 23, "Hallo, du.") + TextRecord(28, 33, "start") +
                          TextRecord(41, 42, "z"),
                      {}},
        StructureCase{
            "RecordThatIsNoStringEdited",
            kListPickle,
            kBom + TextRecord(11, 23, "Hello there.") + TextRecord(28, 33, "start") +
                TextRecord(41, 42, "y"),
            {{7, kError, "this record is not a string of the script: its bytes are other data"}}},
        StructureCase{"RecordThatIsNoStringEmptied",
                      kListPickle,
                      kBom + TextRecord(11, 23, "Hello there.") + TextRecord(28, 33, "start") +
                          TextRecord(41, 42, ""),
                      {}},
        StructureCase{"IdentifierEdited",
                      kListPickle,
                      kBom + TextRecord(11, 23, "Hello there.") + TextRecord(28, 33, "anfang") +
                          TextRecord(41, 42, "z"),
                      {{4, kWarning,
                        "an identifier in the place []: translating it may break the game; "
                        "where it stands: [1]"}}},
        // Contexts are kept for the first uses only; the count covers every use.
        StructureCase{"IdentifierUsedInManyPlaces",
                      kManyUses,
                      kBom + TextRecord(11, 16, "anfang"),
                      {{1, kWarning, "where it stands: [0] (and 39 more places)"}}},
        // Python decodes strings with "surrogatepass": an encoded surrogate loads.
        StructureCase{"EncodedSurrogateLoads",
                      kListPickle,
                      kBom + TextRecord(11, 23, "Hallo \xED\xA0\x80") +
                          TextRecord(28, 33, "start") + TextRecord(41, 42, "z"),
                      {{2, kWarning, "is not valid UTF-8 (byte 0xED): the game will show"}}},
        StructureCase{
            "NoUtf8AfterAnEncodedSurrogate",
            kListPickle,
            kBom + TextRecord(11, 23, "\xED\xA0\x80 d\xE9j\xE0") + TextRecord(28, 33, "start") +
                TextRecord(41, 42, "z"),
            {{2, kError, "is not valid UTF-8 (byte 0xE9): the script would no longer load"}}},
        StructureCase{
            "SameLengthInsideAFrame", kFramedPickle, kBom + TextRecord(16, 28, "Hallo, Welt!"), {}},
        StructureCase{
            "OtherLengthInsideAFrame",
            kFramedPickle,
            kBom + TextRecord(16, 28, "Hallo!"),
            {{1, kError, "a text of 6 bytes in place of 12 leaves the frame's length wrong"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Shows the fallback: the edit of z that is an error in a readable pickle passes here, because the
// scan cannot tell that z is no string. The two records left out of the text part are only
// warnings, so the error count stays 0.
TEST(CheckTextPart, BinaryPartThatIsNoPickleIsCheckedByTheScanAlone) {
  ByteBuffer binary;
  // The whole pickle has 45 bytes. Without the last one, 44 remain, so the reader runs out of data
  // at offset 2C in hexadecimal, which the expected message names.
  Fill(binary, kListPickle.substr(0, kListPickle.size() - 1));  // without its STOP opcode
  ByteBuffer textPart;
  Fill(textPart, kBom + TextRecord(41, 42, "y"));
  ByteBuffer textBuffer;
  const CheckResult result = CheckTextPart(binary, textPart, textBuffer);
  EXPECT_FALSE(result.readAsPickle);
  EXPECT_EQ(result.pickleFailure, "at offset 0000002C, the data ends before the STOP opcode");
  EXPECT_EQ(result.errors, 0);
  EXPECT_EQ(FormatPickleNote("x.bin", result),
            "x.bin: note: the binary part does not read as a pickle (at offset 0000002C, the data "
            "ends before the STOP opcode): its records are checked as the scan finds them, "
            "without telling strings of the script from other data");
  // The same text part against the complete pickle: the note must then be empty, so a caller can
  // tell from it whether there is anything to print.
  ByteBuffer pickle;
  Fill(pickle, kListPickle);
  EXPECT_EQ(FormatPickleNote("x.bin", CheckTextPart(pickle, textPart, textBuffer)), "");
}

TEST(CheckTextPart, RecordAfterThePicklesStopIsNoStringOfTheScript) {
  // Python's unpickler ignores the bytes after STOP: a record there is data, not a string.
  ByteBuffer binary;
  // The pickle ends at 45 and the header of the added record takes five bytes, so "tail" stands
  // from 50 to 54, the offsets used in the text part below.
  Fill(binary, kListPickle + StringRecord("tail"));
  ByteBuffer textPart;
  Fill(textPart, kBom + TextRecord(11, 23, "Hallo da.") + TextRecord(50, 54, "Ende"));
  ByteBuffer textBuffer;
  const CheckResult result = CheckTextPart(binary, textPart, textBuffer);
  EXPECT_TRUE(result.readAsPickle) << result.pickleFailure;
  // The two records that the text part leaves out, at 28 and 41, are warnings. The edit of "tail"
  // must be the only error, and it stays one although the new text has the same length.
  ASSERT_EQ(result.errors, 1);
  // Shows that the counted error is really in the list; without it, a list that held no error
  // would pass the loop unnoticed.
  bool named = false;
  for (const Finding& finding : result.findings) {
    if (finding.severity == kError) {
      EXPECT_EQ(finding.line, 4);  // the record's header
      EXPECT_NE(finding.message.find("not a string of the script"), std::string::npos)
          << finding.message;
      named = true;
    }
  }
  EXPECT_TRUE(named);
}

TEST(CheckTextPart, LineNumbersCountLineFeedsOnly) {
  // A CR alone ends no line: "a" CR "b" is one line, so the header after it stands on line 4.
  ByteBuffer binary;
  Fill(binary, kBinary);
  ByteBuffer textPart;
  Fill(textPart, kBom + TextRecord(7, 12, "a\rb") + "<zz>\r\n");
  ByteBuffer textBuffer;
  const CheckResult result = CheckTextPart(binary, textPart, textBuffer);
  // Guards the access to the first element below. That element is the broken header; the warnings
  // about records left out do not come before it.
  ASSERT_FALSE(result.findings.empty());
  EXPECT_EQ(result.findings[0].line, 4);
  EXPECT_EQ(result.findings[0].severity, kError);
}

// The name is printed as it was given, folder and case included. The summary chooses singular or
// plural for each count, and the values cover both: 1 record and 1 error against 2 warnings.
TEST(CheckTextPart, FormatsFindingsAndTheSummary) {
  EXPECT_EQ(FormatFinding("dir/x.TXT", {12, kError, "broken"}), "dir/x.TXT:12: error: broken");
  EXPECT_EQ(FormatFinding("x.txt", {1, kWarning, "odd"}), "x.txt:1: warning: odd");
  // Filled by hand with just the fields that the summary prints, so the format is tested without
  // running a check.
  CheckResult result;
  result.records = 1;
  result.edited = 0;
  result.errors = 1;
  result.warnings = 2;
  EXPECT_EQ(FormatSummary("x.txt", result), "x.txt: 1 record, 0 edited, 1 error, 2 warnings");
}

// The arguments come without the program's name. An empty name stands for none given, and the
// unknown option is kept as it was typed, with its dashes and any value.
struct CommandLineCase {
  const char* name;
  std::vector<std::string> arguments;
  CheckAction action;
  std::string nameGiven;
  std::string unknown;
};

class ParseCheckCommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

// All three fields are compared in each case, so a case also shows what must stay empty, such as
// the unknown option when help is asked for.
TEST_P(ParseCheckCommandLineTest, ReadsOptionsTheGnuWay) {
  const CommandLineCase& c = GetParam();
  const CheckCommandLine commandLine = ParseCheckCommandLine(c.arguments);
  EXPECT_EQ(commandLine.action, c.action);
  EXPECT_EQ(commandLine.name, c.nameGiven);
  EXPECT_EQ(commandLine.unknownOption, c.unknown);
}

// A long option may be shortened as long as it is the start of a known one: "--v" means version,
// but "--verbose" goes beyond it and is unknown. Options are found after a name too, and the name
// is kept. Only the first name counts, even when it is empty, so "b" after "" is ignored. A double
// dash ends the options, which makes "--help" after it a name, and a single dash is a name as
// well.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ParseCheckCommandLineTest,
    ::testing::Values(
        CommandLineCase{"Nothing", {}, CheckAction::kCheck, "", ""},
        CommandLineCase{"OneName", {"x.txt"}, CheckAction::kCheck, "x.txt", ""},
        CommandLineCase{"OnlyTheFirstNameCounts", {"a", "b"}, CheckAction::kCheck, "a", ""},
        CommandLineCase{"EmptyFirstNameCountsAsNone", {"", "b"}, CheckAction::kCheck, "", ""},
        CommandLineCase{"Help", {"--help"}, CheckAction::kHelp, "", ""},
        CommandLineCase{"HelpAfterAName", {"x.txt", "--help"}, CheckAction::kHelp, "x.txt", ""},
        CommandLineCase{"StartOfHelp", {"--he"}, CheckAction::kHelp, "", ""},
        CommandLineCase{"Version", {"--version"}, CheckAction::kVersion, "", ""},
        CommandLineCase{"StartOfVersion", {"--v"}, CheckAction::kVersion, "", ""},
        CommandLineCase{"UnknownLong", {"--verbose"}, CheckAction::kUnknownOption, "", "--verbose"},
        CommandLineCase{
            "HelpWithAValue", {"--help=all"}, CheckAction::kUnknownOption, "", "--help=all"},
        CommandLineCase{"UnknownShort", {"-x"}, CheckAction::kUnknownOption, "", "-x"},
        CommandLineCase{"DashAloneIsAName", {"-"}, CheckAction::kCheck, "-", ""},
        CommandLineCase{"NameAfterDoubleDash", {"--", "-x.txt"}, CheckAction::kCheck, "-x.txt", ""},
        CommandLineCase{"OptionsAfterDoubleDashAreNames",
                        {"--", "--help", "b"},
                        CheckAction::kCheck,
                        "--help",
                        ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A long option is quoted whole, while of a group of short ones only the letter that failed is
// named: "-xy" reports x. Both messages use CR LF line ends, on the second line too.
TEST(UnknownOptionMessage, NamesTheOptionAndTheHelp) {
  EXPECT_EQ(UnknownOptionMessage("--verbose"),
            "jotcheck: unrecognized option '--verbose'\r\n"
            "Try 'jotcheck --help' for more information.\r\n");
  EXPECT_EQ(UnknownOptionMessage("-xy"),
            "jotcheck: invalid option -- 'x'\r\n"
            "Try 'jotcheck --help' for more information.\r\n");
}

}  // namespace
}  // namespace jot
