// The codec between a compressed script (one zlib stream) and its binary part (the stream's
// content byte for byte).
#pragma once

#include <cstdint>
#include <string>

#include "byte_buffer.h"
#include "failure.h"

namespace jot {

// zlib's result code as a message; the codec's failures show nothing else.
const char* ZlibResultMessage(int result);

class DecompressionError : public Failure {
 public:
  explicit DecompressionError(int result)
      : Failure(FailureKind::kDecompression, ZlibResultMessage(result)), result_(result) {}
  int Result() const { return result_; }

 protected:
  DecompressionError(FailureKind kind, const std::string& message, int result)
      : Failure(kind, message), result_(result) {}

 private:
  int result_;
};

// The input ends inside the zlib stream, its Adler-32 included: a script cut off (an interrupted
// copy or download). What such a prefix decodes to is never taken for the script, since packing it
// again would give a script that does not load. Result() is zlib's Z_BUF_ERROR.
class TruncatedScriptError : public DecompressionError {
 public:
  // `name` is the file as the message shows it, or empty where the codec does not know it.
  TruncatedScriptError(const std::string& name, int64_t inputSize);
  int64_t InputSize() const { return inputSize_; }
  // "the file ends inside its zlib stream (after N bytes)": the reason without the name.
  static std::string Reason(int64_t inputSize);

 private:
  int64_t inputSize_;
};

class CompressionError : public Failure {
 public:
  explicit CompressionError(int result)
      : Failure(FailureKind::kCompression, ZlibResultMessage(result)), result_(result) {}
  int Result() const { return result_; }

 private:
  int result_;
};

// Inflates the zlib stream that begins at offset 0 of `compressed` (whatever its cursor) and
// appends its content to the empty `binary`. Stops at the end of the stream (later bytes are
// ignored; `streamEnd`, when given, gets the offset just past the stream). Raises
// TruncatedScriptError when the input runs out before the stream's end (an empty input included),
// DecompressionError for damaged data, a wrong header or a preset dictionary.
void DecompressScript(const ByteBuffer& compressed, ByteBuffer& binary,
                      int32_t* streamEnd = nullptr);

// Follows an inflate as it goes, for a reader of the content on another thread: told before
// the content's storage moves (it grows) and, after each step, where the content lies and how
// much of it is there. The bytes told stay as they are; only the storage may move.
class InflateFollower {
 public:
  virtual ~InflateFollower() = default;
  virtual void BeforeMove() = 0;
  virtual void Inflated(const uint8_t* data, int32_t size) = 0;
};

// DecompressScript, telling `follower` of its progress in steps of at most kFollowedStep bytes.
void DecompressScript(const ByteBuffer& compressed, ByteBuffer& binary, int32_t* streamEnd,
                      InflateFollower& follower);
inline constexpr int32_t kFollowedStep = 256 * 1024;

// The room an inflate of `compressedSize` bytes first makes for the content: a guess from the
// usual ratio of compression, which most scripts never outgrow.
int32_t ExpectedContentSize(int32_t compressedSize);

// Deflates the whole of `binary` (whatever its cursor) into the empty `compressed` as one
// finished zlib stream: default level, window bits 15, memory level 8, default strategy.
void CompressScript(const ByteBuffer& binary, ByteBuffer& compressed);

}  // namespace jot
