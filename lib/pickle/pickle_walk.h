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

}  // namespace jot
