// Where jotpo's strings come from: the binary part read as a pickle, which gives exactly the real
// strings of the script and where each one stands, or, when it does not read as one, every string
// record that the scan finds. Export and import see only the lists made here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "byte_buffer.h"
#include "pickle_reader.h"

namespace jot {

// One string of the binary part: its start offset (the first text byte) and its end offset (just
// past the last one), and, when the pickle was read, the string as the reader sees it (its
// class, its uses and where it stands); null for a record of the scan.
struct StringOccurrence {
  int32_t start = 0;
  int32_t end = 0;
  const PickleString* pickle = nullptr;
};

// Every string record the scan finds, in increasing order of offsets, without overlaps.
std::vector<StringOccurrence> ListStringOccurrences(const ByteBuffer& binary);

// Which real strings export lists: those of the classes included, and those that stand in a
// place matching a keep pattern, unless they stand in a place matching a drop pattern.
struct StringSelection {
  bool included[kStringClassCount] = {true, false, false, false, false, false, false};
  std::vector<std::string> keep;
  std::vector<std::string> drop;

  void IncludeEveryClass() {
    for (bool& included_class : included) {
      included_class = true;
    }
  }
};

// The strings of a script, and the reading they come from (which they point into: keep it with
// them).
struct ScriptStrings {
  PickleReading reading;
  std::vector<StringOccurrence> strings;  // in increasing order of offsets, without overlaps
  // Real strings that the selection left out, by class (those matched by a drop pattern
  // counted under `dropped` instead).
  int64_t leftOutByClass[kStringClassCount] = {};
  int64_t dropped = 0;
  // Real strings whose record runs past the end of the frame it begins in: left alone.
  int64_t acrossFrames = 0;

  bool ReadAsPickle() const { return reading.ok; }
};

// Reads the binary part as a pickle. When it reads as one, the strings are its real strings:
// every one with `selection` null (for an import: then only where they lie is read, their
// classes and contexts are left out), or those the selection takes (for an export). When it does
// not, the strings are every string record of the scan, and the reading says why.
ScriptStrings ReadScriptStrings(const ByteBuffer& binary, const StringSelection* selection);

// The line that export writes for a binary part that does not read as a pickle.
std::string NotAPickleNote(const PickleReading& reading);

// The line that import writes for a binary part that does not read as a pickle: its strings are
// then the scan's records, which may lie inside other data.
std::string NotAPickleImportNote(const PickleReading& reading);

// The line that export writes for a pickle that other bytes follow, or empty when none do.
std::string TrailingBytesNote(const PickleReading& reading, const ByteBuffer& binary);

}  // namespace jot
