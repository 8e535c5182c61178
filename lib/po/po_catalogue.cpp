#include "po_catalogue.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <thread>

namespace jot {

namespace {

// The texts go into blocks of this size (a longer text gets a block of its own) unless Reserve
// gave room for them: few enough allocations, little room left unused at the end of each.
constexpr size_t kBlockSize = size_t{1} << 20;

// Starting a thread for the index pays off for some tens of thousands of entries.
constexpr size_t kEntriesPerIndexThread = size_t{1} << 16;
// A region of the table is never smaller than this many slots.
constexpr size_t kSmallestRegion = 1024;

uint32_t KeyHash(const std::string_view* context, std::string_view id) {
  const size_t hash = std::hash<std::string_view>()(id);
  return static_cast<uint32_t>(
      context == nullptr ? hash : hash ^ (std::hash<std::string_view>()(*context) * 31 + 1));
}

}  // namespace

char* PoCatalogue::Room(size_t size) {
  if (size > freeSize_) {
    const size_t block = std::max(size, kBlockSize);
    // Not zeroed: a page is touched only when a text is written to it.
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
    free_ = blocks_.back().get();
    freeSize_ = block;
  }
  char* room = free_;
  free_ += size;
  freeSize_ -= size;
  return room;
}

void PoCatalogue::Reserve(size_t entries, size_t textBytes) {
  entries_.reserve(entries);
  hashes_.reserve(entries);
  if (textBytes > freeSize_) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(textBytes));
    free_ = blocks_.back().get();
    freeSize_ = textBytes;
  }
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
  const std::string_view context = entry.context ? std::string_view(*entry.context) : "";
  hashes_.push_back(KeyHash(entry.context ? &context : nullptr, entry.id));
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
  hashes_.insert(hashes_.end(), other.hashes_.begin(), other.hashes_.end());
  anyContext_ = anyContext_ || other.anyContext_;
  obsoleteEntries_ += other.obsoleteEntries_;
  other = PoCatalogue();
}

std::optional<std::pair<size_t, size_t>> PoCatalogue::Index(int threads) {
  size_t slots = 16;
  while (slots < entries_.size() * 2) {
    slots *= 2;
  }
  const size_t wanted = std::clamp<size_t>(entries_.size() / kEntriesPerIndexThread, 1,
                                           static_cast<size_t>(std::max(threads, 1)));
  size_t regions = 1;
  while (regions < wanted && slots / (regions * 2) >= kSmallestRegion) {
    regions *= 2;
  }
  if (regions > 1) {
    // A region must keep empty slots, or a search in it would never end: with keys that fill
    // some region more than three quarters, the table is one region.
    std::vector<size_t> counts(regions, 0);
    const size_t regionSize = slots / regions;
    for (const uint32_t hash : hashes_) {
      ++counts[(hash & (slots - 1)) / regionSize];
    }
    if (std::any_of(counts.begin(), counts.end(),
                    [&](size_t count) { return count > regionSize / 4 * 3; })) {
      regions = 1;
    }
  }
  regionMask_ = slots / regions - 1;
  slots_.assign(slots, kEmpty);
  const size_t threadCount = std::min(regions, static_cast<size_t>(std::max(threads, 1)));
  if (threadCount <= 1) {
    return IndexRegions(0, 1);
  }
  std::vector<std::optional<std::pair<size_t, size_t>>> found(threadCount);
  {
    std::vector<std::jthread> workers;
    workers.reserve(threadCount - 1);
    for (size_t t = 1; t < threadCount; ++t) {
      workers.emplace_back(
          [this, &found, t, threadCount] { found[t] = IndexRegions(t, threadCount); });
    }
    found[0] = IndexRegions(0, threadCount);
  }
  // Entries of one key share a region, so the first duplicate of all is the first of some region.
  std::optional<std::pair<size_t, size_t>> duplicate;
  for (const auto& first : found) {
    if (first && (!duplicate || first->first < duplicate->first)) {
      duplicate = first;
    }
  }
  return duplicate;
}

std::optional<std::pair<size_t, size_t>> PoCatalogue::IndexRegions(size_t first, size_t step) {
  const size_t mask = slots_.size() - 1;
  const size_t regionSize = regionMask_ + 1;
  std::optional<std::pair<size_t, size_t>> duplicate;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const uint32_t hash = hashes_[i];
    size_t slot = hash & mask;
    if (step > 1 && (slot / regionSize) % step != first) {
      continue;
    }
    const std::string_view context = Context(i);
    const std::string_view* key = HasContext(i) ? &context : nullptr;
    const std::string_view id = Id(i);
    for (;; slot = NextSlot(slot)) {
      if (slots_[slot] == kEmpty) {
        slots_[slot] = static_cast<uint32_t>(i);
        break;
      }
      if (Matches(slots_[slot], hash, key, id)) {
        if (!duplicate) {
          duplicate.emplace(i, slots_[slot]);
        }
        break;
      }
    }
  }
  return duplicate;
}

bool PoCatalogue::Matches(uint32_t i, uint32_t hash, const std::string_view* context,
                          std::string_view id) const {
  return hashes_[i] == hash && Id(i) == id && HasContext(i) == (context != nullptr) &&
         (context == nullptr || Context(i) == *context);
}

size_t PoCatalogue::Find(const std::string_view* context, std::string_view id) const {
  if (slots_.empty()) {
    return kNone;
  }
  const uint32_t hash = KeyHash(context, id);
  for (size_t slot = hash & (slots_.size() - 1);; slot = NextSlot(slot)) {
    if (slots_[slot] == kEmpty) {
      return kNone;
    }
    if (Matches(slots_[slot], hash, context, id)) {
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
  catalogue.Reserve(CountPoEntriesAtMost(bytes), bytes.size());
  catalogue.AddObsoleteEntries(ReadPoEntries(bytes, fileName, [&](PoEntry& entry) {
                                 catalogue.Add(entry);
                               }).obsoleteEntries);
  return catalogue;
}

void IndexPoCatalogue(PoCatalogue& catalogue, const std::string& fileName, int threads) {
  if (const auto duplicate = catalogue.Index(threads)) {
    throw PoFileError(fileName, catalogue.Line(duplicate->first),
                      "a second entry with the same msgctxt and msgid (the first is on line " +
                          std::to_string(catalogue.Line(duplicate->second)) + ")");
  }
}

}  // namespace jot
