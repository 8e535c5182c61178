// Walks of a directory tree whose allocations fail one after another: each failure must leave
// the walk with every directory it opened closed again. Its own program, since it replaces the
// global allocation functions to make the n-th allocation fail.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "platform.h"

namespace {

// Allocations still allowed before the next one fails; negative when none is to fail.
std::atomic<long> allocationsLeft{-1};

void* Allocate(std::size_t size) {
  long left = allocationsLeft.load();
  while (left >= 0) {
    if (left == 0) {
      throw std::bad_alloc();
    }
    if (allocationsLeft.compare_exchange_weak(left, left - 1)) {
      break;
    }
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

}  // namespace

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}

namespace {

namespace fs = std::filesystem;

// The descriptors the process holds open, counted without allocating.
int OpenDescriptors() {
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) {
    return -1;
  }
  int count = 0;
  while (::readdir(listing) != nullptr) {
    ++count;
  }
  ::closedir(listing);
  return count;
}

TEST(DirectoryWalkUnderFailingAllocations, LeavesNoDirectoryOpen) {
  if (OpenDescriptors() < 0) {
    GTEST_SKIP() << "no /proc/self/fd to count open descriptors";
  }
  const fs::path root = fs::temp_directory_path() / ("jot-walk-" + std::to_string(::getpid()));
  fs::create_directories(root / "chapter" / "scene" / "deep");
  fs::create_directories(root / "other");
  for (const fs::path& file :
       {root / "a.rpyc", root / "chapter" / "b.rpyc",
        root / "chapter" / "scene" / "deep" / "c.rpyc", root / "other" / "d.txt"}) {
    std::ofstream(file) << "x";
  }
  const std::string directory = root.string();
  const int before = OpenDescriptors();
  int failedWalks = 0;
  for (long allowed = 0;; ++allowed) {
    bool failed = false;
    allocationsLeft.store(allowed);
    try {
      jot::platform::EntriesUnder(directory);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    allocationsLeft.store(-1);
    ASSERT_EQ(OpenDescriptors(), before) << "after the allocation " << allowed << " failed";
    if (!failed) {
      break;
    }
    ++failedWalks;
  }
  // Every allocation of a walk over four directories failed once: more than a handful.
  EXPECT_GT(failedWalks, 8);
  allocationsLeft.store(-1);
  fs::remove_all(root);
}

}  // namespace
