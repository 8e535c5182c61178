// Arbitrary bytes walked twice: by the full walk, which models every value, and by the scan
// that reads the offsets alone, which keeps only the depth of the stack, its marks and the
// stored memo entries. Both must come to the same verdict, at the same offset, on the same
// opcode and for the same reason, and on success find the same strings, frames, protocol, other
// strings and end.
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
  return 0;
}
