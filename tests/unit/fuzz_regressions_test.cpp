// Inputs the fuzz targets found, each kept as a test of what the code must do with it.
#include <gtest/gtest.h>

#include <string>

#include "byte_buffer.h"
#include "failure.h"
#include "splice_text_part.h"
#include "test_support.h"

namespace jot {
namespace {

using namespace std::string_literals;
using testing::Fill;

// The ASCII text as UTF-16 (little-endian) with its byte order mark, as an editor saves it.
std::string Utf16(std::string_view ascii) {
  std::string bytes = "\xFF\xFE";
  for (char c : ascii) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

// fuzz_splice: a text part saved as UTF-16. Its first "<" is followed by NUL bytes, so the
// offset field does not convert; the message must hold the eight bytes as read, NULs included.
// The report used what(), which stops at the first NUL, and showed "'$." alone.
TEST(FuzzRegressionTest, OffsetFieldWithNulBytesKeepsTheWholeFieldInItsMessage) {
  ByteBuffer binary;
  ByteBuffer textPart;
  ByteBuffer textBuffer;
  ByteBuffer newBinary;
  Fill(binary, "\x58\x03\x00\x00\x00"s + "abc.");
  Fill(textPart, Utf16("<00000005:00000008>\r\nabc"));
  try {
    SpliceTextPart(binary, textPart, textBuffer, newBinary);
    ADD_FAILURE() << "the splice succeeded";
  } catch (const ConversionError& failure) {
    EXPECT_EQ(failure.Message(),
              "'$\0"
              "0\0"
              "0\0"
              "0\0"
              "0' is not a valid integer value"s);
  }
}

}  // namespace
}  // namespace jot
