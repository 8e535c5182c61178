#include "pickle_reader.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "pickle_contexts.h"
#include "pickle_graph.h"
#include "pickle_strings.h"
#include "pickle_walk.h"

namespace jot {

void AppendShownText(std::string& out, std::string_view text) {
  AppendShown(out, text, kShownNeighbourCharacters);
}

std::string PickleReading::FailureMessage() const {
  char offset[16];
  std::snprintf(offset, sizeof offset, "%08X", static_cast<unsigned>(failureOffset));
  std::string message = "at offset ";
  message += offset;
  message += ", ";
  if (!failureOpcode.empty()) {
    message += failureOpcode;
    message += ": ";
  }
  message += failureReason;
  return message;
}

PickleReading ReadPickleStrings(const uint8_t* data, int32_t size, PickleDetail detail) {
  PickleReading reading;
  // Offsets alone need no model of the values: the scan decides the same at a fraction of the
  // cost.
  PickleWalk walk = detail == PickleDetail::kOffsetsOnly ? ScanPickle(data, size < 0 ? 0 : size)
                                                         : WalkPickle(data, size < 0 ? 0 : size);
  if (!walk.ok) {
    reading.failureOffset = walk.failureOffset;
    reading.failureOpcode = walk.failureOpcode;
    reading.failureReason = std::move(walk.failureReason);
    return reading;
  }
  reading.ok = true;
  reading.end = walk.end;
  reading.protocol = walk.protocol;
  reading.otherStrings = walk.otherStrings;
  reading.frames = std::move(walk.frames);
  if (detail == PickleDetail::kOffsetsOnly) {
    FillOffsets(data, walk.graph.stringStarts, reading);
  } else {
    DescribeStrings(data, size, walk.graph, detail == PickleDetail::kFull, reading);
  }
  return reading;
}

const PickleString* FindPickleString(const PickleReading& reading, int32_t start) {
  auto found = std::lower_bound(reading.strings.begin(), reading.strings.end(), start,
                                [](const PickleString& s, int32_t at) { return s.start < at; });
  return found != reading.strings.end() && found->start == start ? &*found : nullptr;
}

const PickleFrame* FindPickleFrame(const PickleReading& reading, int32_t offset) {
  auto found = std::upper_bound(reading.frames.begin(), reading.frames.end(), offset,
                                [](int32_t at, const PickleFrame& f) { return at < f.start; });
  if (found == reading.frames.begin()) {
    return nullptr;
  }
  --found;
  return offset < found->end ? &*found : nullptr;
}

}  // namespace jot
