// The walk without a model (ScanPickle, see pickle_walk.h). Every value is alike here but a
// mark, so the stack is its depth and the positions of the marks on it; every effect of an
// opcode comes down to cutting the stack to some depth and pushing what it makes. It decides
// exactly what WalkPickle decides, in the same order and the same words: the differential fuzz
// target fuzz_pickle_scan holds the two to that.
#include <algorithm>
#include <array>
#include <unordered_set>
#include <vector>

#include "compiler.h"
#include "pickle_opcodes.h"
#include "pickle_walk.h"
#include "pickle_walk_loop.h"

namespace jot {

namespace {

// What each stack effect comes to without values: most take a few values (never a mark once
// taken) and push a few; the others need the marks, the memo or the frames.
enum class Special : uint8_t {
  kNone,  // takes `takes` values, pushes `pushes`
  kTuple,
  kRecord,
  kOtherString,
  kMark,
  kCollectToMark,
  kAddToMarked,
  kPop,
  kPopMark,
  kMemoGet,
  kMemoPut,
  kMemoize,
  kProto,
  kFrame,
  kStop,
  kNotAnOpcode,
};

struct ScanEffect {
  Special special = Special::kNone;
  uint8_t takes = 0;
  uint8_t pushes = 0;
};

constexpr ScanEffect ScanEffectOf(StackEffect effect) {
  switch (effect) {
    case StackEffect::kPushValue:
    case StackEffect::kPushEmpty:
    case StackEffect::kGlobal:
      return {Special::kNone, 0, 1};
    case StackEffect::kAppend:
    case StackEffect::kStackGlobal:
    case StackEffect::kCall:
    case StackEffect::kBuild:
      return {Special::kNone, 2, 1};
    case StackEffect::kSetItem:
    case StackEffect::kCallWithKeywords:
      return {Special::kNone, 3, 1};
    case StackEffect::kDup:
      return {Special::kNone, 1, 2};
    case StackEffect::kPersistentCall:
    case StackEffect::kKeepTop:
      return {Special::kNone, 1, 1};
    case StackEffect::kPushTuple:
      return {Special::kTuple, 0, 0};
    case StackEffect::kPushRecord:
      return {Special::kRecord, 0, 0};
    case StackEffect::kPushString:
      return {Special::kOtherString, 0, 0};
    case StackEffect::kMark:
      return {Special::kMark, 0, 0};
    case StackEffect::kCollectToMark:
    case StackEffect::kInstance:
    case StackEffect::kObject:
      return {Special::kCollectToMark, 0, 0};
    case StackEffect::kAddToMarked:
      return {Special::kAddToMarked, 0, 0};
    case StackEffect::kPop:
      return {Special::kPop, 0, 0};
    case StackEffect::kPopMark:
      return {Special::kPopMark, 0, 0};
    case StackEffect::kMemoGet:
      return {Special::kMemoGet, 0, 0};
    case StackEffect::kMemoPut:
      return {Special::kMemoPut, 0, 0};
    case StackEffect::kMemoize:
      return {Special::kMemoize, 0, 0};
    case StackEffect::kProto:
      return {Special::kProto, 0, 0};
    case StackEffect::kFrame:
      return {Special::kFrame, 0, 0};
    case StackEffect::kStop:
      return {Special::kStop, 0, 0};
    case StackEffect::kNotAnOpcode:
      break;
  }
  return {Special::kNotAnOpcode, 0, 0};
}

constexpr std::array<ScanEffect, static_cast<size_t>(StackEffect::kNotAnOpcode) + 1> ScanEffects() {
  std::array<ScanEffect, static_cast<size_t>(StackEffect::kNotAnOpcode) + 1> effects{};
  for (size_t i = 0; i < effects.size(); ++i) {
    effects[i] = ScanEffectOf(static_cast<StackEffect>(i));
  }
  return effects;
}

inline constexpr auto kScanEffects = ScanEffects();

class Scanner {
 public:
  Scanner() { marks_.reserve(64); }

  PickleWalk Scan(WalkBytes& bytes);

 private:
  friend struct jot::OpcodeLoop;  // runs the opcodes with Step and Fail
  JOT_FOLD_INLINE bool Step(const OpcodeInfo& info, const Argument& argument);
  bool Fail(std::string reason) {
    walk_.failureOffset = opcodeOffset_;
    walk_.failureOpcode = kOpcodes[data_[opcodeOffset_]].name;
    walk_.failureReason = std::move(reason);
    return false;
  }
  bool NeedOnStack(size_t count) {
    return depth_ >= count || Fail(walk_fault::StackTooShallow(count, depth_));
  }
  // Cuts the stack to `depth` values; the marks above it were taken as values or with a slice.
  void CutTo(size_t depth) {
    depth_ = depth;
    while (!marks_.empty() && marks_.back() >= depth) {
      marks_.pop_back();
    }
  }
  // Takes `count` values and pushes the one value made of them, which is never a mark.
  bool Replace(size_t count) {
    if (!NeedOnStack(count)) {
      return false;
    }
    CutTo(depth_ - count);
    ++depth_;
    return true;
  }
  bool TopIsMark() const { return !marks_.empty() && marks_.back() + 1 == depth_; }
  // Takes the topmost mark off the stack, the values above it moving down over it: *from is
  // where they begin then.
  bool PopToMark(size_t* from) {
    if (openMarks_ == 0) {
      return Fail(walk_fault::kNoMarkOpen);
    }
    --openMarks_;
    if (marks_.empty()) {
      return Fail(walk_fault::kMarkTakenAsValue);
    }
    *from = marks_.back();
    marks_.pop_back();
    --depth_;
    return true;
  }
  // Takes the topmost mark and the values above it, and pushes what it makes of them.
  bool CollectToMark() {
    size_t from = 0;
    if (!PopToMark(&from)) {
      return false;
    }
    CutTo(from);
    ++depth_;
    return true;
  }
  bool AddToMarked();
  bool PopTop();
  bool Stored(int64_t index) const;
  bool Store(int64_t index);
  bool Fetch(int64_t index);
  bool Frame(const Argument& argument);
  bool Stop();

  // The bytes held while the opcodes are taken: more may come after them.
  const uint8_t* data_ = nullptr;
  int32_t size_ = 0;
  int32_t opcodeOffset_ = 0;
  int32_t frameEnd_ = 0;
  PickleWalk walk_;
  size_t depth_ = 0;
  std::vector<size_t> marks_;  // where each mark on the stack stands, bottom to top
  int64_t openMarks_ = 0;      // as pickletools counts them (see Walker)
  // The memo: which entries are stored, indices below the size of the data there when they are
  // stored as bits, others in a set (Stored looks in both: the data may grow past an index
  // stored in the set).
  std::vector<uint64_t> denseMemo_;
  std::unordered_set<int64_t> sparseMemo_;
  int64_t memoEntries_ = 0;
};

// APPENDS, SETITEMS and ADDITEMS: the value below the mark takes the values above it, and stays.
bool Scanner::AddToMarked() {
  size_t from = 0;
  if (!PopToMark(&from)) {
    return false;
  }
  if (from == 0) {
    CutTo(0);
    return NeedOnStack(1);
  }
  CutTo(from - 1);  // a mark there is taken as the value added to
  ++depth_;
  return true;
}

bool Scanner::PopTop() {
  if (TopIsMark()) {
    size_t from = 0;
    return PopToMark(&from);
  }
  if (!NeedOnStack(1)) {
    return false;
  }
  CutTo(depth_ - 1);
  return true;
}

bool Scanner::Stored(int64_t index) const {
  if (index >= 0 && static_cast<uint64_t>(index) / 64 < denseMemo_.size() &&
      (denseMemo_[static_cast<size_t>(index) / 64] >> (static_cast<size_t>(index) % 64) & 1) != 0) {
    return true;
  }
  return !sparseMemo_.empty() && sparseMemo_.count(index) != 0;
}

bool Scanner::Store(int64_t index) {
  if (Stored(index)) {
    return Fail(walk_fault::MemoEntry("memo entry %lld is stored twice", index));
  }
  if (depth_ == 0) {
    return Fail(walk_fault::kStoreFromEmptyStack);
  }
  if (TopIsMark()) {
    return Fail(walk_fault::kMarkInMemo);
  }
  if (index >= 0 && index < size_) {
    const size_t word = static_cast<size_t>(index) / 64;
    if (word >= denseMemo_.size()) {
      denseMemo_.resize(std::max(word + 1, denseMemo_.size() * 2));
    }
    denseMemo_[word] |= uint64_t{1} << (static_cast<size_t>(index) % 64);
  } else {
    sparseMemo_.insert(index);
  }
  ++memoEntries_;
  return true;
}

bool Scanner::Fetch(int64_t index) {
  if (!Stored(index)) {
    return Fail(walk_fault::MemoEntry("memo entry %lld was never stored", index));
  }
  ++depth_;
  return true;
}

bool Scanner::Frame(const Argument& argument) {
  if (opcodeOffset_ < frameEnd_) {
    return Fail(walk_fault::kFrameInFrame);
  }
  if (argument.number > int64_t{size_} - argument.end) {
    return Fail(walk_fault::kFramePastData);
  }
  frameEnd_ = argument.end + static_cast<int32_t>(argument.number);
  walk_.frames.push_back(PickleFrame{argument.start, argument.end, frameEnd_});
  return true;
}

bool Scanner::Stop() {
  if (!NeedOnStack(1)) {
    return false;
  }
  CutTo(depth_ - 1);
  return depth_ == 0 || Fail(walk_fault::ValuesLeft(depth_));
}

inline bool Scanner::Step(const OpcodeInfo& info, const Argument& argument) {
  const ScanEffect& effect = kScanEffects[static_cast<size_t>(info.effect)];
  if (effect.special == Special::kNone) {
    if (effect.takes > 0) {
      if (!NeedOnStack(effect.takes)) {
        return false;
      }
      CutTo(depth_ - effect.takes);
    }
    depth_ += effect.pushes;
    return true;
  }
  switch (effect.special) {
    case Special::kTuple:
      return Replace(info.items);
    case Special::kRecord:
      walk_.graph.stringStarts.push_back(argument.start);
      ++depth_;
      return true;
    case Special::kOtherString:
      ++walk_.otherStrings;
      ++depth_;
      return true;
    case Special::kMark:
      marks_.push_back(depth_++);
      ++openMarks_;
      return true;
    case Special::kCollectToMark:
      return CollectToMark();
    case Special::kAddToMarked:
      return AddToMarked();
    case Special::kPop:
      return PopTop();
    case Special::kPopMark: {
      size_t from = 0;
      if (!PopToMark(&from)) {
        return false;
      }
      CutTo(from);
      return true;
    }
    case Special::kMemoGet:
      return Fetch(argument.number);
    case Special::kMemoPut:
      return Store(argument.number);
    case Special::kMemoize:
      return Store(memoEntries_);
    case Special::kProto:
      walk_.protocol = std::max(walk_.protocol, static_cast<int>(argument.number));
      return true;
    case Special::kFrame:
      return Frame(argument);
    case Special::kStop:
      return Stop();
    case Special::kNone:
    case Special::kNotAnOpcode:
      break;
  }
  walk_.failureOffset = opcodeOffset_;
  walk_.failureReason = walk_fault::NotAnOpcode(data_[opcodeOffset_]);
  return false;
}

// The loop of WalkPickle's walker (see there), with this scanner's steps.
JOT_FLATTEN PickleWalk Scanner::Scan(WalkBytes& bytes) {
  int32_t position = 0;
  int32_t seen = -1;
  for (;;) {
    const HeldBytes held(bytes, seen);
    const WalkBytes::View& view = held.view;
    if (view.abandoned) {
      walk_.failureOffset = position;
      walk_.failureReason = walk_fault::kAbandoned;
      return std::move(walk_);
    }
    data_ = view.data;
    size_ = view.size;
    const OpcodeLoop::Outcome outcome =
        OpcodeLoop::Run(*this, data_, size_, view.complete, position, opcodeOffset_, walk_);
    seen = BytesToWaitFor(position, view.size);
    if (outcome != OpcodeLoop::Outcome::kNeedMore) {
      walk_.ok = outcome == OpcodeLoop::Outcome::kStopped;
      return std::move(walk_);
    }
  }
}

}  // namespace

PickleWalk ScanPickle(WalkBytes& bytes) {
  return Scanner().Scan(bytes);
}

PickleWalk ScanPickle(const uint8_t* data, int32_t size) {
  CompleteBytes bytes(data, size);
  return ScanPickle(bytes);
}

}  // namespace jot
