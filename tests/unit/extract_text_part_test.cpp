/*
 * Checks the scan that finds string records in a binary part and lists them in a text part. A
 * record is the byte 0x58, a four-byte little-endian length and that many bytes of text; each one
 * found gives a header line with the text's start and end offsets in hex, the text and an empty
 * line, all behind a single byte order mark. One parameterised test runs a table of small inputs
 * at the limits of length and position, and a last test builds a large input and computes the
 * expected offsets as it goes.
 */
#include "extract_text_part.h"

#include <gtest/gtest.h>

#include <string>

#include "record_fixtures.h"
#include "test_support.h"

namespace jot {
namespace {

using namespace std::string_literals;
using testing::Contents;
using testing::Fill;
using testing::kBom;
using testing::StringRecord;
using testing::UnpackedRecord;

// The name ends up in the test's own name, so it must be unique in the table and hold only
// letters, digits and underscores.
struct ExtractCase {
  const char* name;
  std::string binary;
  std::string textPart;  // without the byte order mark, which every text part begins with
};

class ExtractTextPartTest : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractTextPartTest, ListsEveryStringRecordTheScanFinds) {
  const ExtractCase& c = GetParam();
  ByteBuffer binary;
  Fill(binary, c.binary);
  ByteBuffer textPart;
  ExtractTextPart(binary, textPart);
  EXPECT_EQ(Contents(textPart), kBom + c.textPart);
  EXPECT_EQ(Contents(binary), c.binary) << "the binary part must stay as it was";
}

const std::string kLong4999(4999, 'a');

// Inputs with zero bytes need the s suffix, as a plain literal would end at the first of them. A
// position counts only if at least one byte follows its five, so EmptyRecordAsTheLastFiveBytes
// gives nothing. Length 4999 (0x1387) is accepted and 5000 (0x1388) is not, although 5001 bytes
// follow it. After a match the scan goes on behind the text: in RecordInsideATextIsNotExamined the
// first text spans 5 to 11, and the next record starts at 12.
INSTANTIATE_TEST_SUITE_P(
    BinaryParts, ExtractTextPartTest,
    ::testing::Values(
        ExtractCase{"WorkedExample", "\x58\x03\x00\x00\x00\x61\x62\x63\x2E"s,
                    "<00000005:00000008>\r\nabc\r\n\r\n"},
        ExtractCase{"Empty", "", ""}, ExtractCase{"OneByte", "X", ""},
        ExtractCase{"TwoBytes", "X\0"s, ""}, ExtractCase{"ThreeBytes", "X\0\0"s, ""},
        ExtractCase{"FourBytes", "X\0\0\0"s, ""},
        ExtractCase{"FiveBytesOfAnEmptyRecord", "X\0\0\0\0"s, ""},
        ExtractCase{"EmptyTextThenAByteOfNoText", "\x58\x00\x00\x00\x00\x41"s,
                    "<00000005:00000005>\r\n\r\n\r\n"},
        ExtractCase{"EmptyRecordAsTheLastFiveBytes", "\x41\x58\x00\x00\x00\x00"s, ""},
        ExtractCase{"Length4999", "\x58\x87\x13\x00\x00"s + kLong4999 + ".",
                    UnpackedRecord(5, kLong4999)},
        ExtractCase{"Length5000", "\x58\x88\x13\x00\x00"s + std::string(5001, 'a'), ""},
        ExtractCase{"LengthAllOnes", "\x58\xFF\xFF\xFF\xFF"s + std::string(20, 'a'), ""},
        ExtractCase{"LengthWithTheTopBitSet", "\x58\x03\x00\x00\x80"s + std::string(20, 'a'), ""},
        // 0x58 at 0 has a length of 0x01581388; the record at 3 lies inside its five bytes.
        ExtractCase{"RecordInsideTheFiveBytesOfARejectedPosition",
                    "\x58\x88\x13\x58\x01\x00\x00\x00\x41\x42"s, UnpackedRecord(8, "A")},
        ExtractCase{"RecordInsideATextIsNotExamined",
                    StringRecord(StringRecord("A")) + "." + StringRecord("BC") + "..",
                    UnpackedRecord(5, StringRecord("A")) + UnpackedRecord(17, "BC")},
        ExtractCase{"FalseMatchInOtherData", "\x4B\x02\x58\x02\x00\x00\x00\x4B\x03\x58"s,
                    UnpackedRecord(7, "\x4B\x03"s)},
        ExtractCase{"TextEndingExactlyAtTheEnd", "\x00\x58\x02\x00\x00\x00hi"s,
                    UnpackedRecord(6, "hi")},
        ExtractCase{"TwoRecordsBackToBack", StringRecord("a") + StringRecord("b") + ".",
                    UnpackedRecord(5, "a") + UnpackedRecord(11, "b")},
        ExtractCase{"OffsetsZeroPadded", std::string(21, '\0') + StringRecord("hi"),
                    "<0000001A:0000001C>\r\nhi\r\n\r\n"},
        ExtractCase{"TextBytesWrittenAsTheyStand", StringRecord("\0\r\n<\xFF"s) + ".",
                    UnpackedRecord(5, "\0\r\n<\xFF"s)},
        ExtractCase{"MultiByteText", StringRecord("Grüße, 世界") + ".",
                    UnpackedRecord(5, "Grüße, 世界")},
        // A length promising more bytes than remain is no record; the scan moves on by one
        // byte and finds the record within those bytes.
        ExtractCase{"LengthBeyondTheEndIsNoRecord", "\x58\x0A\x00\x00\x00\x58\x01\x00\x00\x00\x41"s,
                    UnpackedRecord(10, "A")},
        ExtractCase{"LengthOneBeyondTheEnd", "\x58\x04\x00\x00\x00\x61\x62\x63"s, ""},
        ExtractCase{"LengthBeyondTheEndAtTheLastPosition", "..\x58\x07\x00\x00\x00\x61"s, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExtractTextPart, ManyRecordsInALargeBinaryPart) {
  std::string binary;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = "line " + std::to_string(i);
    binary += "\x80\x02"s;
    // Taken after the two filler bytes and before the record is added, so size + 5 is where the
    // text will begin: 7 for the first record, 20 for the second.
    expected += UnpackedRecord(static_cast<uint32_t>(binary.size() + 5), text);
    binary += StringRecord(text);
  }
  ByteBuffer binaryPart;
  Fill(binaryPart, binary);
  ByteBuffer textPart;
  ExtractTextPart(binaryPart, textPart);
  // A plain truth check keeps a mismatch from printing both strings, which run to hundreds of
  // kilobytes.
  EXPECT_TRUE(Contents(textPart) == kBom + expected);
}

}  // namespace
}  // namespace jot
