#include "string_source.h"

#include <cstdio>
#include <string_view>

#include "po_export.h"
#include "string_record.h"
#include "string_scan.h"

namespace jot {

namespace {

bool MatchesAny(const PickleString& string, const std::vector<std::string>& patterns) {
  for (const std::string& pattern : patterns) {
    if (AnyContextMatches(string, pattern)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<StringOccurrence> ListStringOccurrences(const ByteBuffer& binary) {
  std::vector<StringOccurrence> occurrences;
  ScanForStringRecords(binary.Data(), binary.Size(), [&](int32_t start, int32_t end) {
    occurrences.push_back(StringOccurrence{start, end, nullptr});
  });
  return occurrences;
}

ScriptStrings ReadScriptStrings(const ByteBuffer& binary, const StringSelection* selection) {
  ScriptStrings result;
  // An import (no selection) needs only where the strings lie, not what they are.
  result.reading = ReadPickleStrings(
      binary, selection != nullptr ? PickleDetail::kFull : PickleDetail::kOffsetsOnly);
  if (!result.reading.ok) {
    result.strings = ListStringOccurrences(binary);
    return result;
  }
  result.strings.reserve(result.reading.strings.size());
  const std::vector<PickleFrame>& frames = result.reading.frames;
  size_t frame = 0;
  for (const PickleString& string : result.reading.strings) {
    // A string record that begins inside a frame and ends past it cannot be read by Python's
    // unpickler ("pickle exhausted before end of frame"), and no length of that frame would
    // count a new text rightly: such a string is never listed and never changed.
    const int32_t recordStart = string.start - kStringRecordHeaderSize;
    while (frame < frames.size() && frames[frame].end <= recordStart) {
      ++frame;
    }
    if (frame < frames.size() && frames[frame].start <= recordStart &&
        frames[frame].end < string.end) {
      ++result.acrossFrames;
      continue;
    }
    if (selection != nullptr) {
      // A drop pattern removes a string whatever its class; a keep pattern brings back a
      // string of any class.
      const bool dropped = !selection->drop.empty() && MatchesAny(string, selection->drop);
      const bool wanted =
          !dropped && (selection->included[static_cast<int>(string.stringClass)] ||
                       (!selection->keep.empty() && MatchesAny(string, selection->keep)));
      // A string that a PO file cannot carry goes on to the export all the same, which counts
      // it under that reason.
      if (!wanted && !WhyLeftOut({reinterpret_cast<const char*>(binary.Data()) + string.start,
                                  static_cast<size_t>(string.end - string.start)})) {
        ++(dropped ? result.dropped : result.leftOutByClass[static_cast<int>(string.stringClass)]);
        continue;
      }
    }
    result.strings.push_back(StringOccurrence{string.start, string.end, &string});
  }
  return result;
}

std::string NotAPickleNote(const PickleReading& reading) {
  return "not read as a pickle (" + reading.FailureMessage() +
         "); every string record is listed, whatever it holds";
}

std::string NotAPickleImportNote(const PickleReading& reading) {
  return "not read as a pickle (" + reading.FailureMessage() +
         "); every string record with a translation is changed, whatever it holds";
}

std::string TrailingBytesNote(const PickleReading& reading, const ByteBuffer& binary) {
  if (!reading.ok || reading.end >= binary.Size()) {
    return std::string();
  }
  char offset[16];
  std::snprintf(offset, sizeof offset, "%08X", static_cast<unsigned>(reading.end));
  const int32_t count = binary.Size() - reading.end;
  return "the pickle ends at offset " + std::string(offset) + "; the " + std::to_string(count) +
         (count == 1 ? " byte after it is" : " bytes after it are") +
         " no part of the script: nothing is listed from them, and import keeps them as they "
         "are";
}

}  // namespace jot
