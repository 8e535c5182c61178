// Arbitrary bytes walked twice: by the full walk, which models every value, and by the scan
// that reads the offsets alone, which keeps only the depth of the stack, its marks and the
// stored memo entries. Both must come to the same verdict, at the same offset, on the same
// opcode and for the same reason, and on success find the same strings, frames, protocol, other
// strings and end. Each walk is made again of the bytes revealed a few at a time, as an inflate on
// another thread writes them: it must leave exactly what the walk of the whole bytes leaves.
#include <algorithm>

#include "fuzz_support.h"
#include "pickle_walk.h"

namespace {

bool SameFrames(const jot::PickleWalk& a, const jot::PickleWalk& b) {
  return std::equal(a.frames.begin(), a.frames.end(), b.frames.begin(), b.frames.end(),
                    [](const jot::PickleFrame& x, const jot::PickleFrame& y) {
                      return x.lengthField == y.lengthField && x.start == y.start && x.end == y.end;
                    });
}

bool SameOutcome(const jot::PickleWalk& a, const jot::PickleWalk& b) {
  return a.ok == b.ok && a.failureOffset == b.failureOffset &&
         std::string_view(a.failureOpcode) == b.failureOpcode &&
         a.failureReason == b.failureReason && a.end == b.end && a.protocol == b.protocol &&
         a.otherStrings == b.otherStrings && a.graph.stringStarts == b.graph.stringStarts &&
         SameFrames(a, b);
}

bool SameModel(const jot::PickleGraph& a, const jot::PickleGraph& b) {
  auto sameUse = [](const jot::Use& x, const jot::Use& y) {
    return x.parent == y.parent && x.child == y.child && x.position == y.position &&
           x.role == y.role && x.record == y.record;
  };
  auto sameNode = [](const jot::Node& x, const jot::Node& y) {
    return x.kind == y.kind && x.flags == y.flags && x.count == y.count &&
           x.parentUse == y.parentUse;
  };
  return a.root == b.root &&
         std::equal(a.uses.begin(), a.uses.end(), b.uses.begin(), b.uses.end(), sameUse) &&
         std::equal(a.nodes.begin(), a.nodes.end(), b.nodes.begin(), b.nodes.end(), sameNode);
}

// The bytes revealed in steps of 1, 2, 4 ... 64 bytes, round and round.
class TrickledBytes final : public jot::WalkBytes {
 public:
  TrickledBytes(const uint8_t* data, int32_t size) : data_(data), size_(size) {}
  int32_t SizeHint() const override { return 0; }
  View Hold(int32_t) override {
    const int32_t step = 1 << (holds_++ % 7);
    shown_ = std::min(size_, shown_ + step);
    return View{data_, shown_, shown_ == size_, false};
  }
  void Release() override {}

 private:
  const uint8_t* data_;
  int32_t size_;
  int32_t shown_ = 0;
  int holds_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t length = static_cast<int32_t>(size);
  const jot::PickleWalk walk = jot::WalkPickle(data, length);
  const jot::PickleWalk scan = jot::ScanPickle(data, length);
  jot::fuzz::Check(walk.ok == scan.ok, "the same verdict");
  jot::fuzz::Check(walk.failureOffset == scan.failureOffset, "the same failure offset");
  jot::fuzz::Check(std::string_view(walk.failureOpcode) == scan.failureOpcode,
                   "the same failing opcode");
  jot::fuzz::Check(walk.failureReason == scan.failureReason, "the same reason");
  if (walk.ok) {
    jot::fuzz::Check(walk.end == scan.end, "the same end");
    jot::fuzz::Check(walk.protocol == scan.protocol, "the same protocol");
    jot::fuzz::Check(walk.otherStrings == scan.otherStrings, "the same other strings");
    jot::fuzz::Check(walk.graph.stringStarts == scan.graph.stringStarts, "the same strings");
    jot::fuzz::Check(SameFrames(walk, scan), "the same frames");
    jot::fuzz::Check(scan.graph.nodes.empty() && scan.graph.uses.empty(),
                     "the scan models nothing");
  }
  TrickledBytes walked(data, length);
  const jot::PickleWalk trickledWalk = jot::WalkPickle(walked);
  jot::fuzz::Check(SameOutcome(trickledWalk, walk) && SameModel(trickledWalk.graph, walk.graph),
                   "the walk of the bytes as they come leaves what the walk of them all does");
  TrickledBytes scanned(data, length);
  jot::fuzz::Check(SameOutcome(jot::ScanPickle(scanned), scan),
                   "the scan of the bytes as they come decides what the scan of them all does");
  return 0;
}
