// Benchmark baseline, not product code: the least a walk over a pickle's opcodes can do. It
// steps from opcode to opcode, skipping each argument by its length, and records where the text
// of every BINUNICODE string lies; optionally it checks that text as UTF-8 (as Python decodes
// it, encoded surrogates allowed). It keeps no stack, no marks and no memo, so it cannot tell a
// well-formed pickle from a broken one: it only bounds what the pickle reader's walk could
// reach if it did nothing else. The walk benchmark (jot_walk_speed) runs it beside the reader
// on the same bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace jot::bench {

struct BaselineString {
  int32_t start;  // the first text byte
  int32_t end;    // just past the last
};

struct BaselineWalk {
  bool ok = false;      // reached STOP with every argument inside the data
  int32_t end = 0;      // just past STOP
  int64_t opcodes = 0;  // opcodes stepped over, STOP included
  std::vector<BaselineString> strings;
};

// Walks the `size` bytes at `data` until STOP; ok is false at an unknown opcode, an argument
// cut short by the end of the data, or (with `validateUtf8`) a BINUNICODE text that is not
// UTF-8. Reads no byte outside the data.
BaselineWalk WalkOpcodesBaseline(const uint8_t* data, int32_t size, bool validateUtf8);

}  // namespace jot::bench
