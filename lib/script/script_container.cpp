/*
 * Decides whether bytes are a container by checking the whole slot table, and rebuilds a container
 * with new bytes for chosen slots. ReadContainer lets TableDamage fill the layout while it checks;
 * the first broken rule comes back as a phrase, and an empty phrase means the table holds.
 * WriteContainer repeats none of these checks: it needs slots that lie in bounds, past the table
 * and without overlap. Both go through the slots in file order, by FileOrder, because the table
 * may list them in another.
 */
#include "script_container.h"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "failure.h"
#include "string_record.h"

namespace jot {

namespace {

std::string Number(uint64_t value) {
  return std::to_string(value);
}

std::string Span(const ContainerSlot& slot) {
  return "offsets " + Number(slot.start) + " to " + Number(uint64_t{slot.start} + slot.length);
}

// The slots' indices in the order they stand in the file; a slot of no bytes comes before one
// that begins at the same offset, so that neither is taken to overlap the other.
std::vector<size_t> FileOrder(const std::vector<ContainerSlot>& slots) {
  std::vector<size_t> order(slots.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // With slots 30+5 and 30+0 the empty one goes first, and TableDamage tests 30 + 0 > 30, which is
  // false; the other way round, 35 > 30 would count as an overlap.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return slots[a].start != slots[b].start ? slots[a].start < slots[b].start
                                            : slots[a].length < slots[b].length;
  });
  return order;
}

// What is wrong with the table, or nothing.
std::string TableDamage(const uint8_t* data, size_t size, ContainerLayout& layout) {
  size_t at = kContainerSignatureSize;
  for (;;) {
    // This subtraction can't wrap: ReadContainer passes at least 14 bytes, and each step of 12 is
    // taken only when 12 are left. In a file of 34 bytes, entries at 10 and 22 bring `at` to 34,
    // and 0 bytes left means no end.
    if (size - at < kContainerEntrySize) {
      return "the table of slots has no end: no entry of slot 0 before the end of the file";
    }
    ContainerSlot slot{ReadLittleEndian32(data + at), ReadLittleEndian32(data + at + 4),
                       ReadLittleEndian32(data + at + 8)};
    at += kContainerEntrySize;
    if (slot.number == 0) {
      break;
    }
    layout.slots.push_back(slot);
  }
  layout.tableEnd = at;
  // A hostile table may hold millions of entries: comparing each with every earlier one would
  // keep the reader busy for minutes.
  std::unordered_set<uint32_t> numbers;
  for (const ContainerSlot& slot : layout.slots) {
    if (!numbers.insert(slot.number).second) {
      return "slot " + Number(slot.number) + " stands twice in the table";
    }
    // The sum is taken in 64 bits: a start of 0xFFFFFFF0 with a length of 0x20 would wrap to 0x10
    // in 32 bits and pass.
    if (uint64_t{slot.start} + slot.length > size) {
      return "slot " + Number(slot.number) + " (" + Span(slot) +
             ") runs past the end of the file (" + Number(size) + " bytes)";
    }
    if (slot.start < layout.tableEnd) {
      return "slot " + Number(slot.number) + " (" + Span(slot) +
             ") begins inside the signature or the table, which end at offset " +
             Number(layout.tableEnd);
    }
  }
  const std::vector<size_t> order = FileOrder(layout.slots);
  // Comparing neighbours is enough: when each slot ends at or before the start of the next, it
  // can't reach a later one either.
  for (size_t i = 1; i < order.size(); ++i) {
    const ContainerSlot& before = layout.slots[order[i - 1]];
    const ContainerSlot& after = layout.slots[order[i]];
    if (uint64_t{before.start} + before.length > after.start) {
      return "slots " + Number(before.number) + " and " + Number(after.number) + " overlap (" +
             Span(before) + ", " + Span(after) + ")";
    }
  }
  const ContainerSlot* first = layout.Find(1);
  if (first == nullptr) {
    return "there is no slot 1, the script's own";
  }
  if (!BeginsWithZlibHeader(data + first->start, first->length)) {
    return "slot 1 does not begin with a zlib stream";
  }
  return "";
}

}  // namespace

const ContainerSlot* ContainerLayout::Find(uint32_t number) const {
  for (const ContainerSlot& slot : slots) {
    if (slot.number == number) {
      return &slot;
    }
  }
  return nullptr;
}

bool BeginsWithZlibHeader(const uint8_t* data, size_t size) {
  if (size < 2) {
    return false;
  }
  const unsigned method = data[0] & 0x0Fu;
  // For the bytes 78 9C the method is 8, the window bits are 7 + 8 = 15, and 0x789C is 30876 = 31
  // * 996, so they pass.
  const unsigned windowBits = (data[0] >> 4) + 8u;
  return method == 8 && windowBits <= 15 && ((unsigned{data[0]} << 8) | data[1]) % 31 == 0;
}

ContainerReading ReadContainer(const uint8_t* data, size_t size) {
  ContainerReading reading;
  // Too short to say a slot number: no container, whatever it is.
  if (BeginsWithZlibHeader(data, size) || size < kContainerSignatureSize + 4) {
    return reading;
  }
  std::string damage = TableDamage(data, size, reading.layout);
  if (damage.empty()) {
    reading.kind = ContainerKind::kContainer;
    return reading;
  }
  // TableDamage may have stored slots before it met the damage; they are dropped so that a layout
  // is given only for a valid table.
  reading.layout = ContainerLayout{};
  // Text such as "abcd" reads as 0x64636261, far above the limit, and stays bare. A first number
  // of 0 counts as a claim.
  if (ReadLittleEndian32(data + kContainerSignatureSize) <= kLargestClaimedSlot) {
    reading.kind = ContainerKind::kDamaged;
    reading.damage = std::move(damage);
  }
  return reading;
}

void WriteContainer(const uint8_t* data, size_t size, const ContainerLayout& layout,
                    const std::vector<const ByteBuffer*>& replacements, ByteBuffer& out) {
  auto append = [&](const uint8_t* bytes, size_t count) {
    if (count > static_cast<size_t>(kByteBufferMaxSize - out.Size())) {
      RaiseBufferGrowthError();
    }
    if (count > 0) {
      out.Write(bytes, static_cast<int32_t>(count));
    }
  };
  // `out` must be neither the source of `data` nor one of the replacements, since it is emptied
  // before they are read.
  out.Clear();
  append(data, layout.tableEnd);
  std::vector<ContainerSlot> written = layout.slots;
  size_t copied = layout.tableEnd;
  for (size_t i : FileOrder(layout.slots)) {
    const ContainerSlot& slot = layout.slots[i];
    // Gaps are measured in the old file. With the table ending at 46 and slot 1 at 50 of length
    // 10, 4 gap bytes are copied; a replacement of 15 bytes keeps the start 50 and moves a slot
    // from 60 to 65.
    append(data + copied, slot.start - copied);  // a gap before the slot, kept
    written[i].start = static_cast<uint32_t>(out.Size());
    if (i < replacements.size() && replacements[i] != nullptr) {
      append(replacements[i]->Data(), static_cast<size_t>(replacements[i]->Size()));
      written[i].length = static_cast<uint32_t>(replacements[i]->Size());
    } else {
      append(data + slot.start, slot.length);
    }
    copied = size_t{slot.start} + slot.length;
  }
  append(data + copied, size - copied);
  // The table was copied with its old entries, as the new starts are known only now. Entry 0 is
  // patched at offset 14, past its slot number.
  for (size_t i = 0; i < written.size(); ++i) {
    uint8_t entry[8];
    WriteLittleEndian32(written[i].start, entry);
    WriteLittleEndian32(written[i].length, entry + 4);
    out.SetCursor(static_cast<int32_t>(kContainerSignatureSize + i * kContainerEntrySize + 4));
    out.Write(entry, sizeof entry);
  }
  out.SetCursor(0);
}

}  // namespace jot
