// jot_generate <content bytes> <base name>: writes <base>.rpyc (the compressed script),
// <base>.BIN (its binary part) and <base>.TXT (the text part jotsplit writes for it), so that a
// benchmark run can check every output of the tools byte for byte.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "script_generator.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: jot_generate <content bytes> <base name>\n");
    return 2;
  }
  const int64_t size = std::strtoll(argv[1], nullptr, 10);
  const std::string base = argv[2];
  jot::bench::GeneratedScript script = jot::bench::GenerateScript(size);
  std::vector<uint8_t> compressed = jot::bench::CompressContent(script.binary);
  if (!jot::bench::WriteFile(base + ".BIN", script.binary) ||
      !jot::bench::WriteFile(base + ".TXT", script.textPart) ||
      !jot::bench::WriteFile(base + ".rpyc", compressed)) {
    return 1;
  }
  std::printf(
      "%s: %zu content bytes, %lld string records, %lld text bytes (%.1f%%), %zu compressed\n",
      base.c_str(), script.binary.size(), static_cast<long long>(script.stringRecords),
      static_cast<long long>(script.textBytes),
      100.0 * static_cast<double>(script.textBytes) / static_cast<double>(script.binary.size()),
      compressed.size());
  return 0;
}
