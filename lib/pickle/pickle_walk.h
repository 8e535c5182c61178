// The walk over a pickle's opcodes: once, forward, without executing anything and without
// building Python objects. It decides whether the data is a well-formed pickle (as
// pickle_reader.h says what that is) and leaves the graph of its values (pickle_graph.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "pickle_graph.h"
#include "pickle_reader.h"

namespace jot {

struct PickleWalk {
  bool ok = false;
  // Only when !ok: where the fault lies, the opcode's name ("" for an unknown byte or the end of
  // the data) and what is wrong.
  int32_t failureOffset = 0;
  const char* failureOpcode = "";
  std::string failureReason;
  // Only when ok.
  int32_t end = 0;  // just past STOP
  int protocol = 0;
  int64_t otherStrings = 0;
  std::vector<PickleFrame> frames;
  PickleGraph graph;
};

// The bytes a walk reads: all there from the start, or coming in while it walks (written by an
// inflate on another thread). The walk holds them while it reads them; while it holds them they
// stay where they are and keep what they hold, and more may come after them.
class WalkBytes {
 public:
  struct View {
    const uint8_t* data = nullptr;
    int32_t size = 0;
    bool complete = false;   // no more bytes will come
    bool abandoned = false;  // the bytes will never be complete: the walk is of no use
  };
  virtual ~WalkBytes() = default;
  // About how many bytes there will be, for the walk's first reservations.
  virtual int32_t SizeHint() const = 0;
  // Waits until more than `seen` bytes are there, or they are complete or abandoned, and holds
  // them until Release.
  virtual View Hold(int32_t seen) = 0;
  virtual void Release() = 0;
};

// Holds the bytes for as long as it lives (the walk may end in an exception while it reads them).
struct HeldBytes {
  HeldBytes(WalkBytes& walkBytes, int32_t seen) : bytes(walkBytes), view(walkBytes.Hold(seen)) {}
  ~HeldBytes() { bytes.Release(); }
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;
  WalkBytes& bytes;
  const WalkBytes::View view;
};

// How many bytes a walk left untaken at `position`, with `size` bytes there, waits to see before
// it tries again: twice as many past its position as it saw. An opcode that reaches far (a long
// line, searched again from its start at every try) is then tried a few times, not once for every
// step of the bytes, which would cost the square of its length.
inline int32_t BytesToWaitFor(int32_t position, int32_t size) {
  return static_cast<int32_t>(
      std::min<int64_t>(INT32_MAX - 1, int64_t{position} + 2 * (int64_t{size} - position)));
}

// Walks the `size` bytes at `data`; reads no byte outside them.
PickleWalk WalkPickle(const uint8_t* data, int32_t size);
// Walks the bytes as they come; decides as the walk of the whole bytes does. Not ok when they
// are abandoned.
PickleWalk WalkPickle(WalkBytes& bytes);

// The same verdict, failure, strings and frames as WalkPickle, for a reading of the offsets
// alone: it keeps the depth of the stack, where its marks stand and which memo entries are
// stored, and no model of the values (the graph holds the strings' starts only).
PickleWalk ScanPickle(const uint8_t* data, int32_t size);
PickleWalk ScanPickle(WalkBytes& bytes);

// The bytes of a buffer that holds them all already.
class CompleteBytes final : public WalkBytes {
 public:
  CompleteBytes(const uint8_t* data, int32_t size) : data_(data), size_(size < 0 ? 0 : size) {}
  int32_t SizeHint() const override { return size_; }
  View Hold(int32_t) override { return View{data_, size_, true, false}; }
  void Release() override {}

 private:
  const uint8_t* data_;
  int32_t size_;
};

// The faults both walks tell in the same words.
namespace walk_fault {
std::string StackTooShallow(size_t count, size_t depth);
std::string ValuesLeft(size_t depth);
std::string MemoEntry(const char* format, int64_t index);  // format: "memo entry %lld ..."
std::string NotAnOpcode(uint8_t byte);
inline constexpr const char* kNoMarkOpen = "no MARK is open";
inline constexpr const char* kMarkTakenAsValue = "its MARK was taken off the stack as a value";
inline constexpr const char* kStoreFromEmptyStack =
    "the stack is empty: nothing to store in the memo";
inline constexpr const char* kMarkInMemo = "a MARK cannot be stored in the memo";
inline constexpr const char* kFrameInFrame = "a frame begins inside the frame before it";
inline constexpr const char* kFramePastData = "the frame reaches past the data";
inline constexpr const char* kNoStop = "the data ends before the STOP opcode";
inline constexpr const char* kAbandoned = "the data never came whole";
}  // namespace walk_fault

}  // namespace jot
