// Arbitrary bytes as a compiled script in a container, two ways. As they stand: the reader never
// fails, a container it accepts keeps every slot inside the file, after the table, apart from the
// others, with slot 1 beginning like a zlib stream, and writing it again with nothing replaced
// gives the same bytes; with every slot replaced by bytes of another length, the result reads
// back with the same table order, the new lengths and bytes, and every byte outside the slots
// unchanged. As a description of a container (slot numbers, lengths, the order in the file, a
// trailer): a container built from it by a plain model here is read back exactly as built.
#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "script_container.h"
#include "string_record.h"

namespace {

using jot::ContainerKind;
using jot::ContainerLayout;
using jot::ContainerSlot;

std::string_view SlotBytes(std::string_view file, const ContainerSlot& slot) {
  return file.substr(slot.start, slot.length);
}

// The bytes of the file that belong to no slot, the table's offsets and lengths left out.
std::string Outside(std::string_view file, const ContainerLayout& layout) {
  std::string kept(file);
  for (size_t i = 0; i < layout.slots.size(); ++i) {
    std::fill_n(kept.begin() + static_cast<std::ptrdiff_t>(jot::kContainerSignatureSize +
                                                           i * jot::kContainerEntrySize + 4),
                8, '\0');
  }
  std::vector<ContainerSlot> slots = layout.slots;
  std::sort(slots.begin(), slots.end(),
            [](const ContainerSlot& a, const ContainerSlot& b) { return a.start > b.start; });
  for (const ContainerSlot& slot : slots) {
    kept.erase(slot.start, slot.length);
  }
  return kept;
}

void CheckValidLayout(std::string_view file, const ContainerLayout& layout) {
  jot::fuzz::Check(layout.tableEnd == jot::kContainerSignatureSize +
                                          (layout.slots.size() + 1) * jot::kContainerEntrySize,
                   "the table ends after its terminating entry");
  const ContainerSlot* first = layout.Find(1);
  jot::fuzz::Check(
      first != nullptr &&
          jot::BeginsWithZlibHeader(reinterpret_cast<const uint8_t*>(file.data()) + first->start,
                                    first->length),
      "slot 1 is there and begins like a zlib stream");
  for (const ContainerSlot& slot : layout.slots) {
    jot::fuzz::Check(slot.number != 0 && slot.start >= layout.tableEnd &&
                         uint64_t{slot.start} + slot.length <= file.size(),
                     "a slot lies between the table and the end of the file");
    for (const ContainerSlot& other : layout.slots) {
      if (&other != &slot) {
        jot::fuzz::Check(other.number != slot.number, "no slot number twice");
        jot::fuzz::Check(slot.length == 0 || other.length == 0 ||
                             uint64_t{slot.start} + slot.length <= other.start ||
                             uint64_t{other.start} + other.length <= slot.start,
                         "no two slots overlap");
      }
    }
  }
}

void CheckRewrites(std::string_view file, const ContainerLayout& layout) {
  const auto* data = reinterpret_cast<const uint8_t*>(file.data());
  jot::ByteBuffer same;
  jot::WriteContainer(data, file.size(), layout, {}, same);
  jot::fuzz::Check(jot::fuzz::Bytes(same) == file, "nothing replaced gives the same bytes");

  // Slot 1 keeps its first two bytes (its zlib header) so that the result stays a container.
  std::deque<jot::ByteBuffer> replaced;
  std::vector<const jot::ByteBuffer*> replacements;
  for (const ContainerSlot& slot : layout.slots) {
    std::string bytes(SlotBytes(file, slot));
    bytes = slot.number == 1 ? bytes.substr(0, 2) + bytes + "+" : bytes.substr(bytes.size() / 2);
    jot::fuzz::Fill(replaced.emplace_back(), bytes);
    replacements.push_back(&replaced.back());
  }
  jot::ByteBuffer rebuilt;
  jot::WriteContainer(data, file.size(), layout, replacements, rebuilt);
  const std::string_view again = jot::fuzz::Bytes(rebuilt);
  const jot::ContainerReading reading =
      jot::ReadContainer(rebuilt.Data(), static_cast<size_t>(rebuilt.Size()));
  jot::fuzz::Check(reading.kind == ContainerKind::kContainer, "a rebuilt container reads as one");
  jot::fuzz::Check(reading.layout.slots.size() == layout.slots.size(),
                   "the rebuilt table has every slot");
  for (size_t i = 0; i < layout.slots.size(); ++i) {
    const ContainerSlot& slot = reading.layout.slots[i];
    jot::fuzz::Check(slot.number == layout.slots[i].number, "the table keeps its order");
    jot::fuzz::Check(SlotBytes(again, slot) == jot::fuzz::Bytes(replaced[i]),
                     "a slot holds its new bytes");
  }
  jot::fuzz::Check(Outside(again, reading.layout) == Outside(file, layout),
                   "every byte outside the slots is kept");
}

void PutLittleEndian(std::string& out, uint32_t value) {
  uint8_t bytes[4];
  jot::WriteLittleEndian32(value, bytes);
  out.append(reinterpret_cast<const char*>(bytes), 4);
}

// A container described by the input: the first byte gives the count of slots (1 to 8), then
// two bytes per slot (its number, its length); the slots' bytes come from the rest, the order
// in the file from the numbers, what remains is the trailer.
void CheckBuiltContainer(std::string_view input) {
  if (input.empty()) {
    return;
  }
  const size_t count = 1 + static_cast<uint8_t>(input[0]) % 8;
  input.remove_prefix(1);
  std::vector<ContainerSlot> slots;
  std::vector<std::string> contents;
  for (size_t i = 0; i < count && input.size() >= 2; ++i) {
    uint32_t number = i == 0 ? 1 : 2 + static_cast<uint8_t>(input[0]);
    size_t length = static_cast<uint8_t>(input[1]) % 64;
    input.remove_prefix(2);
    if (std::any_of(slots.begin(), slots.end(),
                    [&](const ContainerSlot& s) { return s.number == number; })) {
      continue;
    }
    length = std::min(length, input.size());
    std::string bytes(input.substr(0, length));
    input.remove_prefix(length);
    if (number == 1) {
      bytes = "\x78\x9c" + bytes;
    }
    slots.push_back({number, 0, static_cast<uint32_t>(bytes.size())});
    contents.push_back(std::move(bytes));
  }
  if (slots.empty()) {
    return;
  }
  // The table in its order, the bytes in the order of the slot numbers from the largest down.
  std::vector<size_t> fileOrder(slots.size());
  for (size_t i = 0; i < fileOrder.size(); ++i) {
    fileOrder[i] = i;
  }
  std::sort(fileOrder.begin(), fileOrder.end(),
            [&](size_t a, size_t b) { return slots[a].number > slots[b].number; });
  uint32_t at = static_cast<uint32_t>(jot::kContainerSignatureSize + (slots.size() + 1) * 12);
  std::string body;
  for (size_t i : fileOrder) {
    slots[i].start = at + static_cast<uint32_t>(body.size());
    body += contents[i];
  }
  std::string file = "\x01SIGNATURE";
  for (const ContainerSlot& slot : slots) {
    PutLittleEndian(file, slot.number);
    PutLittleEndian(file, slot.start);
    PutLittleEndian(file, slot.length);
  }
  file.append(12, '\0');
  file += body;
  file += input;  // the trailer
  const jot::ContainerReading reading =
      jot::ReadContainer(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  jot::fuzz::Check(reading.kind == ContainerKind::kContainer, "a built container reads as one");
  jot::fuzz::Check(reading.layout.slots.size() == slots.size(), "every slot is read back");
  for (size_t i = 0; i < slots.size(); ++i) {
    const ContainerSlot& read = reading.layout.slots[i];
    jot::fuzz::Check(read.number == slots[i].number && read.start == slots[i].start &&
                         read.length == slots[i].length,
                     "a slot is read back as written");
  }
  CheckRewrites(file, reading.layout);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const jot::ContainerReading reading = jot::ReadContainer(data, size);
  if (reading.kind == ContainerKind::kContainer) {
    jot::fuzz::Check(reading.damage.empty(), "a container has no damage");
    CheckValidLayout(file, reading.layout);
    CheckRewrites(file, reading.layout);
  } else {
    jot::fuzz::Check(reading.layout.slots.empty(), "no slots outside a container");
    jot::fuzz::Check((reading.kind == ContainerKind::kDamaged) != reading.damage.empty(),
                     "a damaged container, and only one, says what is wrong");
  }
  CheckBuiltContainer(file);
  return 0;
}
