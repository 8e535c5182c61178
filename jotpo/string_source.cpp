#include "string_source.h"

#include "string_scan.h"

namespace jot {

std::vector<StringOccurrence> ListStringOccurrences(const ByteBuffer& binary) {
  std::vector<StringOccurrence> occurrences;
  ScanForStringRecords(binary.Data(), binary.Size(), [&](int32_t start, int32_t end) {
    occurrences.push_back(StringOccurrence{start, end, {}});
  });
  return occurrences;
}

}  // namespace jot
