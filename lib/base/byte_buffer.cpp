#include "byte_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "failure.h"

namespace jot {

namespace {

// Copies move through chunks of this size, so that a failing copy has moved whole chunks only.
// The size shows in what a failing copy leaves behind (a whole number of chunks), so it stays
// the 60 KiB it has always been.
constexpr int32_t kCopyChunk = 61440;
constexpr int64_t kFirstCapacity = 4096;

// The storage of every buffer of the process, and the most it may come to.
std::atomic<int64_t> sharedHeld{0};
std::atomic<int64_t> sharedBudget{INT64_MAX};

bool ClaimShared(int64_t bytes) {
  int64_t held = sharedHeld.load(std::memory_order_relaxed);
  do {
    if (bytes > sharedBudget.load(std::memory_order_relaxed) - held) {
      return false;
    }
  } while (!sharedHeld.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return true;
}

void ReleaseShared(int64_t bytes) {
  sharedHeld.fetch_sub(bytes, std::memory_order_relaxed);
}

}  // namespace

ByteBuffer::~ByteBuffer() {
  std::free(data_);
  ReleaseShared(capacity_);
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      cursor_(std::exchange(other.cursor_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    ReleaseShared(capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    cursor_ = std::exchange(other.cursor_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void ByteBuffer::SetSharedBudget(int64_t bytes) {
  sharedBudget.store(bytes, std::memory_order_relaxed);
}

void ByteBuffer::Grow(int64_t needed) {
  if (needed <= capacity_) {
    return;
  }
  if (needed > kByteBufferMaxSize) {
    RaiseBufferGrowthError();
  }
  // Geometric growth keeps appending linear; realloc can often extend large blocks in place.
  const int64_t capacity = capacity_;
  for (int64_t step = std::max(capacity, kFirstCapacity);; step /= 2) {
    const int64_t wanted = std::min<int64_t>(std::max(needed, capacity + step), kByteBufferMaxSize);
    if (ClaimShared(wanted - capacity)) {
      void* grown = std::realloc(data_, static_cast<size_t>(wanted));
      if (grown != nullptr) {
        data_ = static_cast<uint8_t*>(grown);
        capacity_ = static_cast<int32_t>(wanted);
        return;
      }
      ReleaseShared(wanted - capacity);
    }
    if (wanted == needed || step / 2 < capacity / 8 || step <= kFirstCapacity) {
      RaiseBufferGrowthError();
    }
  }
}

int32_t ByteBuffer::Read(void* destination, int32_t n) {
  if (n <= 0 || cursor_ < 0 || cursor_ >= size_) {
    return 0;
  }
  int32_t delivered = std::min(n, size_ - cursor_);
  std::memcpy(destination, data_ + cursor_, static_cast<size_t>(delivered));
  cursor_ += delivered;
  return delivered;
}

int32_t ByteBuffer::Write(const void* source, int32_t n) {
  if (n <= 0 || cursor_ < 0) {
    return 0;
  }
  int64_t end = int64_t{cursor_} + n;
  Grow(end);
  if (cursor_ > size_) {
    std::memset(data_ + size_, 0, static_cast<size_t>(cursor_ - size_));
  }
  std::memcpy(data_ + cursor_, source, static_cast<size_t>(n));
  cursor_ = static_cast<int32_t>(end);
  size_ = std::max(size_, cursor_);
  return n;
}

void ByteBuffer::Truncate(int32_t n) {
  n = std::clamp(n, 0, size_);
  size_ = n;
  cursor_ = std::min(cursor_, n);
}

void ByteBuffer::Clear() {
  size_ = 0;
  cursor_ = 0;
}

void ByteBuffer::Reserve(int32_t capacity) {
  Grow(capacity);
}

void ByteBuffer::CopyFrom(ByteBuffer& source, int32_t count) {
  if (count <= 0) {
    return;
  }
  int32_t available = 0;
  if (source.cursor_ >= 0 && source.cursor_ < source.size_) {
    available = std::min(count, source.size_ - source.cursor_);
  }
  int32_t firstChunk = std::min(count, kCopyChunk);
  if (cursor_ < 0) {
    // This buffer stores nothing: the first chunk is read, then its write fails.
    if (available < firstChunk) {
      source.cursor_ += available;
      RaiseStreamReadError();
    }
    source.cursor_ += firstChunk;
    RaiseStreamWriteError();
  }
  // Everything the source can deliver in whole chunks moves in one go.
  int32_t movable = available == count ? count : available - available % kCopyChunk;
  Write(source.data_ + source.cursor_, movable);
  source.cursor_ += movable;
  if (movable < count) {
    source.cursor_ += available - movable;
    RaiseStreamReadError();
  }
}

uint8_t* ByteBuffer::AppendSpace(int32_t minimum) {
  Grow(int64_t{size_} + std::max(minimum, 0));
  return data_ + size_;
}

void ByteBuffer::CommitAppend(int32_t n) {
  size_ += std::clamp(n, 0, capacity_ - size_);
  cursor_ = size_;
}

}  // namespace jot
