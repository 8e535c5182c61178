// The scan of a binary part for string records, shared by every program that lists strings.
//
// Forward from offset 0, every position p up to size - 6 is examined: a type byte 0x58 followed
// by a length L below the record length limit whose text fits in the bytes after the length
// field is a string record with start offset p + 5 and end offset p + 5 + L, and the scan goes on
// at its end offset (the bytes of a text are never examined as positions). Any other position
// is rejected and the scan goes on at the next byte.
#pragma once

#include <cstdint>
#include <cstring>

#include "string_record.h"

namespace jot {

// Calls onString(start, end) for each string record found, in increasing order of offsets, and
// gives the position at which the scan stopped (0 for a binary part of fewer than 6 bytes).
template <typename OnString>
int64_t ScanForStringRecords(const uint8_t* data, int32_t size, OnString&& onString) {
  const int64_t total = size;
  // The last position examined is size - 6: a record there still has a text byte after it.
  const int64_t lastPosition = total - kStringRecordHeaderSize - 1;
  int64_t position = 0;
  while (position <= lastPosition) {
    // Positions whose byte is not the type byte are rejected one by one; skip them at once.
    const void* found = std::memchr(data + position, kStringRecordType,
                                    static_cast<size_t>(lastPosition - position + 1));
    if (found == nullptr) {
      break;
    }
    position = static_cast<const uint8_t*>(found) - data;
    const uint32_t length = ReadLittleEndian32(data + position + 1);
    const int64_t start = position + kStringRecordHeaderSize;
    // A length that promises more bytes than the binary part holds marks no string record.
    if (length < kRecordLengthLimit && length <= total - start) {
      onString(static_cast<int32_t>(start), static_cast<int32_t>(start + length));
      position = start + length;
    } else {
      ++position;
    }
  }
  return position < 0 ? 0 : position;
}

}  // namespace jot
