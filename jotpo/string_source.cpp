#include "string_source.h"

#include <cstdio>
#include <string_view>

#include "po_export.h"
#include "string_record.h"
#include "string_scan.h"

namespace jot {

namespace {

bool MatchesAny(const PickleString& string, const PickleReading& reading,
                const std::vector<std::string>& patterns) {
  for (const std::string& pattern : patterns) {
    if (AnyContextMatches(string, pattern)) {
      return true;
    }
    for (int32_t place : string.places) {
      if (ContextMatches(pattern, reading.placeNames[static_cast<size_t>(place)])) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::vector<StringOccurrence> ListStringOccurrences(const ByteBuffer& binary) {
  std::vector<StringOccurrence> occurrences;
  ScanForStringRecords(binary.Data(), binary.Size(), [&](int32_t start, int32_t end) {
    occurrences.push_back(StringOccurrence{start, end, nullptr, nullptr});
  });
  return occurrences;
}

ScriptStrings ReadAllScriptStrings(const ByteBuffer& binary, PickleDetail detail) {
  ScriptStrings result;
  result.reading = ReadPickleStrings(binary, detail);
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
    result.strings.push_back(
        StringOccurrence{string.start, string.end, &string, result.reading.placeNames.data()});
  }
  return result;
}

void SelectStrings(ScriptStrings& strings, const ByteBuffer& binary,
                   const StringSelection& selection, const PlaceClasses& classes) {
  if (!strings.ReadAsPickle() || selection.ListsEveryString()) {
    return;
  }
  const PickleReading& reading = strings.reading;
  const std::vector<PlaceVerdict> verdicts = classes.ForReading(reading);
  size_t kept = 0;
  for (StringOccurrence& occurrence : strings.strings) {
    const PickleString& string = *occurrence.pickle;
    const StringClass stringClass = SelectionClass(string, reading, verdicts);
    // A drop pattern removes a string whatever its class; a keep pattern brings back a string
    // of any class.
    const bool dropped = !selection.drop.empty() && MatchesAny(string, reading, selection.drop);
    const bool wanted =
        !dropped && (selection.included[static_cast<int>(stringClass)] ||
                     (!selection.keep.empty() && MatchesAny(string, reading, selection.keep)));
    // A string that a PO file cannot carry goes on to the export all the same, which counts it
    // under that reason.
    if (!wanted && !WhyLeftOut({reinterpret_cast<const char*>(binary.Data()) + string.start,
                                static_cast<size_t>(string.end - string.start)})) {
      ++(dropped ? strings.dropped : strings.leftOutByClass[static_cast<int>(stringClass)]);
      continue;
    }
    strings.strings[kept++] = occurrence;
  }
  strings.strings.resize(kept);
}

ScriptStrings ReadScriptStrings(const ByteBuffer& binary, const StringSelection* selection,
                                const PlaceClasses* classes, PickleDetail detail) {
  if (selection == nullptr) {
    return ReadAllScriptStrings(binary, PickleDetail::kOffsetsOnly);
  }
  if (selection->Detail() == PickleDetail::kFull ||
      (selection->Detail() == PickleDetail::kPlaces && detail == PickleDetail::kOffsetsOnly)) {
    detail = selection->Detail();
  }
  ScriptStrings strings = ReadAllScriptStrings(binary, detail);
  if (classes != nullptr) {
    SelectStrings(strings, binary, *selection, *classes);
  } else {
    PlaceTable table;
    table.Add(strings.reading, binary.Data(), false);
    SelectStrings(strings, binary, *selection, PlaceClasses::Decide(table));
  }
  return strings;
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
