// The reading of a whole file into a buffer over one system's read call, shared by the POSIX
// and the Windows half. `readUpTo(destination, room, got)` reads until `room` bytes came or
// the input ended, sets `got`, and gives false on a read error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_buffer.h"
#include "failure.h"

namespace jot::platform {

// An input that tells no size (a pipe, a FIFO, a device), read in growing steps to its end.
template <typename ReadUpTo>
void AppendUnsizedInput(ByteBuffer& buffer, ReadUpTo readUpTo) {
  for (;;) {
    uint8_t* destination = buffer.AppendSpace(1);
    size_t got = 0;
    if (!readUpTo(destination, static_cast<size_t>(buffer.SpaceAfterEnd()), got)) {
      RaiseStreamReadError();
    }
    buffer.CommitAppend(static_cast<int32_t>(got));
    if (buffer.SpaceAfterEnd() > 0) {
      return;  // the read stopped short of the room: the end of the input
    }
  }
}

// A regular file of the `size` its state told: gives whether exactly that many bytes came and
// no more. A file that grew has a byte more to give; one that shrank comes short.
template <typename ReadUpTo>
bool AppendSizedFile(ByteBuffer& buffer, int64_t size, ReadUpTo readUpTo) {
  if (size > kByteBufferMaxSize) {
    RaiseBufferGrowthError();
  }
  const auto wanted = static_cast<int32_t>(size);
  uint8_t* destination = buffer.AppendSpace(wanted);
  size_t got = 0;
  if (!readUpTo(destination, static_cast<size_t>(wanted), got)) {
    RaiseStreamReadError();
  }
  buffer.CommitAppend(static_cast<int32_t>(got));
  uint8_t beyond;
  size_t more = 0;
  if (!readUpTo(&beyond, 1, more)) {
    RaiseStreamReadError();
  }
  return got == static_cast<size_t>(wanted) && more == 0;
}

}  // namespace jot::platform
