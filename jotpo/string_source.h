// Where jotpo's strings come from. Today every string record that the scan finds; the source
// can change without touching export or import, which see only this list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "byte_buffer.h"

namespace jot {

// One string of the binary part: its start offset (the first text byte) and its end offset (just
// past the last one), and a note on where it stands in the script when the source knows one
// (written as an extracted comment); empty otherwise.
struct StringOccurrence {
  int32_t start = 0;
  int32_t end = 0;
  std::string context;
};

// Every string of the binary part, in increasing order of offsets, without overlaps.
std::vector<StringOccurrence> ListStringOccurrences(const ByteBuffer& binary);

}  // namespace jot
