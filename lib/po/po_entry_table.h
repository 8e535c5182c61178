// The entries of a PO file by (msgctxt, msgid): a table of entry numbers with open addressing,
// 4 bytes a slot at most half full. A node-based map takes some 56 bytes an entry, which for a
// catalogue of millions of short entries is more than their texts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "po_file.h"

namespace jot {

class PoEntryTable {
 public:
  static constexpr size_t kNone = SIZE_MAX;

  // Refers to the entries, which must outlive the table and stay where they are (moving the
  // vector that holds them is fine).
  explicit PoEntryTable(const std::vector<PoEntry>& entries) : entries_(entries.data()) {
    size_t slots = 16;
    while (slots < entries.size() * 2) {
      slots *= 2;
    }
    slots_.assign(slots, kEmpty);
  }

  // Enters entry `i`; gives the number of an earlier entry with the same key instead, when
  // there is one (then `i` is not entered).
  size_t Insert(size_t i) {
    const PoEntry& entry = entries_[i];
    const std::string* context = entry.context ? &*entry.context : nullptr;
    for (size_t slot = Hash(context, entry.id) & Mask();; slot = (slot + 1) & Mask()) {
      if (slots_[slot] == kEmpty) {
        slots_[slot] = static_cast<uint32_t>(i);
        return kNone;
      }
      if (Matches(slots_[slot], context, entry.id)) {
        return slots_[slot];
      }
    }
  }

  // The number of the entry with this msgctxt (none when null) and msgid, or kNone.
  size_t Find(const std::string* context, std::string_view id) const {
    for (size_t slot = Hash(context, id) & Mask();; slot = (slot + 1) & Mask()) {
      if (slots_[slot] == kEmpty) {
        return kNone;
      }
      if (Matches(slots_[slot], context, id)) {
        return slots_[slot];
      }
    }
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;

  size_t Mask() const { return slots_.size() - 1; }

  static size_t Hash(const std::string* context, std::string_view id) {
    const size_t hash = std::hash<std::string_view>()(id);
    return context == nullptr ? hash : hash ^ (std::hash<std::string_view>()(*context) * 31 + 1);
  }

  bool Matches(uint32_t i, const std::string* context, std::string_view id) const {
    const PoEntry& entry = entries_[i];
    return entry.id == id && entry.context.has_value() == (context != nullptr) &&
           (context == nullptr || *entry.context == *context);
  }

  const PoEntry* entries_;
  std::vector<uint32_t> slots_;
};

}  // namespace jot
