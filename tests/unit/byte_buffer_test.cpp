/*
 * Drives a byte buffer whose signed 32-bit cursor may stand before the start or past the end of
 * the content. Most tests follow one path: Fill sets content and cursor, one operation runs, then
 * Contents, Size and Cursor are compared with the expected state, after failures too. The
 * table-driven suites vary the cursor for reads, writes and truncation, while the single tests
 * cover copies between two buffers, appending in place, clearing and moving. The storage budget is
 * static state shared by all buffers, so the one test that lowers it must put it back.
 */
#include "byte_buffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <utility>

#include "failure.h"
#include "test_support.h"

namespace jot {
namespace {

using namespace std::string_literals;
using testing::Contents;
using testing::ExpectFailure;
using testing::Fill;

constexpr int32_t kChunk = 61440;  // the size of the pieces a copy moves

// The cursor is signed and is not clamped on the way in, so a case can put it on either side of
// the content. The delivered count is what Read returns, which may be less than was asked.
struct ReadCase {
  const char* name;
  int32_t cursor;
  int32_t count;
  int32_t delivered;
  std::string destination;  // after the read; it starts as eight '*'
  int32_t cursorAfter;
};

class ByteBufferReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ByteBufferReadTest, DeliversWhatStandsFromTheCursorAndKeepsTheRestOfTheDestination) {
  const ReadCase& c = GetParam();
  ByteBuffer buffer;
  Fill(buffer, "abcdef", c.cursor);
  // Eight bytes are at least as many as any case asks for, and the '*' left over show that Read
  // touches nothing beyond the bytes it reports.
  std::string destination(8, '*');
  EXPECT_EQ(buffer.Read(destination.data(), c.count), c.delivered);
  EXPECT_EQ(destination, c.destination);
  EXPECT_EQ(buffer.Cursor(), c.cursorAfter);
  EXPECT_EQ(Contents(buffer), "abcdef");
}

// A cursor outside the content delivers 0 and stays where it was: 9 is not pulled back to 6.
// Inside, the read stops at the end: from 4, asking 5 of 6 bytes gives "ef", returns 2 and leaves
// the cursor at 6. INT32_MIN covers arithmetic at the edge of the range.
INSTANTIATE_TEST_SUITE_P(Cursors, ByteBufferReadTest,
                         ::testing::Values(ReadCase{"BeforeStart", -1, 3, 0, "********", -1},
                                           ReadCase{"FarBeforeStart", INT32_MIN, 3, 0, "********",
                                                    INT32_MIN},
                                           ReadCase{"AtStart", 0, 3, 3, "abc*****", 3},
                                           ReadCase{"InsideShort", 4, 5, 2, "ef******", 6},
                                           ReadCase{"WholeContent", 0, 8, 6, "abcdef**", 6},
                                           ReadCase{"AtEnd", 6, 2, 0, "********", 6},
                                           ReadCase{"PastEnd", 9, 2, 0, "********", 9},
                                           ReadCase{"NothingAsked", 2, 0, 0, "********", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

struct WriteCase {
  const char* name;
  int32_t cursor;
  int32_t written;
  std::string contents;
  int32_t cursorAfter;
};

class ByteBufferWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ByteBufferWriteTest, StoresAtTheCursorAndExtendsTheSize) {
  const WriteCase& c = GetParam();
  ByteBuffer buffer;
  Fill(buffer, "abcdef", c.cursor);
  // A negative cursor is reported by a return value of 0, not by an exception; CopyFrom turns the
  // same situation into a StreamWriteError.
  EXPECT_EQ(buffer.Write("XY", 2), c.written);
  EXPECT_EQ(Contents(buffer), c.contents);
  EXPECT_EQ(buffer.Size(), static_cast<int32_t>(c.contents.size()));
  EXPECT_EQ(buffer.Cursor(), c.cursorAfter);
}

// Writing at 9 into 6 bytes fills offsets 6 to 8 with zeros and stores XY at 9 and 10, so the size
// becomes 11. The s suffix keeps the embedded zeros, at which a plain C string would end.
INSTANTIATE_TEST_SUITE_P(Cursors, ByteBufferWriteTest,
                         ::testing::Values(WriteCase{"BeforeStart", -2, 0, "abcdef", -2},
                                           WriteCase{"AtStart", 0, 2, "XYcdef", 2},
                                           WriteCase{"ReachingPastTheEnd", 5, 2, "abcdeXY", 7},
                                           WriteCase{"AtEnd", 6, 2, "abcdefXY", 8},
                                           WriteCase{"PastEndFillsTheGapWithZeros", 9, 2,
                                                     "abcdef\0\0\0XY"s, 11}),
                         [](const auto& info) { return std::string(info.param.name); });

// Truncate may leave "cdefgh" in the storage. The write at 5 makes offsets 2 to 4 content again,
// so they must be zeroed at that moment, or the old "cde" would show.
TEST(ByteBufferWrite, GapIsZeroEvenWhereTheStorageHeldOlderBytes) {
  ByteBuffer buffer;
  Fill(buffer, "abcdefgh");
  buffer.Truncate(2);
  buffer.SetCursor(5);
  buffer.Write("Z", 1);
  EXPECT_EQ(Contents(buffer), "ab\0\0\0Z"s);
}

// Five bytes at INT32_MAX - 4 would end at INT32_MAX + 1, one more than a size can hold, and a
// 32-bit sum would overflow. The check must come before any change, since content and cursor are
// expected to be intact afterwards.
TEST(ByteBufferWrite, GrowthPastTheLargestSizeFailsAndChangesNothing) {
  for (int32_t cursor : {INT32_MAX - 4, INT32_MAX}) {
    ByteBuffer buffer;
    Fill(buffer, "abc", cursor);
    ExpectFailure<OutOfMemoryError>([&] { buffer.Write("12345", 5); },
                                    "Out of memory while expanding memory stream");
    EXPECT_EQ(Contents(buffer), "abc");
    EXPECT_EQ(buffer.Cursor(), cursor);
  }
}

// Ten bytes from INT32_MAX - 5 end five past the limit. A copy passes the failure to grow on as
// OutOfMemoryError, not as a write error, and the gap before the cursor has not become content.
TEST(ByteBufferWrite, CopyIntoATargetNearTheLargestSizeFailsToGrow) {
  ByteBuffer source;
  Fill(source, "0123456789");
  ByteBuffer target;
  target.SetCursor(INT32_MAX - 5);
  ExpectFailure<OutOfMemoryError>([&] { target.CopyFrom(source, 10); },
                                  "Out of memory while expanding memory stream");
  EXPECT_EQ(target.Size(), 0);
}

struct TruncateCase {
  const char* name;
  int32_t cursor;
  int32_t newSize;
  std::string contents;
  int32_t cursorAfter;
};

class ByteBufferTruncateTest : public ::testing::TestWithParam<TruncateCase> {};

TEST_P(ByteBufferTruncateTest, DropsTheTailAndPullsBackACursorBeyondIt) {
  const TruncateCase& c = GetParam();
  ByteBuffer buffer;
  Fill(buffer, "abcdef", c.cursor);
  buffer.Truncate(c.newSize);
  EXPECT_EQ(Contents(buffer), c.contents);
  EXPECT_EQ(buffer.Cursor(), c.cursorAfter);
}

// Only a cursor beyond the new size moves, and it moves exactly to that size: 5 and 10 both become
// 3. A negative cursor stays, as does one that equals the new size.
INSTANTIATE_TEST_SUITE_P(Sizes, ByteBufferTruncateTest,
                         ::testing::Values(TruncateCase{"CursorBeyond", 5, 3, "abc", 3},
                                           TruncateCase{"CursorPastEnd", 10, 3, "abc", 3},
                                           TruncateCase{"CursorInside", 1, 3, "abc", 1},
                                           TruncateCase{"CursorBeforeStart", -2, 3, "abc", -2},
                                           TruncateCase{"ToEmpty", 4, 0, "", 0},
                                           TruncateCase{"ToTheSameSize", 6, 6, "abcdef", 6}),
                         [](const auto& info) { return std::string(info.param.name); });

// The source gives "2345" from offset 2. In the target it starts at 1, so it overwrites the b and
// extends the content to five bytes.
TEST(ByteBufferCopy, MovesBytesFromCursorToCursorAndAdvancesBoth) {
  ByteBuffer source;
  Fill(source, "0123456789", 2);
  ByteBuffer target;
  Fill(target, "ab", 1);
  target.CopyFrom(source, 4);
  EXPECT_EQ(Contents(target), "a2345");
  EXPECT_EQ(target.Cursor(), 5);
  EXPECT_EQ(source.Cursor(), 6);
  EXPECT_EQ(Contents(source), "0123456789");
}

// That is 184327 bytes: three full chunks and a rest of 7, so both the repeated step and the short
// last one are covered.
TEST(ByteBufferCopy, CopiesMoreThanOneChunkWhole) {
  const std::string bytes = testing::PseudoRandomBytes(3 * kChunk + 7);
  ByteBuffer source;
  Fill(source, bytes);
  ByteBuffer target;
  target.CopyFrom(source, source.Size());
  EXPECT_EQ(Contents(target), bytes);
  EXPECT_EQ(source.Cursor(), source.Size());
}

// The source cursor, 5, is past its 3 bytes, so reading even one byte would fail. Zero and
// negative counts must therefore return before the source is read.
TEST(ByteBufferCopy, NothingAskedCopiesNothing) {
  ByteBuffer source;
  Fill(source, "abc", 5);
  ByteBuffer target;
  for (int32_t count : {0, -3}) {
    target.CopyFrom(source, count);
    EXPECT_EQ(target.Size(), 0);
    EXPECT_EQ(source.Cursor(), 5);
  }
}

struct ShortSourceCase {
  const char* name;
  int32_t sourceSize;
  int32_t sourceCursor;
  int32_t count;
  int32_t moved;  // bytes that reached the target: whole chunks before the failing one
};

class ByteBufferShortSourceTest : public ::testing::TestWithParam<ShortSourceCase> {};

TEST_P(ByteBufferShortSourceTest, FailsWithReadErrorAndKeepsTheChunksAlreadyMoved) {
  const ShortSourceCase& c = GetParam();
  const std::string bytes = testing::PseudoRandomBytes(static_cast<size_t>(c.sourceSize));
  ByteBuffer source;
  Fill(source, bytes, c.sourceCursor);
  ByteBuffer target;
  ExpectFailure<StreamReadError>([&] { target.CopyFrom(source, c.count); }, "Stream read error");
  // The start is clamped to the content: a cursor of -1 becomes 0, and 12 of 10 bytes becomes 10,
  // because substr throws for a position beyond the end.
  const size_t from = static_cast<size_t>(std::max(c.sourceCursor, 0));
  EXPECT_EQ(Contents(target), bytes.substr(std::min(from, bytes.size()), c.moved));
}

// A chunk that cannot be read in full moves nothing. With 184420 bytes for 245760 asked, three
// chunks (184320) arrive and the last 100 bytes do not. With 61444 bytes from cursor 5, 61439
// remain, one short of a chunk, so none arrive.
INSTANTIATE_TEST_SUITE_P(
    Sources, ByteBufferShortSourceTest,
    ::testing::Values(
        ShortSourceCase{"ShortWithinTheFirstChunk", 10, 0, 20, 0},
        ShortSourceCase{"ShortInTheFourthChunk", 3 * kChunk + 100, 0, 4 * kChunk, 3 * kChunk},
        ShortSourceCase{"ShortByOneAfterAWholeChunk", kChunk + 4, 5, kChunk, 0},
        ShortSourceCase{"ShortExactlyAtAChunkEnd", 2 * kChunk, 0, 2 * kChunk + 1, 2 * kChunk},
        ShortSourceCase{"CursorAtEnd", 10, 10, 1, 0},
        ShortSourceCase{"CursorPastEnd", 10, 12, 1, 0},
        ShortSourceCase{"CursorBeforeStart", 10, -1, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ByteBufferCopy, TargetCursorBeforeStartFailsWithWriteErrorAndStoresNothing) {
  ByteBuffer source;
  Fill(source, "0123456789");
  ByteBuffer target;
  Fill(target, "ab", -1);
  ExpectFailure<StreamWriteError>([&] { target.CopyFrom(source, 4); }, "Stream write error");
  EXPECT_EQ(Contents(target), "ab");
  EXPECT_EQ(target.Cursor(), -1);
}

TEST(ByteBufferAppend, SpaceAfterTheEndBecomesContentOnlyWhenCommitted) {
  ByteBuffer buffer;
  Fill(buffer, "ab", 0);
  uint8_t* room = buffer.AppendSpace(3);
  // An ASSERT, because the next lines write through the pointer and must not run without the room.
  ASSERT_GE(buffer.SpaceAfterEnd(), 3);
  EXPECT_EQ(buffer.Size(), 2);
  room[0] = 'c';
  room[1] = 'd';
  // Two of the three reserved bytes are committed. The cursor goes to the new end, 4, although it
  // stood at 0 before.
  buffer.CommitAppend(2);
  EXPECT_EQ(Contents(buffer), "abcd");
  EXPECT_EQ(buffer.Cursor(), 4);
}

// Two bytes of content plus INT32_MAX - 1 is one more than the largest size.
TEST(ByteBufferAppend, RoomPastTheLargestSizeFailsToGrow) {
  ByteBuffer buffer;
  Fill(buffer, "ab");
  ExpectFailure<OutOfMemoryError>([&] { buffer.AppendSpace(INT32_MAX - 1); },
                                  "Out of memory while expanding memory stream");
  EXPECT_EQ(Contents(buffer), "ab");
}

TEST(ByteBufferClear, EmptiesAndResetsTheCursor) {
  ByteBuffer buffer;
  Fill(buffer, "abc", 7);
  buffer.Clear();
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(buffer.Cursor(), 0);
  // Had the cursor stayed at 7, this write would put seven zeros before the z.
  buffer.Write("z", 1);
  EXPECT_EQ(Contents(buffer), "z");
}

TEST(ByteBufferMove, HandsOverContentAndCursorAndLeavesTheSourceNew) {
  for (const bool byAssignment : {false, true}) {
    SCOPED_TRACE(byAssignment ? "assignment" : "construction");
    ByteBuffer source;
    Fill(source, "abcdef", 2);
    ByteBuffer assigned;
    // The target of the assignment already holds content, which the move must replace.
    Fill(assigned, "old content");
    if (byAssignment) {
      assigned = std::move(source);
    }
    ByteBuffer constructed(byAssignment ? std::move(assigned) : std::move(source));
    EXPECT_EQ(Contents(constructed), "abcdef");
    EXPECT_EQ(constructed.Cursor(), 2);
    for (const ByteBuffer* left : {&source, &assigned}) {
      // When only construction is tested, this buffer was never moved from and still holds "old
      // content".
      if (left == &assigned && !byAssignment) {
        continue;
      }
      EXPECT_EQ(left->Size(), 0);
      EXPECT_EQ(left->Cursor(), 0);
      EXPECT_EQ(left->Data(), nullptr);
    }
    source.Write("z", 1);  // a moved-from buffer is usable again, as a new one
    EXPECT_EQ(Contents(source), "z");
  }
}

TEST(ByteBufferMove, TheBudgetFollowsTheStorage) {
  struct BudgetRestored {
    // The destructor also runs when an assertion ends the test early, so the low budget cannot
    // leak into later tests.
    ~BudgetRestored() { ByteBuffer::SetSharedBudget(INT64_MAX); }
  } restored;
  constexpr int32_t kHalf = 600 * 1024;
  // The budget is 1224704 bytes: one reservation of 614400 fits, two miss by 4096.
  ByteBuffer::SetSharedBudget(int64_t{kHalf} * 2 - 4096);
  auto moved = std::make_unique<ByteBuffer>();
  {
    // The inner scope destroys the moved-from buffer before the budget is tried: its destructor
    // must not give back a share that went with the storage.
    ByteBuffer first;
    first.Reserve(kHalf);
    *moved = std::move(first);
  }
  // The moved storage still counts: a second one as large does not fit beside it.
  ByteBuffer second;
  ExpectFailure<OutOfMemoryError>([&] { second.Reserve(kHalf); },
                                  "Out of memory while expanding memory stream");
  moved.reset();
  second.Reserve(kHalf);  // and once it is freed, its share is free again
  EXPECT_EQ(second.Size(), 0);
}

}  // namespace
}  // namespace jot
