// The walk done on a second thread while a script is inflated: the readings that take it are the
// readings of the whole content, whether the content's storage grows on the way or not, whether
// the pickle is framed or broken; a stream that does not inflate fails as it does without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "byte_buffer.h"
#include "pickle_reader.h"
#include "pickle_walk.h"
#include "record_fixtures.h"
#include "script_codec.h"

namespace jot {
namespace {

using namespace std::string_literals;

ByteBuffer BufferOf(std::string_view bytes) {
  ByteBuffer buffer;
  buffer.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  buffer.SetCursor(0);
  return buffer;
}

ByteBuffer Compressed(std::string_view content) {
  ByteBuffer compressed;
  CompressScript(BufferOf(content), compressed);
  return compressed;
}

// A list of `lines` tuples ("say", "line N", padding), the tag memoised once and fetched again,
// in batches of APPENDS as a pickler writes them: padded lines compress far better than 4 to 1,
// so that the content outgrows the room first made for it and its storage moves while the walk
// follows. With `framed`, protocol 4 in frames of at most 64 KiB.
std::string ListOfLines(int lines, bool framed) {
  std::vector<std::string> opcodes = {"]q\x00(" + testing::StringRecord("say") + "q\x01t("s};
  for (int i = 0; i < lines; ++i) {
    if (i % 1000 == 999) {
      opcodes.push_back("e(");
    }
    opcodes.push_back("(h\x01" + testing::StringRecord("line " + std::to_string(i)) +
                      testing::StringRecord(std::string(48, ' ')) + "t");
  }
  opcodes.push_back("e.");
  if (!framed) {
    std::string pickle = "\x80\x02";
    for (const std::string& opcode : opcodes) {
      pickle += opcode;
    }
    return pickle;
  }
  std::string pickle = "\x80\x04";
  std::string frame;
  auto closeFrame = [&] {
    pickle += "\x95" + testing::LittleEndian(frame.size(), 8) + frame;
    frame.clear();
  };
  for (const std::string& opcode : opcodes) {
    if (frame.size() + opcode.size() > 64 * 1024) {
      closeFrame();
    }
    frame += opcode;
  }
  closeFrame();
  return pickle;
}

// Everything a reading tells that a walk decides, and the contexts that depend on the model.
std::string Told(const PickleReading& reading) {
  std::string told = reading.ok ? "ok " + std::to_string(reading.end) : reading.FailureMessage();
  for (const PickleString& string : reading.strings) {
    told += " " + std::to_string(string.start) + "-" + std::to_string(string.end) + ":" +
            StringClassTag(string.stringClass) + ":" + std::to_string(string.uses);
    for (std::string_view context : string.contexts) {
      told += "|";
      told += context;
    }
  }
  for (const PickleFrame& frame : reading.frames) {
    told += " [" + std::to_string(frame.start) + "," + std::to_string(frame.end) + "]";
  }
  return told;
}

TEST(WalkAheadTest, ReadingsWithTheWalkAheadAreTheReadingsOfTheWholeContent) {
  const std::string large = ListOfLines(60000, false);
  const std::string framed = ListOfLines(60000, true);
  const std::string cut = large.substr(0, large.size() / 2);
  const std::string neverStored = "\x80\x02]q\x00(" + testing::StringRecord("kept") + "h\x07e.";
  for (const std::string* pickle : {&large, &framed, &cut, &neverStored}) {
    const ByteBuffer compressed = Compressed(*pickle);
    for (PickleDetail walked :
         {PickleDetail::kFull, PickleDetail::kPlaces, PickleDetail::kOffsetsOnly}) {
      ByteBuffer binary;
      int32_t streamEnd = 0;
      PickleWalkAhead ahead = InflateWalkingAhead(compressed, binary, &streamEnd, walked);
      ASSERT_EQ(std::string_view(reinterpret_cast<const char*>(binary.Data()),
                                 static_cast<size_t>(binary.Size())),
                *pickle);
      EXPECT_EQ(streamEnd, compressed.Size());
      EXPECT_EQ(binary.Cursor(), 0);
      // Every detail, served by the walk ahead or (a scan asked for a model) walked again.
      for (PickleDetail read :
           {PickleDetail::kFull, PickleDetail::kPlaces, PickleDetail::kOffsetsOnly}) {
        PickleWalkAhead again = InflateWalkingAhead(compressed, binary, nullptr, walked);
        EXPECT_EQ(again.Serves(read),
                  walked != PickleDetail::kOffsetsOnly || read == PickleDetail::kOffsetsOnly);
        EXPECT_EQ(Told(ReadPickleStrings(binary, again, read)),
                  Told(ReadPickleStrings(binary, read)))
            << "walked for " << static_cast<int>(walked) << ", read " << static_cast<int>(read);
      }
      const ContextChoice everyOther = [](const PickleReading& reading) {
        std::vector<uint8_t> chosen(reading.strings.size(), 0);
        for (size_t i = 0; i < chosen.size(); i += 2) {
          chosen[i] = 1;
        }
        return chosen;
      };
      EXPECT_EQ(Told(ReadPickleStrings(binary, ahead, everyOther)),
                Told(ReadPickleStrings(binary, everyOther)));
    }
  }
}

TEST(WalkAheadTest, AStreamThatDoesNotInflateFailsAsWithoutIt) {
  const ByteBuffer good = Compressed(ListOfLines(20000, false));
  std::string bytes(reinterpret_cast<const char*>(good.Data()), static_cast<size_t>(good.Size()));
  for (size_t at = bytes.size() / 2; at < bytes.size() / 2 + 64; ++at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
  }
  const ByteBuffer damaged = BufferOf(bytes);
  const ByteBuffer cutOff = BufferOf(bytes.substr(0, bytes.size() / 3));
  for (const ByteBuffer* compressed : {&damaged, &cutOff}) {
    std::string without;
    try {
      ByteBuffer binary;
      DecompressScript(*compressed, binary);
      FAIL() << "inflated";
    } catch (const DecompressionError& error) {
      without = error.Message();
    }
    for (PickleDetail detail : {PickleDetail::kFull, PickleDetail::kOffsetsOnly}) {
      ByteBuffer binary;
      try {
        InflateWalkingAhead(*compressed, binary, nullptr, detail);
        ADD_FAILURE() << "inflated";
      } catch (const DecompressionError& error) {
        EXPECT_EQ(error.Message(), without);
      }
    }
  }
}

// Bytes that come in fixed steps, as many steps at each hold as the walk waits for.
class SteppedBytes final : public WalkBytes {
 public:
  SteppedBytes(const std::string& bytes, int32_t step) : bytes_(bytes), step_(step) {}
  int32_t SizeHint() const override { return 0; }
  View Hold(int32_t seen) override {
    ++holds_;
    const auto size = static_cast<int32_t>(bytes_.size());
    do {
      shown_ = std::min(size, shown_ + step_);
    } while (shown_ <= seen && shown_ < size);
    return View{reinterpret_cast<const uint8_t*>(bytes_.data()), shown_, shown_ == size, false};
  }
  void Release() override {}
  int Holds() const { return holds_; }

 private:
  const std::string& bytes_;
  const int32_t step_;
  int32_t shown_ = 0;
  int holds_ = 0;
};

// An opcode that reaches far past the bytes there (a line of 4 MiB, searched again from its start
// at every try) is tried a few times as the bytes come, not once at each of their 1,024 steps.
TEST(WalkAheadTest, AnOpcodeThatReachesFarIsTriedAFewTimes) {
  const std::string longLine = "V" + std::string(4 << 20, 'a') + "\n.";
  SteppedBytes walked(longLine, 4096);
  EXPECT_TRUE(WalkPickle(walked).ok);
  EXPECT_LT(walked.Holds(), 32);
  SteppedBytes scanned(longLine, 4096);
  EXPECT_TRUE(ScanPickle(scanned).ok);
  EXPECT_LT(scanned.Holds(), 32);
}

}  // namespace
}  // namespace jot
