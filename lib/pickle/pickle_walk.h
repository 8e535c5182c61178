// The walk over a pickle's opcodes: once, forward, without executing anything and without
// building Python objects. It decides whether the data is a well-formed pickle (as
// pickle_reader.h says what that is) and leaves the graph of its values (pickle_graph.h).
#pragma once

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

// Walks the `size` bytes at `data`; reads no byte outside them.
PickleWalk WalkPickle(const uint8_t* data, int32_t size);

// The same verdict, failure, strings and frames as WalkPickle, for a reading of the offsets
// alone: it keeps the depth of the stack, where its marks stand and which memo entries are
// stored, and no model of the values (the graph holds the strings' starts only).
PickleWalk ScanPickle(const uint8_t* data, int32_t size);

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
}  // namespace walk_fault

}  // namespace jot
