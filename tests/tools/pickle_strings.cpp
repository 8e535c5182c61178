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
// those walks too.
//
// Exit status 0, 2 when a file cannot be read, 3 when the readings disagree.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "pickle_reader.h"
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
  }
  return 0;
}
