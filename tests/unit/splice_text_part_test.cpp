/*
 * Checks that the texts of an edited text part are put back into a binary part at the offsets
 * their headers name. Splice runs one such pass on plain strings, and Extract produces the text
 * part an unedited script would have. The cases follow a cursor that moves forward through the
 * binary part: bytes before a record are copied, the length field in front of the text is
 * rewritten, the new text is written, and reading goes on at the record's end offset. Further
 * cases cover offsets that cannot be followed and line breaks at the end of a text, which unedited
 * strings must keep.
 */
#include "splice_text_part.h"

#include <gtest/gtest.h>

#include <string>

#include "extract_text_part.h"
#include "failure.h"
#include "record_fixtures.h"
#include "test_support.h"

namespace jot {
namespace {

using namespace std::string_literals;
using testing::Contents;
using testing::ExpectFailure;
using testing::Fill;
using testing::kBom;
using testing::LengthField;
using testing::StringRecord;
using testing::TextRecord;

std::string Splice(std::string_view binaryBytes, std::string_view textPartBytes) {
  ByteBuffer binary;
  Fill(binary, binaryBytes);
  ByteBuffer textPart;
  Fill(textPart, textPartBytes);
  ByteBuffer textBuffer;
  ByteBuffer newBinary;
  SpliceTextPart(binary, textPart, textBuffer, newBinary);
  // Checked on each successful call, so every case that returns also proves that the input was
  // only read.
  EXPECT_EQ(Contents(binary), binaryBytes) << "the binary part must stay as it was";
  return Contents(newBinary);
}

std::string Extract(std::string_view binaryBytes) {
  ByteBuffer binary;
  Fill(binary, binaryBytes);
  ByteBuffer textPart;
  ExtractTextPart(binary, textPart);
  return Contents(textPart);
}

// Two strings with bytes around them: "abc" from 5 to 8 and "de" from 14 to 16.
const std::string kTwoStrings = StringRecord("abc") + "\x01" + StringRecord("de") + "\x2E";
// Longer than the 5000 bytes at which the case below expects a text still to be written whole.
const std::string kLongText(6000, 'x');

struct SpliceCase {
  const char* name;
  std::string binary;
  std::string textPart;
  std::string newBinary;
};

class SpliceTextPartTest : public ::testing::TestWithParam<SpliceCase> {};

TEST_P(SpliceTextPartTest, PutsEachTextInPlaceOfItsString) {
  const SpliceCase& c = GetParam();
  EXPECT_EQ(Splice(c.binary, c.textPart), c.newBinary);
}

// In the worked example 5 bytes are copied, the last 4 of them are overwritten with the new length
// 5, "Hello" follows, and the rest is copied from offset 8. The case without a type byte shows the
// same steps on plain digits: "012345" is copied, "2345" gives way to the length 2, "AB" is
// written and "789" follows. A text that is empty or holds only line breaks leaves its string
// alone, so a string cannot be emptied this way.
INSTANTIATE_TEST_SUITE_P(
    TextParts, SpliceTextPartTest,
    ::testing::Values(
        SpliceCase{"WorkedExample", "\x58\x03\x00\x00\x00\x61\x62\x63\x2E"s,
                   kBom + TextRecord(5, 8, "Hello"),
                   "\x58\x05\x00\x00\x00\x48\x65\x6C\x6C\x6F\x2E"s},
        SpliceCase{"LongerThenShorter", kTwoStrings,
                   kBom + TextRecord(5, 8, "ABCDEFG") + TextRecord(14, 16, "Z"),
                   StringRecord("ABCDEFG") + "\x01" + StringRecord("Z") + "\x2E"},
        SpliceCase{"ShorterThenLonger", kTwoStrings,
                   kBom + TextRecord(5, 8, "A") + TextRecord(14, 16, "Grüße"),
                   StringRecord("A") + "\x01" + StringRecord("Grüße") + "\x2E"},
        SpliceCase{"EmptiedTextLeavesTheString", kTwoStrings,
                   kBom + TextRecord(5, 8, "") + TextRecord(14, 16, "Z"),
                   StringRecord("abc") + "\x01" + StringRecord("Z") + "\x2E"},
        SpliceCase{"OnlyLineBreaksLeaveTheString", kTwoStrings,
                   kBom + TextRecord(5, 8, "A") + TextRecord(14, 16, "\r\n\n"),
                   StringRecord("A") + "\x01" + StringRecord("de") + "\x2E"},
        SpliceCase{"DeletedRecordLeavesTheString", kTwoStrings, kBom + TextRecord(14, 16, "Z"),
                   StringRecord("abc") + "\x01" + StringRecord("Z") + "\x2E"},
        SpliceCase{"NoRecordsCopiesTheWholeBinaryPart", kTwoStrings, kBom, kTwoStrings},
        SpliceCase{"EmptyTextPartCopiesTheWholeBinaryPart", kTwoStrings, "", kTwoStrings},
        SpliceCase{"EmptyBinaryPart", "", kBom, ""},
        SpliceCase{"StartOffsetFFFFFFFFEndsTheReading", kTwoStrings,
                   kBom + TextRecord(5, 8, "A") + TextRecord(0xFFFFFFFF, 0, "ignored") +
                       TextRecord(14, 16, "Z"),
                   StringRecord("A") + "\x01" + StringRecord("de") + "\x2E"},
        SpliceCase{"TextOf5000BytesOrMoreWrittenWhole", kTwoStrings,
                   kBom + TextRecord(5, 8, kLongText),
                   StringRecord(kLongText) + "\x01" + StringRecord("de") + "\x2E"},
        SpliceCase{"RecordAtTheEndOfTheBinaryPart", StringRecord("abc"),
                   kBom + TextRecord(5, 8, "xy"), StringRecord("xy")},
        // Nothing is checked but the offsets: the type byte, E against S and the old length
        // are taken as they stand.
        SpliceCase{"NoTypeByteOrMatchingLengthNeeded", "0123456789", kBom + TextRecord(6, 7, "AB"),
                   "01"s + LengthField(2) + "AB789"},
        // The second record's start equals the cursor: no bytes are copied, so its length goes
        // over the last 4 bytes of the first new text.
        SpliceCase{"StartAtTheCursorCopiesNothingFirst", StringRecord("ab") + ".",
                   kBom + TextRecord(5, 7, "WXYZ") + TextRecord(7, 7, "Q"),
                   "X"s + LengthField(4) + LengthField(1) + "Q."},
        SpliceCase{"StartOffsetFourIsEnough", "0123456789", kBom + TextRecord(4, 5, "Q"),
                   LengthField(1) + "Q56789"},
        SpliceCase{"TextHoldingALineBreakKeepsIt", kTwoStrings,
                   kBom + TextRecord(5, 8, "a\r\nb") + TextRecord(14, 16, "c\nd"),
                   StringRecord("a\r\nb") + "\x01" + StringRecord("c\nd") + "\x2E"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  std::string binary;
  std::string textPart;
  bool readError;  // "Stream read error", else "Stream write error"
};

class SpliceTextPartFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SpliceTextPartFailureTest, FailsOnOffsetsItCannotFollow) {
  const FailureCase& c = GetParam();
  // Read errors come from offsets that cannot be reached in the binary part, write errors from a
  // length field that would begin before the new binary part does.
  if (c.readError) {
    ExpectFailure<StreamReadError>([&] { Splice(c.binary, c.textPart); }, "Stream read error");
  } else {
    ExpectFailure<StreamWriteError>([&] { Splice(c.binary, c.textPart); }, "Stream write error");
  }
}

// A start below the cursor is a read error: after the record 5 to 15 the cursor is at 15, so a
// start at 14 fails. Empty texts move the cursor too, which is why their order counts. 0xFFFFFFFE
// fails where 0xFFFFFFFF would end the reading. A start of 3 leaves no room for the 4-byte length,
// as it would begin at -1. In the last case the empty text at 1 writes no length and passes, and
// the failure comes from the start at 2.
INSTANTIATE_TEST_SUITE_P(
    TextParts, SpliceTextPartFailureTest,
    ::testing::Values(
        FailureCase{"OutOfOrder", kTwoStrings,
                    kBom + TextRecord(14, 16, "Z") + TextRecord(5, 8, "A"), true},
        FailureCase{"EmptyTextsOutOfOrder", kTwoStrings,
                    kBom + TextRecord(14, 16, "") + TextRecord(5, 8, ""), true},
        FailureCase{"SameRecordTwice", kTwoStrings,
                    kBom + TextRecord(5, 8, "A") + TextRecord(5, 8, "B"), true},
        FailureCase{"Overlapping", kTwoStrings,
                    kBom + TextRecord(5, 15, "A") + TextRecord(14, 16, "B"), true},
        FailureCase{"NegativeStart", kTwoStrings, kBom + TextRecord(0xFFFFFFFE, 8, "A"), true},
        FailureCase{"NegativeEmptyStart", kTwoStrings, kBom + TextRecord(0x80000000, 8, ""), true},
        FailureCase{"StartPastTheEnd", kTwoStrings, kBom + TextRecord(18, 19, "A"), true},
        FailureCase{"EndPastTheEnd", kTwoStrings, kBom + TextRecord(5, 0x100, "A"), true},
        FailureCase{"NegativeEnd", kTwoStrings, kBom + TextRecord(5, 0xFFFFFFF0, "A"), true},
        FailureCase{"StartOffsetZero", kTwoStrings, kBom + TextRecord(0, 8, "A"), false},
        FailureCase{"StartOffsetThree", kTwoStrings, kBom + TextRecord(3, 8, "A"), false},
        FailureCase{"StartBelowFourAfterAnEmptyText", kTwoStrings,
                    kBom + TextRecord(1, 1, "") + TextRecord(2, 8, "A"), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpliceTextPart, HeaderThatDoesNotConvertFails) {
  // The line is taken for a header by its shape although G is no hex digit; it does not become
  // part of the text before it.
  ExpectFailure<ConversionError>(
      [] { Splice(kTwoStrings, kBom + TextRecord(5, 8, "A") + "<0000000G:00000010>\r\nB"); },
      "'$0000000G' is not a valid integer value");
}

// What the unpacker writes comes back byte for byte, whatever its strings end in; only a text
// that holds an LF directly followed by "<" cannot be carried.
TEST(SpliceTextPart, UneditedTextPartGivesTheBinaryPartBack) {
  // The last record claims 0x1388 = 5000 bytes with only 4 left, so it is no complete string and
  // must come through as plain bytes.
  std::string crafted = "\x80\x02}q\x00(X\x05\x00\x00\x00intro"s + StringRecord("") +
                        StringRecord("<b>bold</b> and\r\nmore") + StringRecord("a\rb") +
                        StringRecord(std::string(4999, 'w')) + StringRecord("Привет") +
                        StringRecord("ends in CR LF\r\n") + StringRecord("LF\n") +
                        StringRecord("CR\r") + StringRecord("several\r\n\n\r\n\r") +
                        StringRecord("\r\n") + StringRecord("\n\n") + "\x58\x88\x13\x00\x00tail";
  std::string random = testing::PseudoRandomBytes(300000, 7);
  for (char& byte : random) {
    // Frequent 0x58 makes many records, frequent CR and LF many that end in line breaks; no
    // "<" at all, so no text holds an LF before one.
    uint8_t value = static_cast<uint8_t>(byte);
    // The order of the branches matters. A value such as 0x5F has to become X here before the last
    // branch could turn it into zero.
    if ((value & 0x1F) == 0x1F || byte == '<') {
      byte = 'X';
    } else if ((value & 0x1F) == 0x1E) {
      byte = (value & 0x20) ? '\r' : '\n';
    } else if (value >= 0x40) {
      // Zeroing the values from 0x40 up makes most bytes zero, so the upper bytes of many length
      // fields are zero and the lengths small enough to fit. With purely random bytes nearly every
      // length would run past the end.
      byte = '\0';
    }
  }
  for (const std::string& binary : {crafted, random}) {
    const std::string textPart = Extract(binary);
    // Without this check an extraction that finds no strings would pass as well, because a text
    // part without records also gives the binary part back.
    ASSERT_GT(textPart.size(), binary.size() / 2) << "most of the binary part must be texts";
    EXPECT_TRUE(Splice(binary, textPart) == binary);
  }
}

struct LineBreakCase {
  const char* name;
  std::string binary;
  std::string textPart;
  std::string newBinary;
};

class SpliceTrailingLineBreaksTest : public ::testing::TestWithParam<LineBreakCase> {};

// Line breaks at the end of a text cannot be told from the blank line that closes its record. They
// are therefore left out when a text is compared with the bytes it names: if the rest is equal,
// the old bytes stay with their own line breaks, and if not, the new text goes in without any.
TEST_P(SpliceTrailingLineBreaksTest, OnlyEditedTextsLoseThem) {
  const LineBreakCase& c = GetParam();
  EXPECT_EQ(Splice(c.binary, c.textPart), c.newBinary);
}

// "ab" CR LF from 5 to 9, "." and LF CR from 15 to 17, "!".
const std::string kBreaks = StringRecord("ab\r\n") + "." + StringRecord("\n\r") + "!";

// The string "ab" CR LF stays whole whether its record ends in LF, in CR LF or in more blank
// lines, while "xy" CR LF goes in as "xy" with length 2. The second string holds line breaks only,
// so its empty record counts as unedited. In the last case an unchanged text at offset 0 succeeds,
// since no length field has to be written in front of it.
INSTANTIATE_TEST_SUITE_P(
    TextParts, SpliceTrailingLineBreaksTest,
    ::testing::Values(
        LineBreakCase{"UneditedAsWritten", kBreaks, Extract(kBreaks), kBreaks},
        LineBreakCase{"UneditedWithLfLineEnds", kBreaks,
                      kBom + "<00000005:00000009>\nab\n\n<0000000F:00000011>\n\n", kBreaks},
        LineBreakCase{"UneditedWithMoreBlankLines", kBreaks,
                      kBom + TextRecord(5, 9, "ab\r\n\r\n\r\n"), kBreaks},
        LineBreakCase{"EditedTextLosesThem", kBreaks, kBom + TextRecord(5, 9, "xy\r\n"),
                      StringRecord("xy") + "." + StringRecord("\n\r") + "!"},
        LineBreakCase{"EditedBeforeTheLineBreak", kBreaks, kBom + TextRecord(5, 9, "ab c\r\n"),
                      StringRecord("ab c") + "." + StringRecord("\n\r") + "!"},
        // An end offset moved past the string's end: the text no longer equals the bytes it
        // names, so it replaces them, the "." included.
        LineBreakCase{"EndOffsetMovedPastTheString", kBreaks, kBom + TextRecord(5, 10, "ab"),
                      StringRecord("ab") + StringRecord("\n\r") + "!"},
        // Bytes that are no string record: equal to the text read, they stay as they are.
        LineBreakCase{"NonTextBytesEndingInLineFeed", "\x01\x02\x03\x04\x05q\n\x06"s,
                      kBom + TextRecord(5, 7, "q\n"), "\x01\x02\x03\x04\x05q\n\x06"s},
        LineBreakCase{"UneditedAtOffsetBelowFour", "ab\r\ncd"s, kBom + TextRecord(0, 4, "ab"),
                      "ab\r\ncd"s}),
    [](const auto& info) { return std::string(info.param.name); });

// An unedited text whose offsets lie outside the binary part is handled as before.
TEST(SpliceTextPart, UneditedTextOutsideTheBinaryPartStillFails) {
  // The text matches the string's beginning, but the end offset 0x100 lies far behind the last
  // byte, so there are no such bytes to compare or keep.
  ExpectFailure<StreamReadError>([] { Splice(kBreaks, kBom + TextRecord(5, 0x100, "ab")); },
                                 "Stream read error");
  // The first record changes nothing but still moves the cursor to 17, and the start at 5 then
  // lies behind it.
  ExpectFailure<StreamReadError>(
      [] { Splice(kBreaks, kBom + TextRecord(15, 17, "") + TextRecord(5, 9, "ab")); },
      "Stream read error");
}

}  // namespace
}  // namespace jot
