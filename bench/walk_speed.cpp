// jot_walk_speed: the reading walk's speed, for bench/run (which drives it, see bench/walk.py).
//
//   jot_walk_speed write generated|story <bytes> <out>
//     writes a pickle of about that many bytes: the bench generator's script (exactly that
//     many) or the story generator's (a little more: it ends its last label);
//   jot_walk_speed check <file>
//     reads the file as a pickle every way that is timed and fails unless all of them find the
//     same strings; prints "strings<TAB>opcodes<TAB>end";
//   jot_walk_speed time <method> <file>
//     times one reading of the file, which is read whole first, and prints
//     "seconds<TAB>strings". The methods: walk-full, walk-places and walk-offsets
//     (ReadPickleStrings with PickleDetail kFull, kPlaces and kOffsetsOnly), loop and loop-utf8
//     (the benchmark baseline of opcode_loop_baseline.h, without and with UTF-8 validation);
//     and read, which reads the file and nothing else, so that a count of instructions of a
//     whole run (callgrind) can leave out what reading the file costs.
//
// The result is freed inside the timed part, as a tool frees its reading before it exits. One
// reading per process, so that each one starts with the heap a tool starts with (its model's
// memory is fresh, page faults included, as in a run of jotpo); bench/run runs the methods in
// turns and takes the median. Only the library's public header of the reader is used, so this
// keeps measuring whatever walk stands behind it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "opcode_loop_baseline.h"
#include "pickle_reader.h"
#include "script_generator.h"
#include "story_script.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: jot_walk_speed write generated|story <bytes> <out>\n"
               "       jot_walk_speed check <file>\n"
               "       jot_walk_speed time walk-full|walk-places|walk-offsets|loop|loop-utf8|read "
               "<file>\n");
  return 2;
}

bool ReadWhole(const char* name, std::vector<uint8_t>& bytes) {
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    std::perror(name);
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int32_t SizeOf(const std::vector<uint8_t>& bytes) {
  return static_cast<int32_t>(bytes.size());
}

int Write(const std::string& shape, const char* size, const char* out) {
  const int64_t bytes = std::strtoll(size, nullptr, 10);
  if (bytes <= 0) {
    return Usage();
  }
  std::vector<uint8_t> pickle;
  if (shape == "generated") {
    pickle = jot::bench::GenerateScript(bytes).binary;
  } else if (shape == "story") {
    pickle = jot::bench::GenerateStoryScript(bytes);
  } else {
    return Usage();
  }
  return jot::bench::WriteFile(out, pickle) ? 0 : 1;
}

bool SameStrings(const jot::PickleReading& reading, const jot::bench::BaselineWalk& walk) {
  if (reading.strings.size() != walk.strings.size() || reading.end != walk.end) {
    return false;
  }
  for (size_t i = 0; i < walk.strings.size(); ++i) {
    if (reading.strings[i].start != walk.strings[i].start ||
        reading.strings[i].end != walk.strings[i].end) {
      return false;
    }
  }
  return true;
}

int Check(const char* name) {
  std::vector<uint8_t> bytes;
  if (!ReadWhole(name, bytes)) {
    return 1;
  }
  const jot::bench::BaselineWalk loop =
      jot::bench::WalkOpcodesBaseline(bytes.data(), SizeOf(bytes), false);
  const jot::bench::BaselineWalk checked =
      jot::bench::WalkOpcodesBaseline(bytes.data(), SizeOf(bytes), true);
  if (!loop.ok || !checked.ok) {
    std::fprintf(stderr, "%s: the opcode loop does not reach STOP\n", name);
    return 1;
  }
  for (const auto detail :
       {jot::PickleDetail::kFull, jot::PickleDetail::kPlaces, jot::PickleDetail::kOffsetsOnly}) {
    const jot::PickleReading reading = jot::ReadPickleStrings(bytes.data(), SizeOf(bytes), detail);
    if (!reading.ok) {
      std::fprintf(stderr, "%s: %s\n", name, reading.FailureMessage().c_str());
      return 1;
    }
    if (!SameStrings(reading, loop) || !SameStrings(reading, checked)) {
      std::fprintf(stderr, "%s: the reader and the opcode loop find different strings\n", name);
      return 1;
    }
  }
  std::printf("%zu\t%lld\t%d\n", loop.strings.size(), static_cast<long long>(loop.opcodes),
              loop.end);
  return 0;
}

int Time(const std::string& method, const char* name) {
  std::vector<uint8_t> bytes;
  if (!ReadWhole(name, bytes)) {
    return 1;
  }
  size_t strings = 0;
  bool ok = false;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point stop;
  if (method == "read") {
    start = std::chrono::steady_clock::now();
    stop = start;
    ok = true;
  } else if (method == "loop" || method == "loop-utf8") {
    start = std::chrono::steady_clock::now();
    {
      const jot::bench::BaselineWalk walk =
          jot::bench::WalkOpcodesBaseline(bytes.data(), SizeOf(bytes), method == "loop-utf8");
      ok = walk.ok;
      strings = walk.strings.size();
    }
    stop = std::chrono::steady_clock::now();
  } else {
    jot::PickleDetail detail = jot::PickleDetail::kFull;
    if (method == "walk-places") {
      detail = jot::PickleDetail::kPlaces;
    } else if (method == "walk-offsets") {
      detail = jot::PickleDetail::kOffsetsOnly;
    } else if (method != "walk-full") {
      return Usage();
    }
    start = std::chrono::steady_clock::now();
    {
      const jot::PickleReading reading =
          jot::ReadPickleStrings(bytes.data(), SizeOf(bytes), detail);
      ok = reading.ok;
      strings = reading.strings.size();
    }
    stop = std::chrono::steady_clock::now();
  }
  if (!ok) {
    std::fprintf(stderr, "%s: not read to its end by %s\n", name, method.c_str());
    return 1;
  }
  std::printf("%.9f\t%zu\n", std::chrono::duration<double>(stop - start).count(), strings);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "write") == 0) {
    return Write(argv[2], argv[3], argv[4]);
  }
  if (argc == 3 && std::strcmp(argv[1], "check") == 0) {
    return Check(argv[2]);
  }
  if (argc == 4 && std::strcmp(argv[1], "time") == 0) {
    return Time(argv[2], argv[3]);
  }
  return Usage();
}
