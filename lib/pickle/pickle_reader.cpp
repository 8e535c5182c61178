/*
 * Turns the bytes of a pickle into a PickleReading: a walk over the opcodes runs first, then
 * ReadWalked copies its outcome and fills in the strings, as bare offsets or as full descriptions.
 * The walk can also run on a second thread while the data is still being inflated; InflatedBytes
 * passes the growing buffer between the two threads, and the finished walk is kept in a
 * PickleWalkAhead. A later ReadPickleStrings call takes that walk if it serves the detail asked
 * for, and otherwise walks the data again. The lookups at the end search a finished reading by
 * offset.
 */
#include "pickle_reader.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "pickle_contexts.h"
#include "pickle_graph.h"
#include "pickle_strings.h"
#include "pickle_walk.h"
#include "script_codec.h"

namespace jot {

void AppendShownText(std::string& out, std::string_view text) {
  AppendShown(out, text, kShownNeighbourCharacters);
}

// Gives, for offset 26 in a BINUNICODE, "at offset 0000001A, BINUNICODE: the data ends inside its
// text". The opcode part is left out when the failure names none.
std::string PickleReading::FailureMessage() const {
  char offset[16];
  std::snprintf(offset, sizeof offset, "%08X", static_cast<unsigned>(failureOffset));
  std::string message = "at offset ";
  message += offset;
  message += ", ";
  if (!failureOpcode.empty()) {
    message += failureOpcode;
    message += ": ";
  }
  message += failureReason;
  return message;
}

namespace {

// The reading of a walk made of the same data.
PickleReading ReadWalked(const uint8_t* data, int32_t size, PickleDetail detail,
                         const ContextChoice* choose, int threads, const PickleWalk& walk) {
  PickleReading reading;
  // A failed walk yields the failure fields alone; no strings or frames are taken from it.
  if (!walk.ok) {
    reading.failureOffset = walk.failureOffset;
    reading.failureOpcode = walk.failureOpcode;
    reading.failureReason = walk.failureReason;
    return reading;
  }
  reading.ok = true;
  reading.end = walk.end;
  reading.protocol = walk.protocol;
  reading.otherStrings = walk.otherStrings;
  reading.frames = walk.frames;
  // This branch needs only the graph's string starts, which is why a scan without the model is
  // enough for it.
  if (detail == PickleDetail::kOffsetsOnly) {
    FillOffsets(data, walk.graph.stringStarts, reading);
  } else {
    DescribeStrings(data, size, walk.graph, detail == PickleDetail::kFull, choose, threads,
                    reading);
  }
  return reading;
}

// A negative size is walked as empty data.
PickleReading Read(const uint8_t* data, int32_t size, PickleDetail detail,
                   const ContextChoice* choose, int threads = 1) {
  // Offsets alone need no model of the values: the scan decides the same at a fraction of the
  // cost.
  const PickleWalk walk = detail == PickleDetail::kOffsetsOnly
                              ? ScanPickle(data, size < 0 ? 0 : size)
                              : WalkPickle(data, size < 0 ? 0 : size);
  return ReadWalked(data, size, detail, choose, threads, walk);
}

}  // namespace

PickleReading ReadPickleStrings(const uint8_t* data, int32_t size, PickleDetail detail) {
  return Read(data, size, detail, nullptr);
}

PickleReading ReadPickleStrings(const uint8_t* data, int32_t size, const ContextChoice& choose,
                                int threads) {
  return Read(data, size, PickleDetail::kFull, &choose, threads);
}

class PickleWalkAheadAccess {
 public:
  static PickleWalkAhead Make(PickleWalk walk, bool model) {
    PickleWalkAhead ahead;
    ahead.walk_ = std::make_unique<PickleWalk>(std::move(walk));
    ahead.model_ = model;
    return ahead;
  }
  // The walk, when it serves the detail, else null.
  static const PickleWalk* Serving(const PickleWalkAhead& ahead, PickleDetail detail) {
    return ahead.Serves(detail) ? ahead.walk_.get() : nullptr;
  }
};

PickleWalkAhead::PickleWalkAhead() = default;
PickleWalkAhead::PickleWalkAhead(PickleWalkAhead&&) noexcept = default;
PickleWalkAhead& PickleWalkAhead::operator=(PickleWalkAhead&&) noexcept = default;
PickleWalkAhead::~PickleWalkAhead() = default;

// A walk with the model serves every detail, a scan only kOffsetsOnly. Without a walk, as after
// default construction or a move, nothing is served and the callers read afresh.
bool PickleWalkAhead::Serves(PickleDetail detail) const {
  return walk_ != nullptr && (model_ || detail == PickleDetail::kOffsetsOnly);
}

namespace {

// The bytes of an inflate in progress, for a walk on another thread: the inflate publishes what
// it has written after every step, and waits before it moves its storage until the walk holds
// no bytes.
class InflatedBytes final : public WalkBytes, public InflateFollower {
 public:
  explicit InflatedBytes(int32_t sizeHint) : sizeHint_(sizeHint) {}

  int32_t SizeHint() const override { return sizeHint_; }
  // Blocks until there are more than `seen` bytes, or no more will come. With seen at 4096 and
  // 4096 bytes published it waits; a publish of 8192 lets it go. Completion and abandonment must
  // also end the wait, or a walk that has seen everything would sleep forever. The pointer
  // returned stays good until Release.
  View Hold(int32_t seen) override {
    std::unique_lock lock(mutex_);
    changed_.wait(
        lock, [&] { return !moving_ && (view_.size > seen || view_.complete || view_.abandoned); });
    held_ = true;
    return view_;
  }
  void Release() override {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // Setting moving_ before the wait keeps the walk from taking a new hold while the inflate waits
  // for the old one to end. It stays set until the next Publish, since view_ points at the old
  // storage until then.
  void BeforeMove() override {
    std::unique_lock lock(mutex_);
    moving_ = true;
    changed_.wait(lock, [&] { return !held_; });
  }
  void Inflated(const uint8_t* data, int32_t size) override { Publish(data, size, false, false); }
  void Complete(const uint8_t* data, int32_t size) { Publish(data, size, true, false); }
  void Abandon() { Publish(nullptr, 0, false, true); }

 private:
  // The new view and the end of the move are set under one lock, so Hold can't pair a cleared
  // moving_ with a stale pointer.
  void Publish(const uint8_t* data, int32_t size, bool complete, bool abandoned) {
    {
      std::lock_guard lock(mutex_);
      view_ = View{data, size, complete, abandoned};
      moving_ = false;
    }
    changed_.notify_all();
  }

  const int32_t sizeHint_;
  std::mutex mutex_;
  std::condition_variable changed_;
  View view_;
  bool held_ = false;
  bool moving_ = false;
};

// Gives the bytes up unless they were told complete: a failed inflate ends the walk.
struct AbandonUnlessComplete {
  InflatedBytes& bytes;
  bool complete = false;
  ~AbandonUnlessComplete() {
    if (!complete) {
      bytes.Abandon();
    }
  }
};

}  // namespace

PickleWalkAhead InflateWalkingAhead(const ByteBuffer& compressed, ByteBuffer& binary,
                                    int32_t* streamEnd, PickleDetail detail) {
  const bool model = detail != PickleDetail::kOffsetsOnly;
  // Declared outside the block below, as are walk and walkFailure, because the walker thread uses
  // all three until it is joined at the block's end.
  InflatedBytes bytes(ExpectedContentSize(compressed.Size()));
  PickleWalk walk;
  std::exception_ptr walkFailure;
  {
    std::jthread walker([&] {
      try {
        walk = model ? WalkPickle(bytes) : ScanPickle(bytes);
      } catch (...) {
        walkFailure = std::current_exception();  // rethrown here once the thread has ended
      }
    });
    // Must come after walker: destructors run in reverse, so when DecompressScript throws, the
    // bytes are abandoned first and the thread joined second. The other way round, the join could
    // wait for a walk that is itself waiting for bytes.
    AbandonUnlessComplete guard{bytes};
    DecompressScript(compressed, binary, streamEnd, bytes);
    bytes.Complete(binary.Data(), binary.Size());
    guard.complete = true;
  }
  // Read only after the join, so neither walkFailure nor walk needs a lock. If the inflate itself
  // throws, that exception leaves the function and this one is dropped.
  if (walkFailure) {
    std::rethrow_exception(walkFailure);
  }
  return PickleWalkAheadAccess::Make(std::move(walk), model);
}

// `binary` must hold the bytes the walk was made over, since the walk's offsets are applied to it
// unchecked.
PickleReading ReadPickleStrings(const ByteBuffer& binary, const PickleWalkAhead& ahead,
                                PickleDetail detail) {
  const PickleWalk* walk = PickleWalkAheadAccess::Serving(ahead, detail);
  return walk != nullptr ? ReadWalked(binary.Data(), binary.Size(), detail, nullptr, 1, *walk)
                         : Read(binary.Data(), binary.Size(), detail, nullptr);
}

PickleReading ReadPickleStrings(const ByteBuffer& binary, const PickleWalkAhead& ahead,
                                const ContextChoice& choose, int threads) {
  const PickleWalk* walk = PickleWalkAheadAccess::Serving(ahead, PickleDetail::kFull);
  return walk != nullptr
             ? ReadWalked(binary.Data(), binary.Size(), PickleDetail::kFull, &choose, threads,
                          *walk)
             : Read(binary.Data(), binary.Size(), PickleDetail::kFull, &choose, threads);
}

// Needs the strings sorted by start. Only an exact start matches: an offset inside a string gives
// null.
const PickleString* FindPickleString(const PickleReading& reading, int32_t start) {
  auto found = std::lower_bound(reading.strings.begin(), reading.strings.end(), start,
                                [](const PickleString& s, int32_t at) { return s.start < at; });
  return found != reading.strings.end() && found->start == start ? &*found : nullptr;
}

// Needs the frames sorted by start. The candidate is the last frame starting at or before the
// offset, and its end is exclusive: with frames 2 to 10 and 10 to 20, offset 10 finds the second,
// while 1 and 20 give null.
const PickleFrame* FindPickleFrame(const PickleReading& reading, int32_t offset) {
  auto found = std::upper_bound(reading.frames.begin(), reading.frames.end(), offset,
                                [](int32_t at, const PickleFrame& f) { return at < f.start; });
  if (found == reading.frames.begin()) {
    return nullptr;
  }
  --found;
  return offset < found->end ? &*found : nullptr;
}

}  // namespace jot
