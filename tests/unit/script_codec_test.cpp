/*
 * Checks that scripts are compressed to the same bytes zlib's one-call function gives, and that
 * decompression restores them or fails with the right error. Compress and Decompress wrap the code
 * under test so that the cases can work on plain strings, while ZlibCompress and ZlibDeflate call
 * zlib directly and supply the expected or deliberately unusual streams. Content runs through both
 * directions in the round-trip cases. The failure cases then tell a stream that ends too early
 * from one whose bytes are wrong.
 */
#include "script_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "test_support.h"

namespace jot {
namespace {

using namespace std::string_literals;
using testing::Contents;
using testing::Fill;

std::string Compress(std::string_view content) {
  ByteBuffer binary;
  Fill(binary, content);
  ByteBuffer compressed;
  CompressScript(binary, compressed);
  return Contents(compressed);
}

std::string Decompress(std::string_view stream) {
  ByteBuffer compressed;
  Fill(compressed, stream);
  ByteBuffer binary;
  DecompressScript(compressed, binary);
  return Contents(binary);
}

// zlib's own one-call compression at level 6: what every compressed script must equal.
std::string ZlibCompress(std::string_view content) {
  // compressBound gives the worst-case size for the buffer. compress2 then sets size to the bytes
  // it really wrote, and the string is cut to that.
  uLongf size = compressBound(static_cast<uLong>(content.size()));
  std::string out(size, '\0');
  int result = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                         reinterpret_cast<const Bytef*>(content.data()),
                         static_cast<uLong>(content.size()), 6);
  EXPECT_EQ(result, Z_OK);
  out.resize(size);
  return out;
}

// A deflate stream with other settings than a compressed script's, optionally with a preset
// dictionary.
std::string ZlibDeflate(std::string_view content, int windowBits,
                        std::string_view dictionary = {}) {
  z_stream stream{};
  // The window bits also choose the wrapper: 15 gives a zlib stream, 15 + 16 a gzip one and -15
  // bare deflate data without header or checksum.
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  if (!dictionary.empty()) {
    // For a zlib stream the dictionary must be set before the first deflate call, because its
    // checksum goes into the header.
    EXPECT_EQ(deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(dictionary.data()),
                                   static_cast<uInt>(dictionary.size())),
              Z_OK);
  }
  // The buffer has to hold the whole result, since a single deflate call with Z_FINISH is expected
  // to reach Z_STREAM_END.
  std::string out(deflateBound(&stream, static_cast<uLong>(content.size())) + 64, '\0');
  // zlib declares next_in without const unless told otherwise, but deflate only reads from it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string EveryByteValue(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    // 7 is odd and so shares no factor with 256: each run of 256 bytes holds every value once, in
    // the order 0, 7, 14 and so on.
    bytes[i] = static_cast<char>(i * 7 % 256);
  }
  return bytes;
}

// Text-like content with repeats, so that streams hold back-references and several blocks.
std::string ScriptLikeContent(size_t size) {
  std::string bytes;
  for (int line = 0; bytes.size() < size; ++line) {
    // The s suffix keeps the three zero bytes, which would end a plain C string. The numbers step
    // by 37 modulo 1000 and so repeat only after 1000 lines.
    bytes += "X\x10\0\0\0"s + "Line " + std::to_string(line * 37 % 1000) + " of the story.";
  }
  bytes.resize(size);
  return bytes;
}

TEST(CompressScript, EmptyContentGivesTheEightByteStream) {
  // The stream is the header 78 9C, an empty final block 03 00 and the Adler-32 of no bytes, which
  // is 1, stored with its highest byte first.
  EXPECT_EQ(Compress(""), "\x78\x9C\x03\x00\x00\x00\x00\x01"s);
}

struct ContentCase {
  const char* name;
  std::string content;
};

class CodecRoundTripTest : public ::testing::TestWithParam<ContentCase> {};

// Sizes around the 61440-byte pieces fed to deflate and the 64 KiB output buffer; random
// content makes the stream itself cross the output buffer's size.
INSTANTIATE_TEST_SUITE_P(
    Contents, CodecRoundTripTest,
    ::testing::Values(ContentCase{"OneByte", "\x58"},
                      ContentCase{"EveryByteValue", EveryByteValue(256 * 5)},
                      ContentCase{"RandomBelowAPiece", testing::PseudoRandomBytes(61439)},
                      ContentCase{"RandomOnePiece", testing::PseudoRandomBytes(61440)},
                      ContentCase{"RandomAboveAPiece", testing::PseudoRandomBytes(61441)},
                      ContentCase{"RandomBelowTheOutputBuffer", testing::PseudoRandomBytes(65535)},
                      ContentCase{"RandomOutputBuffer", testing::PseudoRandomBytes(65536)},
                      ContentCase{"RandomAboveTheOutputBuffer", testing::PseudoRandomBytes(65537)},
                      ContentCase{"RandomTwoPieces", testing::PseudoRandomBytes(2 * 61440)},
                      ContentCase{"RandomManyPieces", testing::PseudoRandomBytes(700001)},
                      ContentCase{"ScriptLike", ScriptLikeContent(300000)},
                      ContentCase{"ZerosFarBeyondAnyFirstGuess", std::string(3000000, '\0')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(CodecRoundTripTest, CompressesAsZlibDoesInOneCallAndDecompressesBack) {
  const std::string& content = GetParam().content;
  const std::string stream = Compress(content);
  ASSERT_GE(stream.size(), 2u);
  EXPECT_EQ(stream.substr(0, 2), "\x78\x9C");
  // Equality holds only if the pieces are fed to deflate without a flush between them, as a flush
  // would add bytes that compress2 does not write. Comparing inside EXPECT_TRUE keeps up to
  // 3000000 bytes of content out of a failure report.
  EXPECT_TRUE(stream == ZlibCompress(content)) << "the stream differs from compress2's";
  EXPECT_TRUE(Decompress(stream) == content) << "the content did not come back";
}

TEST(CompressScript, ReadsTheWholeContentWhateverTheCursors) {
  const std::string content = ScriptLikeContent(1000);
  ByteBuffer binary;
  // The cursor is left at 500, in the middle of the content; reading from there would lose the
  // first half.
  Fill(binary, content, 500);
  ByteBuffer compressed;
  CompressScript(binary, compressed);
  EXPECT_EQ(Contents(compressed), ZlibCompress(content));

  // The same for the other direction: starting at byte 7 would miss the zlib header.
  compressed.SetCursor(7);
  ByteBuffer decompressed;
  DecompressScript(compressed, decompressed);
  EXPECT_EQ(Contents(decompressed), content);
}

TEST(DecompressScript, IgnoresWhatFollowsTheStream) {
  const std::string content = ScriptLikeContent(5000);
  const std::string stream = ZlibCompress(content);
  // The last case repeats the stream itself, so a decoder that went on after the first end would
  // return the content twice. The 100000 bytes are more than a 64 KiB buffer holds.
  for (const std::string& after :
       {ZlibCompress("a second stream"), "junk"s, "\0"s, std::string(100000, 'x'), stream}) {
    EXPECT_TRUE(Decompress(stream + after) == content) << "followed by " << after.size();
  }
}

TEST(DecompressScript, StreamCutAnywhereIsCutOff) {
  // The random tail hardly compresses, which keeps the stream long and gives many cuts inside
  // literal data.
  const std::string content = ScriptLikeContent(20000) + testing::PseudoRandomBytes(3000);
  const std::string stream = ZlibCompress(content);
  // Every cut: nothing, one byte, the header alone, inside the blocks and inside the Adler-32.
  for (size_t cut = 0; cut < stream.size(); ++cut) {
    try {
      Decompress(stream.substr(0, cut));
      ADD_FAILURE() << "nothing was raised for a cut at " << cut;
    } catch (const TruncatedScriptError& failure) {
      // The size reported is that of the cut input, down to 0 for an empty one. An error of
      // another type would leave the catch unmatched and fail the test.
      EXPECT_EQ(failure.InputSize(), static_cast<int64_t>(cut));
      EXPECT_EQ(failure.Result(), Z_BUF_ERROR);
      EXPECT_STREQ(failure.Kind(), "TruncatedScriptError");
      EXPECT_EQ(failure.Message(),
                "Compiled script is cut off: the file ends inside its zlib "
                "stream (after " +
                    std::to_string(cut) + (cut == 1 ? " byte)" : " bytes)"));
    }
  }
  // Given a path, the error names it in quotes; the message checked in the loop has none.
  EXPECT_EQ(TruncatedScriptError("/games/a.rpyc", 7).Message(),
            "Compiled script \"/games/a.rpyc\" is cut off: the file ends inside its zlib stream "
            "(after 7 bytes)");
}

struct DamageCase {
  const char* name;
  std::string stream;
};

// fromEnd counts from 1 for the last byte and may not be 0 or exceed the size. The Adler-32 fills
// a zlib stream's last 4 bytes, so 4 hits its first byte and 1 its last.
std::string WithByteChanged(std::string bytes, size_t fromEnd) {
  bytes[bytes.size() - fromEnd] ^= 0x01;
  return bytes;
}

const std::string kDamageContent = ScriptLikeContent(3000);

class DecompressDamageTest : public ::testing::TestWithParam<DamageCase> {};

// A zlib header is valid when its two bytes, read as a big-endian number, divide by 31. 0x789C =
// 31 * 996 does and 0x789D does not. 0x7785 = 31 * 987 and 0x881C = 31 * 1124 pass that test, so
// they reach the later ones: method 7 instead of 8, and a window of 64 KiB. In the last case the
// byte 07 sets the final-block bit and block type 3, which deflate reserves.
INSTANTIATE_TEST_SUITE_P(
    Streams, DecompressDamageTest,
    ::testing::Values(
        DamageCase{"GzipFile", ZlibDeflate(kDamageContent, 15 + 16)},
        DamageCase{"RawDeflate", ZlibDeflate(kDamageContent, -15)},
        DamageCase{"AdlerFirstByteChanged", WithByteChanged(ZlibCompress(kDamageContent), 4)},
        DamageCase{"AdlerLastByteChanged", WithByteChanged(ZlibCompress(kDamageContent), 1)},
        DamageCase{"HeaderCheckBitsWrong", "\x78\x9D"s + ZlibCompress(kDamageContent).substr(2)},
        DamageCase{"MethodNotDeflate", "\x77\x85"s + ZlibCompress(kDamageContent).substr(2)},
        DamageCase{"WindowAbove32KiB", "\x88\x1C"s + ZlibCompress(kDamageContent).substr(2)},
        DamageCase{"ReservedBlockType", "\x78\x9C\x07\x00"s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(DecompressDamageTest, FailsWithDataError) {
  try {
    Decompress(GetParam().stream);
    ADD_FAILURE() << "nothing was raised";
  } catch (const DecompressionError& failure) {
    EXPECT_STREQ(failure.what(), "data error");
    EXPECT_EQ(failure.Result(), Z_DATA_ERROR);
    // Kind separates damage from a stream that merely stops early, which reports
    // TruncatedScriptError.
    EXPECT_STREQ(failure.Kind(), "DecompressionError");
  }
}

TEST(DecompressScript, PresetDictionaryStreamNeedsADictionary) {
  const std::string stream = ZlibDeflate(kDamageContent, 15, "a dictionary the tools do not have");
  // Bit 0x20 of the second header byte says that a preset dictionary is needed. Without it the
  // test would exercise an ordinary stream.
  ASSERT_TRUE(static_cast<uint8_t>(stream[1]) & 0x20) << "the header must ask for a dictionary";
  try {
    Decompress(stream);
    ADD_FAILURE() << "nothing was raised";
  } catch (const DecompressionError& failure) {
    EXPECT_STREQ(failure.what(), "need dictionary");
    // Z_NEED_DICT is a positive value, so a check for negative results alone would not see this
    // failure.
    EXPECT_EQ(failure.Result(), Z_NEED_DICT);
  }
}

TEST(ZlibResultMessage, NamesEveryResultOfTheTable) {
  // The table covers zlib's nine results from 2 down to -6, the successful ones included.
  const std::pair<int, const char*> table[] = {{Z_NEED_DICT, "need dictionary"},
                                               {Z_STREAM_END, "stream end"},
                                               {Z_OK, "ok"},
                                               {Z_ERRNO, "file error"},
                                               {Z_STREAM_ERROR, "stream error"},
                                               {Z_DATA_ERROR, "data error"},
                                               {Z_MEM_ERROR, "insufficient memory"},
                                               {Z_BUF_ERROR, "buffer error"},
                                               {Z_VERSION_ERROR, "incompatible version"}};
  for (const auto& [result, message] : table) {
    EXPECT_STREQ(ZlibResultMessage(result), message) << "result " << result;
  }
  EXPECT_STREQ(CompressionError(Z_STREAM_ERROR).what(), "stream error");
  EXPECT_STREQ(CompressionError(Z_STREAM_ERROR).Kind(), "CompressionError");
}

}  // namespace
}  // namespace jot
