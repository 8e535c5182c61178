// Compiled scripts that come in a container rather than as one bare zlib stream: a signature of
// ten bytes, a table of slots, the slots' bytes, and whatever follows the last slot. Slot 1 holds
// the zlib stream of the pickled script; other slots hold a second form of it or other data. The
// reader and the writer work on bytes only; which slots hold pickles is for their callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_buffer.h"

namespace jot {

inline constexpr size_t kContainerSignatureSize = 10;
// Slot number, start offset in the file and length, each a little-endian uint32.
inline constexpr size_t kContainerEntrySize = 12;

struct ContainerSlot {
  uint32_t number = 0;
  uint32_t start = 0;
  uint32_t length = 0;
};

struct ContainerLayout {
  std::vector<ContainerSlot> slots;  // in the table's order, the terminating entry left out
  size_t tableEnd = 0;               // just past the terminating entry

  // The slot of that number, or null.
  const ContainerSlot* Find(uint32_t number) const;
};

enum class ContainerKind {
  kBare,       // not a container: read as one zlib stream, as ever
  kContainer,  // a valid table
  kDamaged,    // it claims to be a container, but its table is not valid
};

struct ContainerReading {
  ContainerKind kind = ContainerKind::kBare;
  ContainerLayout layout;  // for kContainer
  std::string damage;      // for kDamaged: what is wrong, as a phrase
};

// True when the bytes begin with a header that zlib's inflate accepts (deflate, a window of at
// most 32 KiB, the check bits right), preset dictionary or not.
bool BeginsWithZlibHeader(const uint8_t* data, size_t size);

// Reads the bytes of a compiled script as a container. A file that begins with a zlib header is
// bare. Otherwise its table must end with an entry of slot 0 before the file does, every slot
// must lie between the table's end and the file's end, no two slots may overlap nor share a
// number, and slot 1 must be there and begin with a zlib header. A table that breaks a rule
// makes a damaged container when the file claims to be one (its first entry's slot number below
// kLargestClaimedSlot: a text or other data that is no container has four bytes of text or noise
// there), and a bare file otherwise, which then fails to decompress as it always did.
ContainerReading ReadContainer(const uint8_t* data, size_t size);

inline constexpr uint32_t kLargestClaimedSlot = 255;

// The container rebuilt with new bytes for some slots (`replacements[i]` for `layout.slots[i]`,
// null to copy the slot's bytes unchanged): the signature, the table in its order with each
// slot's new start and length (the terminating entry as it was), and every byte outside the
// slots (gaps and the bytes after the last slot) where it was relative to the slots around it.
// The slots keep their order in the file. Fills `out` (cleared first); fails as ByteBuffer does
// when the result would not fit in one.
void WriteContainer(const uint8_t* data, size_t size, const ContainerLayout& layout,
                    const std::vector<const ByteBuffer*>& replacements, ByteBuffer& out);

}  // namespace jot
