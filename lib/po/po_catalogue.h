// A PO file's translations as an import needs them, in little memory: for every entry its
// msgctxt, msgid and msgstr, whether it is fuzzy, its line and its msgstr's line, a table from
// (msgctxt, msgid) to the entry, and how many obsolete entries the file holds. The texts lie in
// large blocks one after another, an entry takes 32 bytes, the hash of its key 4 and its slot in
// the table 8 at most; a PoEntry takes some 200 bytes before its texts, and a node-based map some
// 56 more. For a catalogue of millions of short entries that is the difference between a few times
// the file's size and about twice it.
//
// Each key is hashed once, by Add, on the thread that reads the entry: catalogues read in pieces on
// several threads are joined and indexed without hashing any text again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "po_file.h"

namespace jot {

class PoCatalogue {
 public:
  static constexpr size_t kNone = SIZE_MAX;

  size_t Size() const { return entries_.size(); }
  std::string_view Id(size_t i) const { return {entries_[i].text, entries_[i].idSize}; }
  std::string_view Translation(size_t i) const {
    return {entries_[i].text + entries_[i].idSize, entries_[i].translationSize};
  }
  bool HasContext(size_t i) const { return (entries_[i].flags & kHasContext) != 0; }
  std::string_view Context(size_t i) const {
    return {entries_[i].text + entries_[i].idSize + entries_[i].translationSize,
            entries_[i].contextSize};
  }
  bool IsFuzzy(size_t i) const { return (entries_[i].flags & kFuzzy) != 0; }
  int Line(size_t i) const { return entries_[i].line; }
  // Where the entry's msgstr keyword stands: where its markup findings are reported.
  int TranslationLine(size_t i) const { return entries_[i].translationLine; }
  bool AnyContext() const { return anyContext_; }
  int64_t ObsoleteEntries() const { return obsoleteEntries_; }
  void AddObsoleteEntries(int64_t count) { obsoleteEntries_ += count; }

  // An entry left out for its markup errors: its strings keep their text.
  bool IsLeftOut(size_t i) const { return (entries_[i].flags & kLeftOut) != 0; }
  void LeaveOut(size_t i) { entries_[i].flags |= kLeftOut; }

  // Room for `entries` entries, and for `textBytes` bytes of their texts in one block. The texts
  // of the entries read from n bytes of a PO file take at most n bytes: with that room given at
  // once, reading never asks for more memory while other threads read too (pages of the block that
  // no text reaches are never touched, so they take no memory either).
  void Reserve(size_t entries, size_t textBytes = 0);
  // Copies what an import needs of the entry, and hashes its key.
  void Add(const PoEntry& entry);
  // Takes over the entries of `other` after its own, their lines moved down by `linesBefore`, and
  // adds its obsolete entries. Their texts stay where they are.
  void Append(PoCatalogue&& other, int linesBefore);

  // Makes the table of keys, on up to `threads` threads for a large catalogue. Gives the first
  // entry whose (msgctxt, msgid) an earlier one has already, with that earlier one, when there is
  // such a pair (the first entry stays in the table).
  std::optional<std::pair<size_t, size_t>> Index(int threads = 1);

  // The entry with this msgctxt (none when null) and msgid, or kNone; after Index.
  size_t Find(const std::string_view* context, std::string_view id) const;

 private:
  static constexpr uint8_t kHasContext = 1;
  static constexpr uint8_t kFuzzy = 2;
  static constexpr uint8_t kLeftOut = 4;
  static constexpr uint32_t kEmpty = UINT32_MAX;

  struct Entry {
    const char* text;  // the msgid, the msgstr and the msgctxt, one after another
    uint32_t idSize;
    uint32_t translationSize;
    uint32_t contextSize;
    int32_t line;
    int32_t translationLine;
    uint8_t flags;
  };
  // Millions of entries: one more field must not make each of them larger.
  static_assert(sizeof(Entry) <= 32);

  char* Room(size_t size);
  bool Matches(uint32_t i, uint32_t hash, const std::string_view* context,
               std::string_view id) const;
  // Enters the entries whose slots lie in the regions `first`, `first + step`, ... of the table;
  // gives the first entry of those whose key an earlier one has, with that earlier one.
  std::optional<std::pair<size_t, size_t>> IndexRegions(size_t first, size_t step);
  size_t NextSlot(size_t slot) const { return (slot & ~regionMask_) | ((slot + 1) & regionMask_); }

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;  // the room left in the last block
  size_t freeSize_ = 0;
  std::vector<Entry> entries_;
  std::vector<uint32_t> hashes_;  // by entry: the hash of its key
  // Entry numbers; kEmpty where none. The table is cut into regions of equal size by the high bits
  // of the slot numbers, and a key's search never leaves the region of its first slot: each region
  // can be filled on a thread of its own.
  std::vector<uint32_t> slots_;
  size_t regionMask_ = 0;  // the bits of a slot number within its region
  bool anyContext_ = false;
  int64_t obsoleteEntries_ = 0;
};

// The catalogue of a PO file's entries as ReadPoTranslations reads them.
PoCatalogue CatalogueOf(const PoFile& file);

// Reads a PO file into a catalogue, with ReadPoTranslations's refusals but the one of a second
// entry with the same msgctxt and msgid, which IndexPoCatalogue makes: the file's bytes may be
// released in between, so that they and the table are never held together.
PoCatalogue ReadPoCatalogue(std::string_view bytes, const std::string& fileName);

// Indexes the catalogue read from `fileName` (on up to `threads` threads), refusing (PoFileError) a
// second entry with the same msgctxt and msgid as ReadPoTranslations refuses it.
void IndexPoCatalogue(PoCatalogue& catalogue, const std::string& fileName, int threads = 1);

}  // namespace jot
