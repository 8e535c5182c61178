/*
 * Checks how a file is sorted into bare script, container or damaged container, and how a
 * container is rebuilt around a replaced slot. Files are put together from a signature, 12-byte
 * table entries and slot bytes, so each offset in a case can be worked out by hand. Reading yields
 * a kind, a damage text and a layout; writing takes that layout together with the same file bytes
 * it was read from.
 */
#include "script_container.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "string_record.h"
#include "test_support.h"

namespace jot {
namespace {

using namespace std::string_literals;
using testing::Contents;
using testing::Fill;

// An entry is three little-endian 32-bit numbers. An entry numbered 0 ends the table.
std::string Entry(uint32_t number, uint32_t start, uint32_t length) {
  std::string entry(12, '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(entry.data());
  WriteLittleEndian32(number, bytes);
  WriteLittleEndian32(start, bytes + 4);
  WriteLittleEndian32(length, bytes + 8);
  return entry;
}

const std::string kSignature = "TESTBOX:09";
// The literal is split because a, b and c are hex digits and would otherwise be taken into the
// \x9c escape.
const std::string kStream =
    "\x78\x9c"
    "abc"s;  // a zlib header is all the reader looks at

ContainerReading Read(const std::string& file) {
  return ReadContainer(reinterpret_cast<const uint8_t*>(file.data()), file.size());
}

TEST(ReadContainerTest, DecidesBetweenBareContainerAndDamage) {
  struct Case {
    const char* what;
    std::string file;
    ContainerKind kind;
    std::string damage;
  };
  // The signature's 10 bytes and two entries of 12 make 34, so slot 1 starts right behind the
  // table. With three entries it starts at 46.
  const std::string one = kSignature + Entry(1, 34, 5) + Entry(0, 0, 0);
  // Slot numbers up to 255 count as a table, while 256 makes the file bare. The end entry's own
  // offsets are ignored, as with 7 and 7. The offset past 4 GiB needs 64-bit sums: 0xFFFFFFF0 +
  // 0x20 would wrap to 16 in 32 bits and seem to lie inside the file. Ends are exclusive, so 46 to
  // 51 and 51 to 52 only touch.
  const std::vector<Case> cases = {
      {"a zlib stream, whatever follows", "\x78\x9c"s + Entry(1, 0, 0), ContainerKind::kBare, ""},
      {"a zlib header asking for a dictionary", "\x78\xbb"s + std::string(30, '\1'),
       ContainerKind::kBare, ""},
      {"one slot", one + kStream, ContainerKind::kContainer, ""},
      {"a trailer and a slot of no bytes",
       kSignature + Entry(2, 46, 0) + Entry(1, 46, 5) + Entry(0, 7, 7) + kStream + "tail",
       ContainerKind::kContainer, ""},
      {"too short to name a slot", kSignature + "\1\0\0"s, ContainerKind::kBare, ""},
      {"a slot number that no table has", kSignature + Entry(256, 34, 5) + Entry(0, 0, 0),
       ContainerKind::kBare, ""},
      {"the largest slot number claimed", kSignature + Entry(255, 34, 5) + Entry(0, 0, 0),
       ContainerKind::kDamaged,
       "slot 255 (offsets 34 to 39) runs past the end of the file (34 bytes)"},
      {"an entry cut short", kSignature + "\1\0\0\0\0"s, ContainerKind::kDamaged,
       "the table of slots has no end: no entry of slot 0 before the end of the file"},
      {"an empty table", kSignature + Entry(0, 0, 0), ContainerKind::kDamaged,
       "there is no slot 1, the script's own"},
      {"slot 1 past the end by a byte", one + kStream.substr(0, 4), ContainerKind::kDamaged,
       "slot 1 (offsets 34 to 39) runs past the end of the file (38 bytes)"},
      {"an offset past 4 GiB", kSignature + Entry(1, 0xFFFFFFF0u, 0x20) + Entry(0, 0, 0),
       ContainerKind::kDamaged,
       "slot 1 (offsets 4294967280 to 4294967312) runs past the end of the file (34 bytes)"},
      {"slot 1 not a zlib stream",
       one + "\x78\x9d"
             "abc"s,
       ContainerKind::kDamaged, "slot 1 does not begin with a zlib stream"},
      {"slots touching",
       kSignature + Entry(1, 46, 5) + Entry(2, 51, 1) + Entry(0, 0, 0) + kStream + "x",
       ContainerKind::kContainer, ""},
      {"slots overlapping by a byte",
       kSignature + Entry(1, 46, 5) + Entry(2, 50, 2) + Entry(0, 0, 0) + kStream + "x",
       ContainerKind::kDamaged, "slots 1 and 2 overlap (offsets 46 to 51, offsets 50 to 52)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ContainerReading reading = Read(c.file);
    EXPECT_EQ(reading.kind, c.kind);
    EXPECT_EQ(reading.damage, c.damage);
  }
}

TEST(WriteContainerTest, KeepsTheTableOrderTheFileOrderAndEveryByteOutsideTheSlots) {
  // Table: slot 2, slot 1, slot 3; in the file: slot 3, a gap, slot 1, slot 2, a trailer.
  const std::string head =
      kSignature + Entry(2, 66, 2) + Entry(1, 61, 5) + Entry(3, 58, 1) + Entry(0, 0xAA, 0xBB);
  const std::string file = head + "3" + "gg" + kStream + "22" + "trailer";
  const ContainerReading reading = Read(file);
  ASSERT_EQ(reading.kind, ContainerKind::kContainer);
  ByteBuffer longer;
  Fill(longer,
       "\x78\x9c"
       "longer slot 1"s);
  ByteBuffer rebuilt;
  // A null pointer keeps a slot's bytes. The middle pointer belongs to slot 1, which stands second
  // both in the table and in the file.
  WriteContainer(reinterpret_cast<const uint8_t*>(file.data()), file.size(), reading.layout,
                 {nullptr, &longer, nullptr}, rebuilt);
  // Slot 1 grows from 5 to 15 bytes, so slot 2 behind it moves from 66 to 76 while slot 3 before
  // it stays at 58. The end entry keeps its odd values.
  EXPECT_EQ(Contents(rebuilt), kSignature + Entry(2, 76, 2) + Entry(1, 61, 15) + Entry(3, 58, 1) +
                                   Entry(0, 0xAA, 0xBB) + "3" + "gg" + Contents(longer) + "22" +
                                   "trailer");
  // With no replacements the result must equal the input.
  ByteBuffer same;
  WriteContainer(reinterpret_cast<const uint8_t*>(file.data()), file.size(), reading.layout, {},
                 same);
  EXPECT_EQ(Contents(same), file);
}

}  // namespace
}  // namespace jot
