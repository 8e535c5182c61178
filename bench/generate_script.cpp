// jot_generate <content bytes> <base name>: writes <base>.rpyc (the compressed script),
// <base>.BIN (its binary part) and <base>.TXT (the text part jotsplit writes for it), so that a
// benchmark run can check every output of the tools byte for byte.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "script_generator.h"

namespace {

bool WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) {
    std::perror(name.c_str());
    return false;
  }
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  written = std::fclose(file) == 0 && written;
  if (!written) {
    std::fprintf(stderr, "%s: write failed\n", name.c_str());
  }
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: jot_generate <content bytes> <base name>\n");
    return 2;
  }
  const int64_t size = std::strtoll(argv[1], nullptr, 10);
  const std::string base = argv[2];
  jot::bench::GeneratedScript script = jot::bench::GenerateScript(size);
  std::vector<uint8_t> compressed = jot::bench::CompressContent(script.binary);
  if (!WriteFile(base + ".BIN", script.binary) || !WriteFile(base + ".TXT", script.textPart) ||
      !WriteFile(base + ".rpyc", compressed)) {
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
