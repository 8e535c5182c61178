// ByteBuffer: an in-memory sequence of bytes with a size and a cursor.
//
// Size and cursor are signed 32-bit byte counts, so a buffer never holds more than
// 2,147,483,647 bytes. The cursor may be set anywhere, also before 0 or past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace jot {

inline constexpr int32_t kByteBufferMaxSize = INT32_MAX;

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ~ByteBuffer();
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  // A move hands over the storage, the size and the cursor, and leaves the source empty (size
  // 0, cursor 0, no storage), as a new buffer; its share of the budget goes with the storage.
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;

  int32_t Size() const { return size_; }
  int32_t Cursor() const { return cursor_; }
  void SetCursor(int32_t cursor) { cursor_ = cursor; }
  const uint8_t* Data() const { return data_; }

  // Delivers min(n, size - cursor) bytes from the cursor (none when the cursor is before 0 or
  // at or past the end), advances the cursor by that many and returns the count. Never fails.
  // The programs read through Data() today; Read stays as the buffer's documented reading.
  int32_t Read(void* destination, int32_t n);

  // Stores n bytes at the cursor, overwriting and extending the size where needed, advances the
  // cursor by n and returns n. With the cursor before 0 nothing is stored and 0 is returned.
  // A gap between the old end and the cursor is filled with zero bytes.
  int32_t Write(const void* source, int32_t n);

  // Cuts the size to n (0 <= n <= size); a cursor beyond n moves to n.
  void Truncate(int32_t n);

  // Empties the buffer: size 0, cursor 0. Keeps the storage for reuse.
  void Clear();

  // Makes room for at least `capacity` bytes without changing size or cursor.
  void Reserve(int32_t capacity);

  // Copies `count` bytes from another buffer's cursor to this buffer's cursor, in chunks; both
  // cursors advance. Fails with "Stream read error" when the source delivers fewer bytes than
  // asked for, and with "Stream write error" when this buffer stores fewer. Chunks moved before
  // the failing one stay moved. A count of 0 or less copies nothing.
  void CopyFrom(ByteBuffer& source, int32_t count);

  // Appending at the end for producers that write in bulk (zlib, the text part writer):
  // AppendSpace makes at least `minimum` bytes of room after the end, growing geometrically,
  // and returns where they start; CommitAppend then adds `n` of them to the size and moves the
  // cursor to the new end.
  uint8_t* AppendSpace(int32_t minimum);
  int32_t SpaceAfterEnd() const { return capacity_ - size_; }
  void CommitAppend(int32_t n);

  // Bounds the storage that all buffers of the process hold together (threads working on
  // several scripts share it): a growth beyond it fails as exhausted memory does. Without a
  // call there is no bound but the system's.
  static void SetSharedBudget(int64_t bytes);

 private:
  // Grows the storage to hold at least `needed` bytes (needed <= kByteBufferMaxSize), or fails
  // with "Out of memory while expanding memory stream". When doubling cannot be had, smaller
  // steps are tried, down to an eighth of the capacity and never below: growing by only what is
  // needed would remap the storage for every few bytes that a producer appends, and memory
  // pressure would then take hours to turn into a failure.
  void Grow(int64_t needed);

  uint8_t* data_ = nullptr;
  int32_t size_ = 0;
  int32_t cursor_ = 0;
  int32_t capacity_ = 0;
};

}  // namespace jot
