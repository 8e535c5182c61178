// Test program: reads each file named on the command line as a pickle and prints what the
// reader found, one JSON object per line and file, for the end-to-end tests to compare with
// Python's own reading of the same bytes.
//
//   {"ok":true,"protocol":2,"otherStrings":0,"strings":[{"start":12,"end":17,"class":"text",
//    "uses":1,"contexts":["..."]}],"frames":[[lengthField,start,end]]}
//   {"ok":false,"offset":9,"opcode":"BINGET","reason":"...","message":"..."}
//
// Each file is also read for its offsets alone and for its places (the walks an import takes):
// when either disagrees with the full reading on the outcome, the strings or the frames, the
// program says so on stderr and ends with status 3, so that the comparison with Python proves
// those walks too. So it does when a walk of the bytes revealed a few at a time (as an inflate
// writes them) leaves anything else than the walk of the whole bytes, model included.
//
// Exit status 0, 2 when a file cannot be read, 3 when the readings disagree.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "pickle_reader.h"
#include "pickle_walk.h"
#include "tool_output.h"

namespace {

using jot_test_tools::AppendJsonString;

std::string Describe(const jot::PickleReading& reading) {
  std::string out;
  if (!reading.ok) {
    out += "{\"ok\":false,\"offset\":" + std::to_string(reading.failureOffset) + ",\"opcode\":";
    AppendJsonString(out, reading.failureOpcode);
    out += ",\"reason\":";
    AppendJsonString(out, reading.failureReason);
    out += ",\"message\":";
    AppendJsonString(out, reading.FailureMessage());
    out += '}';
    return out;
  }
  out += "{\"ok\":true,\"end\":" + std::to_string(reading.end) +
         ",\"protocol\":" + std::to_string(reading.protocol) +
         ",\"otherStrings\":" + std::to_string(reading.otherStrings) + ",\"strings\":[";
  for (size_t i = 0; i < reading.strings.size(); ++i) {
    const jot::PickleString& string = reading.strings[i];
    out += i == 0 ? "" : ",";
    out += "{\"start\":" + std::to_string(string.start) + ",\"end\":" + std::to_string(string.end) +
           ",\"class\":\"" + jot::StringClassTag(string.stringClass) +
           "\",\"uses\":" + std::to_string(string.uses) + ",\"contexts\":[";
    for (size_t k = 0; k < string.contexts.size(); ++k) {
      out += k == 0 ? "" : ",";
      AppendJsonString(out, string.contexts[k]);
    }
    out += "]}";
  }
  out += "],\"frames\":[";
  for (size_t i = 0; i < reading.frames.size(); ++i) {
    const jot::PickleFrame& frame = reading.frames[i];
    out += i == 0 ? "[" : ",[";
    out += std::to_string(frame.lengthField) + "," + std::to_string(frame.start) + "," +
           std::to_string(frame.end) + "]";
  }
  out += "]}";
  return out;
}

// The outcome, the strings (start and end) and the frames, which every detail must agree on.
std::string Offsets(const jot::PickleReading& reading) {
  std::string out = reading.ok ? "ok " + std::to_string(reading.end) + " " +
                                     std::to_string(reading.protocol) + " " +
                                     std::to_string(reading.otherStrings)
                               : reading.FailureMessage();
  // Appended piece by piece: g++ 12 takes `" " + std::to_string(...)` here for an overlapping
  // copy (-Wrestrict) when it inlines the string's insert.
  for (const jot::PickleString& string : reading.strings) {
    out += ' ';
    out += std::to_string(string.start);
    out += '-';
    out += std::to_string(string.end);
  }
  for (const jot::PickleFrame& frame : reading.frames) {
    out += " [";
    out += std::to_string(frame.lengthField);
    out += ',';
    out += std::to_string(frame.start);
    out += ',';
    out += std::to_string(frame.end);
    out += ']';
  }
  return out;
}

// The bytes of a file revealed a few at a time, as an inflate on another thread would write them
// (on one thread here, so that the steps are the same in every run): each hold sees one more
// step of a pattern of sizes, from a single byte up.
class TrickledBytes final : public jot::WalkBytes {
 public:
  TrickledBytes(const uint8_t* data, int32_t size, uint32_t seed)
      : data_(data), size_(size), state_(seed) {}
  int32_t SizeHint() const override { return 0; }
  View Hold(int32_t) override {
    state_ = state_ * 1103515245u + 12345u;
    const int32_t step = static_cast<int32_t>(1u << ((state_ >> 16) % 13));  // 1 to 4096 bytes
    shown_ = shown_ + step < size_ ? shown_ + step : size_;
    return View{data_, shown_, shown_ == size_, false};
  }
  void Release() override {}

 private:
  const uint8_t* data_;
  int32_t size_;
  uint32_t state_;
  int32_t shown_ = 0;
};

// Everything a walk leaves, model included, as text: the walks of the whole data and of the data
// as it comes must leave the same.
std::string WalkText(const jot::PickleWalk& walk) {
  std::string out = walk.ok ? "ok" : "failed";
  for (int64_t number : {int64_t{walk.failureOffset}, int64_t{walk.end}, int64_t{walk.protocol},
                         walk.otherStrings, int64_t{walk.graph.root}}) {
    out += ' ';
    out += std::to_string(number);
  }
  out += ' ';
  out += walk.failureOpcode;
  out += ':';
  out += walk.failureReason;
  for (const jot::PickleFrame& frame : walk.frames) {
    out += " f" + std::to_string(frame.lengthField) + "," + std::to_string(frame.start) + "," +
           std::to_string(frame.end);
  }
  for (int32_t start : walk.graph.stringStarts) {
    out += " s" + std::to_string(start);
  }
  for (const jot::Node& node : walk.graph.nodes) {
    int32_t parts[2];
    std::memcpy(parts, &node.tuple, sizeof parts);
    out += " n" + std::to_string(static_cast<int>(node.kind)) + "," + std::to_string(node.flags) +
           "," + std::to_string(node.count) + "," + std::to_string(node.parentUse) + "," +
           std::to_string(parts[0]) + "," + std::to_string(parts[1]);
  }
  for (const jot::Use& use : walk.graph.uses) {
    out += " u" + std::to_string(use.parent) + "," + std::to_string(use.child) + "," +
           std::to_string(use.position) + "," + std::to_string(static_cast<int>(use.role)) +
           (use.record ? "r" : "");
  }
  for (const jot::GlobalNames& names : walk.graph.globals) {
    out += " g" + std::to_string(names.moduleStart) + "," + std::to_string(names.moduleSize) + "," +
           std::to_string(names.nameStart) + "," + std::to_string(names.nameSize);
  }
  return out;
}

// Both walks, of the whole data and of the data trickled in, must agree: true when they do.
bool TrickledWalksAgree(const char* name, const uint8_t* data, int32_t size) {
  const std::string whole = WalkText(jot::WalkPickle(data, size));
  const std::string wholeScan = WalkText(jot::ScanPickle(data, size));
  for (uint32_t seed : {1u, 2u, 3u}) {
    TrickledBytes bytes(data, size, seed);
    TrickledBytes scanned(data, size, seed);
    if (WalkText(jot::WalkPickle(bytes)) != whole ||
        WalkText(jot::ScanPickle(scanned)) != wholeScan) {
      std::fprintf(stderr, "%s: a walk of the data as it comes disagrees (steps %u)\n", name, seed);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string data;
    if (!jot_test_tools::ReadFile(argv[i], data)) {
      return 2;
    }
    jot::PickleReading reading = jot::ReadPickleStrings(
        reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(data.size()));
    std::string line = Describe(reading) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    for (jot::PickleDetail detail : {jot::PickleDetail::kOffsetsOnly, jot::PickleDetail::kPlaces}) {
      const jot::PickleReading other = jot::ReadPickleStrings(
          reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(data.size()), detail);
      if (Offsets(other) != Offsets(reading)) {
        std::fprintf(stderr, "%s: a reading of less detail disagrees:\n  %s\n  %s\n", argv[i],
                     Offsets(reading).c_str(), Offsets(other).c_str());
        return 3;
      }
    }
    if (!TrickledWalksAgree(argv[i], reinterpret_cast<const uint8_t*>(data.data()),
                            static_cast<int32_t>(data.size()))) {
      return 3;
    }
  }
  return 0;
}
