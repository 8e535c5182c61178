// jot_generate_game <directory> [scripts] [seed]: writes a generated game folder for the
// benchmarks of whole-folder runs: `scripts` compressed scripts (default 200) in ten chapter
// folders, chapterNN/sceneNNN.rpyc, with contents between 50 KiB and 2 MiB. The sizes are spread
// evenly on a logarithmic scale, as a game has many short scenes and a few long ones; 200
// scripts hold about 100 MiB. The same arguments give the same files.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "script_generator.h"

namespace {

constexpr double kSmallest = 50.0 * 1024;
constexpr double kLargest = 2.0 * 1024 * 1024;
constexpr int kChapters = 10;

// SplitMix64: a fixed sequence whatever the standard library, so the sizes are the same on
// every machine.
uint64_t NextRandom(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// Makes the directory and any missing one above it.
bool MakeDirectory(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0777);
  }
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    std::perror(path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: jot_generate_game <directory> [scripts] [seed]\n");
    return 2;
  }
  const std::string directory = argv[1];
  const int scripts = argc > 2 ? std::atoi(argv[2]) : 200;
  uint64_t state = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  if (scripts <= 0 || !MakeDirectory(directory)) {
    return 2;
  }
  int64_t contentTotal = 0;
  int64_t compressedTotal = 0;
  int64_t largest = 0;
  for (int i = 0; i < scripts; ++i) {
    const double unit = static_cast<double>(NextRandom(state) >> 11) / 9007199254740992.0;
    const auto size = static_cast<int64_t>(kSmallest * std::pow(kLargest / kSmallest, unit));
    char chapter[32];
    char scene[32];
    std::snprintf(chapter, sizeof chapter, "/chapter%02d", i % kChapters + 1);
    std::snprintf(scene, sizeof scene, "/scene%03d.rpyc", i + 1);
    const jot::bench::GeneratedScript script =
        jot::bench::GenerateScript(size, static_cast<uint64_t>(i) + 1);
    const std::vector<uint8_t> compressed = jot::bench::CompressContent(script.binary);
    if (!MakeDirectory(directory + chapter) ||
        !jot::bench::WriteFile(directory + chapter + scene, compressed)) {
      return 1;
    }
    contentTotal += size;
    compressedTotal += static_cast<int64_t>(compressed.size());
    largest = size > largest ? size : largest;
  }
  std::printf("%s: %d scripts, %lld content bytes (largest %lld), %lld compressed\n",
              directory.c_str(), scripts, static_cast<long long>(contentTotal),
              static_cast<long long>(largest), static_cast<long long>(compressedTotal));
  return 0;
}
