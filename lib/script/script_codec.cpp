#include "script_codec.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace jot {

namespace {

constexpr int kWindowBits = 15;
constexpr int kMemoryLevel = 8;
// Compression takes the content in pieces of this size, each without a flush; the result is the
// same as from one call, so the size changes no byte written. 60 KiB, like the buffers' copy
// chunk, with the output room below it: a piece rarely needs more than one round of output.
constexpr int32_t kCompressPiece = 61440;
constexpr int32_t kOutputRoom = 65536;

// zlib's allocations go through these, so that exhausted memory is told apart from other
// results and reported as the run's "Out of memory" rather than as a zlib result.
struct ZlibMemory {
  bool exhausted = false;
};

voidpf AllocateForZlib(voidpf opaque, uInt items, uInt size) {
  void* block = std::calloc(items, size);
  if (block == nullptr) {
    static_cast<ZlibMemory*>(opaque)->exhausted = true;
  }
  return block;
}

void FreeForZlib(voidpf, voidpf block) {
  std::free(block);
}

z_stream NewStream(ZlibMemory& memory) {
  z_stream stream{};
  stream.zalloc = AllocateForZlib;
  stream.zfree = FreeForZlib;
  stream.opaque = &memory;
  return stream;
}

[[noreturn]] void RaiseOutOfMemory() {
  throw OutOfMemoryError(std::string(kOutOfMemoryMessage));
}

template <typename Error>
[[noreturn]] void RaiseZlibFailure(int result, const ZlibMemory& memory) {
  if (result == Z_MEM_ERROR && memory.exhausted) {
    RaiseOutOfMemory();
  }
  throw Error(result);
}

// Releases a zlib state on every path out of the codec.
struct InflateGuard {
  z_stream& stream;
  ~InflateGuard() { inflateEnd(&stream); }
};
struct DeflateGuard {
  z_stream& stream;
  ~DeflateGuard() { deflateEnd(&stream); }
};

// A first guess of the content's size, so that most scripts need few reallocations.
}  // namespace

int32_t ExpectedContentSize(int32_t compressedSize) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(int64_t{compressedSize} * 4, kOutputRoom, kByteBufferMaxSize));
}

TruncatedScriptError::TruncatedScriptError(const std::string& name, int64_t inputSize)
    : DecompressionError(
          FailureKind::kTruncatedScript,
          (name.empty() ? std::string("Compiled script") : "Compiled script \"" + name + "\"") +
              " is cut off: " + Reason(inputSize),
          Z_BUF_ERROR),
      inputSize_(inputSize) {}

std::string TruncatedScriptError::Reason(int64_t inputSize) {
  return "the file ends inside its zlib stream (after " + std::to_string(inputSize) +
         (inputSize == 1 ? " byte)" : " bytes)");
}

const char* ZlibResultMessage(int result) {
  switch (result) {
    case Z_NEED_DICT:
      return "need dictionary";
    case Z_STREAM_END:
      return "stream end";
    case Z_OK:
      return "ok";
    case Z_ERRNO:
      return "file error";
    case Z_STREAM_ERROR:
      return "stream error";
    case Z_DATA_ERROR:
      return "data error";
    case Z_MEM_ERROR:
      return "insufficient memory";
    case Z_BUF_ERROR:
      return "buffer error";
    case Z_VERSION_ERROR:
      return "incompatible version";
    default:
      return "";
  }
}

namespace {

void Inflate(const ByteBuffer& compressed, ByteBuffer& binary, int32_t* streamEnd,
             InflateFollower* follower) {
  ZlibMemory memory;
  z_stream stream = NewStream(memory);
  int result = inflateInit2(&stream, kWindowBits);
  if (result != Z_OK) {
    RaiseZlibFailure<DecompressionError>(result, memory);
  }
  InflateGuard guard{stream};
  stream.next_in = const_cast<Bytef*>(compressed.Data());
  stream.avail_in = static_cast<uInt>(compressed.Size());
  binary.Clear();
  binary.Reserve(ExpectedContentSize(compressed.Size()));
  for (;;) {
    // A full buffer at the size limit gets one more byte of room outside it: a byte that
    // arrives there means the content is too large.
    uint8_t beyondLimit;
    bool atLimit = binary.Size() == kByteBufferMaxSize;
    if (follower != nullptr && !atLimit && binary.SpaceAfterEnd() < 1) {
      follower->BeforeMove();
    }
    stream.next_out = atLimit ? &beyondLimit : binary.AppendSpace(1);
    stream.avail_out = atLimit ? 1u : static_cast<uInt>(binary.SpaceAfterEnd());
    if (follower != nullptr) {
      // Small steps, so that the reader follows close behind.
      stream.avail_out = std::min(stream.avail_out, static_cast<uInt>(kFollowedStep));
    }
    uInt room = stream.avail_out;
    result = inflate(&stream, Z_NO_FLUSH);
    int32_t produced = static_cast<int32_t>(room - stream.avail_out);
    if (atLimit && produced > 0) {
      RaiseBufferGrowthError();
    }
    binary.CommitAppend(produced);
    if (follower != nullptr) {
      follower->Inflated(binary.Data(), binary.Size());
    }
    if (result == Z_STREAM_END) {
      // Whatever follows the stream is ignored here; a caller that keeps it learns where it is.
      if (streamEnd != nullptr) {
        *streamEnd = static_cast<int32_t>(stream.total_in);
      }
      break;
    }
    if (result == Z_BUF_ERROR) {
      // No progress is possible with room to write: the input ran out inside the stream.
      throw TruncatedScriptError(std::string(), compressed.Size());
    }
    if (result == Z_NEED_DICT || result < 0) {
      RaiseZlibFailure<DecompressionError>(result, memory);
    }
  }
  binary.SetCursor(0);
}

}  // namespace

void DecompressScript(const ByteBuffer& compressed, ByteBuffer& binary, int32_t* streamEnd) {
  Inflate(compressed, binary, streamEnd, nullptr);
}

void DecompressScript(const ByteBuffer& compressed, ByteBuffer& binary, int32_t* streamEnd,
                      InflateFollower& follower) {
  Inflate(compressed, binary, streamEnd, &follower);
}

void CompressScript(const ByteBuffer& binary, ByteBuffer& compressed) {
  ZlibMemory memory;
  z_stream stream = NewStream(memory);
  int result = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kWindowBits, kMemoryLevel,
                            Z_DEFAULT_STRATEGY);
  if (result != Z_OK) {
    RaiseZlibFailure<CompressionError>(result, memory);
  }
  DeflateGuard guard{stream};
  compressed.Clear();
  compressed.Reserve(static_cast<int32_t>(std::min<uLong>(
      deflateBound(&stream, static_cast<uLong>(binary.Size())), kByteBufferMaxSize)));
  const uint8_t* input = binary.Data();
  int32_t remaining = binary.Size();
  do {
    int32_t piece = std::min(remaining, kCompressPiece);
    stream.next_in = const_cast<Bytef*>(input);
    stream.avail_in = static_cast<uInt>(piece);
    input += piece;
    remaining -= piece;
    int flush = remaining == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = compressed.AppendSpace(kOutputRoom);
      uInt room = static_cast<uInt>(compressed.SpaceAfterEnd());
      stream.avail_out = room;
      result = deflate(&stream, flush);
      if (result < 0 && result != Z_BUF_ERROR) {
        RaiseZlibFailure<CompressionError>(result, memory);
      }
      compressed.CommitAppend(static_cast<int32_t>(room - stream.avail_out));
    } while (stream.avail_out == 0);
  } while (remaining > 0);
  if (result != Z_STREAM_END) {
    RaiseZlibFailure<CompressionError>(result, memory);
  }
  compressed.SetCursor(0);
}

}  // namespace jot
