// The codec between a compressed script (one zlib stream) and its binary part (the stream's
// content byte for byte).
#pragma once

#include <string>

#include "byte_buffer.h"
#include "failure.h"

namespace jot {

// zlib's result code as a message; the codec's failures show nothing else.
const char* ZlibResultMessage(int result);

class DecompressionError : public Failure {
 public:
  explicit DecompressionError(int result)
      : Failure("DecompressionError", 0x00420010, ZlibResultMessage(result)), result_(result) {}
  int Result() const { return result_; }

 private:
  int result_;
};

class CompressionError : public Failure {
 public:
  explicit CompressionError(int result)
      : Failure("CompressionError", 0x00420020, ZlibResultMessage(result)), result_(result) {}
  int Result() const { return result_; }

 private:
  int result_;
};

// Inflates the zlib stream that begins at offset 0 of `compressed` (whatever its cursor) and
// appends its content to the empty `binary`. Stops at the end of the stream (later bytes are
// ignored) or where the input runs out (a stream cut short yields what its bytes decode to).
// Raises DecompressionError for damaged data, a wrong header or a preset dictionary.
void DecompressScript(const ByteBuffer& compressed, ByteBuffer& binary);

// Deflates the whole of `binary` (whatever its cursor) into the empty `compressed` as one
// finished zlib stream: default level, window bits 15, memory level 8, default strategy.
void CompressScript(const ByteBuffer& binary, ByteBuffer& compressed);

}  // namespace jot
