// Small helpers shared by the unit tests: byte strings in and out of a ByteBuffer, checking a
// raised failure, and a temporary directory per test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "byte_buffer.h"
#include "failure.h"

namespace jot::testing {

// Fills an empty buffer with the bytes and sets its cursor to `cursor`.
inline void Fill(ByteBuffer& buffer, std::string_view bytes, int32_t cursor = 0) {
  buffer.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  buffer.SetCursor(cursor);
}

// The whole content of the buffer, whatever its cursor.
inline std::string Contents(const ByteBuffer& buffer) {
  return buffer.Size() == 0 ? std::string()
                            : std::string(reinterpret_cast<const char*>(buffer.Data()),
                                          static_cast<size_t>(buffer.Size()));
}

// Runs `action` and expects it to raise the failure kind `Kind` with exactly `message`.
template <typename Kind>
void ExpectFailure(const std::function<void()>& action, std::string_view message) {
  try {
    action();
    ADD_FAILURE() << "nothing was raised; expected \"" << message << "\"";
  } catch (const Kind& failure) {
    EXPECT_EQ(failure.Message(), message);
  }
}

// Deterministic bytes that zlib cannot shrink, so that compressed sizes follow the content's.
inline std::string PseudoRandomBytes(size_t size, uint32_t seed = 12345) {
  std::string bytes(size, '\0');
  uint32_t state = seed;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fixture with an empty temporary directory of its own, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string leaf = std::string("jot-unit-") + info->test_suite_name() + "-" + info->name();
    for (char& c : leaf) {
      if (c == '/') {
        c = '_';
      }
    }
    // A random suffix keeps runs of the same test in other build directories apart.
    std::random_device random;
    do {
      dir_ = std::filesystem::temp_directory_path() / (leaf + "-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(dir_));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The path of `name` inside the temporary directory, as a name the tools take.
  std::string PathOf(std::string_view name) const { return (dir_ / name).string(); }

  // The names in the temporary directory, sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path dir_;
};

}  // namespace jot::testing

namespace jot {
namespace {

// Each test file's table cases live in its unnamed namespace inside jot, which is this one; there
// a case prints as its name. Without it GoogleTest prints a case's raw bytes, padding included,
// which memory checkers report as reads of uninitialised memory.
template <typename Case>
requires requires(const Case& c) {
  std::string_view(c.name);
}
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

}  // namespace
}  // namespace jot
