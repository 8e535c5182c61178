#include "po_catalogue.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>

namespace jot {

namespace {

// The texts go into blocks of this size (a longer text gets a block of its own): few enough
// allocations, little room left unused at the end of each.
constexpr size_t kBlockSize = size_t{1} << 20;

size_t KeyHash(const std::string_view* context, std::string_view id) {
  const size_t hash = std::hash<std::string_view>()(id);
  return context == nullptr ? hash : hash ^ (std::hash<std::string_view>()(*context) * 31 + 1);
}

}  // namespace

char* PoCatalogue::Room(size_t size) {
  if (size > freeSize_) {
    const size_t block = std::max(size, kBlockSize);
    blocks_.push_back(std::make_unique<char[]>(block));
    free_ = blocks_.back().get();
    freeSize_ = block;
  }
  char* room = free_;
  free_ += size;
  freeSize_ -= size;
  return room;
}

void PoCatalogue::Add(const PoEntry& entry) {
  const size_t contextSize = entry.context ? entry.context->size() : 0;
  char* text = Room(entry.id.size() + entry.translation.size() + contextSize);
  char* at = text;
  for (std::string_view part :
       {std::string_view(entry.id), std::string_view(entry.translation),
        entry.context ? std::string_view(*entry.context) : std::string_view()}) {
    if (!part.empty()) {
      std::memcpy(at, part.data(), part.size());
      at += part.size();
    }
  }
  const uint8_t flags =
      static_cast<uint8_t>((entry.context ? kHasContext : 0) | (entry.IsFuzzy() ? kFuzzy : 0));
  entries_.push_back(Entry{
      text, static_cast<uint32_t>(entry.id.size()), static_cast<uint32_t>(entry.translation.size()),
      static_cast<uint32_t>(contextSize), entry.line, entry.translationLine, flags});
  anyContext_ = anyContext_ || entry.context.has_value();
}

void PoCatalogue::Append(PoCatalogue&& other, int linesBefore) {
  for (std::unique_ptr<char[]>& block : other.blocks_) {
    blocks_.push_back(std::move(block));
  }
  // New texts go to a new block: the room left in the last one taken over is given up.
  free_ = nullptr;
  freeSize_ = 0;
  for (Entry& entry : other.entries_) {
    entry.line += linesBefore;
    entry.translationLine += linesBefore;
    entries_.push_back(entry);
  }
  anyContext_ = anyContext_ || other.anyContext_;
  obsoleteEntries_ += other.obsoleteEntries_;
  other = PoCatalogue();
}

std::optional<std::pair<size_t, size_t>> PoCatalogue::Index() {
  size_t slots = 16;
  while (slots < entries_.size() * 2) {
    slots *= 2;
  }
  slots_.assign(slots, kEmpty);
  std::optional<std::pair<size_t, size_t>> duplicate;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const std::string_view context = Context(i);
    const std::string_view* key = HasContext(i) ? &context : nullptr;
    const std::string_view id = Id(i);
    for (size_t slot = KeyHash(key, id) & (slots - 1);; slot = (slot + 1) & (slots - 1)) {
      if (slots_[slot] == kEmpty) {
        slots_[slot] = static_cast<uint32_t>(i);
        break;
      }
      if (Matches(slots_[slot], key, id)) {
        if (!duplicate) {
          duplicate.emplace(i, slots_[slot]);
        }
        break;
      }
    }
  }
  return duplicate;
}

bool PoCatalogue::Matches(uint32_t i, const std::string_view* context, std::string_view id) const {
  return Id(i) == id && HasContext(i) == (context != nullptr) &&
         (context == nullptr || Context(i) == *context);
}

size_t PoCatalogue::Find(const std::string_view* context, std::string_view id) const {
  if (slots_.empty()) {
    return kNone;
  }
  const size_t mask = slots_.size() - 1;
  for (size_t slot = KeyHash(context, id) & mask;; slot = (slot + 1) & mask) {
    if (slots_[slot] == kEmpty) {
      return kNone;
    }
    if (Matches(slots_[slot], context, id)) {
      return slots_[slot];
    }
  }
}

PoCatalogue CatalogueOf(const PoFile& file) {
  PoCatalogue catalogue;
  catalogue.Reserve(file.entries.size());
  for (const PoEntry& entry : file.entries) {
    catalogue.Add(entry);
  }
  catalogue.AddObsoleteEntries(file.obsoleteEntries);
  catalogue.Index();
  return catalogue;
}

PoCatalogue ReadPoCatalogue(std::string_view bytes, const std::string& fileName) {
  PoCatalogue catalogue;
  catalogue.Reserve(CountPoEntriesAtMost(bytes));
  catalogue.AddObsoleteEntries(ReadPoEntries(bytes, fileName, [&](PoEntry& entry) {
                                 catalogue.Add(entry);
                               }).obsoleteEntries);
  return catalogue;
}

void IndexPoCatalogue(PoCatalogue& catalogue, const std::string& fileName) {
  if (const auto duplicate = catalogue.Index()) {
    throw PoFileError(fileName, catalogue.Line(duplicate->first),
                      "a second entry with the same msgctxt and msgid (the first is on line " +
                          std::to_string(catalogue.Line(duplicate->second)) + ")");
  }
}

}  // namespace jot
