// jotpo import: the translations of a PO file put into the binary part.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "byte_buffer.h"
#include "po_catalogue.h"
#include "po_file.h"
#include "string_source.h"

namespace jot {

// A translation this long is written whole, but the scan (jotsplit, and jotpo on a binary part that
// is no pickle) will not list its string again.
inline constexpr size_t kLongTranslation = 5000;

struct ImportResult {
  int64_t translated = 0;    // strings given a translation
  int64_t untranslated = 0;  // strings whose entry has an empty msgstr, or that have no entry
  int64_t fuzzy = 0;         // strings whose entry is fuzzy: left alone
  int64_t leftOut = 0;       // strings a PO file cannot carry (empty, not UTF-8, with a NUL)
  // With a PoFile only: entries that apply to no string here, and applied entries of
  // kLongTranslation bytes or more.
  std::vector<const PoEntry*> notFound;
  std::vector<const PoEntry*> longTranslations;
  std::vector<size_t>
      longEntries;         // the numbers of the applied entries of kLongTranslation or more
  std::vector<bool> used;  // by entry of the file: whether it applies to a string here
};

// As below, with a catalogue read or made beforehand (it is only read, so threads may share
// it); fills `used` (which of the catalogue's entries apply to a string here) and `longEntries`,
// not `notFound` nor `longTranslations`.
ImportResult ImportTranslations(const ByteBuffer& binary,
                                const std::vector<StringOccurrence>& strings,
                                const PoCatalogue& catalogue, ByteBuffer& newBinary,
                                const std::vector<PickleFrame>& frames = {});

// Builds the empty `newBinary` from `binary`: every string whose entry (the one with the
// occurrence's msgctxt, when the file has it, else the one without msgctxt) has a non-empty msgstr
// and is not fuzzy gets that msgstr as its text, with its length field rewritten; everything else
// is copied unchanged. The length field of every frame (in increasing order of offsets, as the
// pickle reader gives them) that holds a changed string is rewritten by the change of length
// inside it, so that the pickle still loads.
ImportResult ImportTranslations(const ByteBuffer& binary,
                                const std::vector<StringOccurrence>& strings, const PoFile& po,
                                ByteBuffer& newBinary, const std::vector<PickleFrame>& frames = {});

}  // namespace jot
