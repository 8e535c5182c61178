// A refusal of an input that jotpo reports as "FILE:LINE: REASON" (or "FILE: REASON").
#pragma once

#include <new>
#include <string>

#include "failure.h"

namespace jot {

class InputError : public Failure {
 public:
  InputError(std::string file, int line, const std::string& reason, bool outOfMemory = false)
      : Failure(FailureKind::kInput, reason),
        file_(std::move(file)),
        line_(line),
        outOfMemory_(outOfMemory) {}
  const std::string& File() const { return file_; }
  int Line() const { return line_; }  // 0 when the reason concerns the whole file
  // The memory ran out while the file was worked on: no fault of the file itself, so a folder
  // run never skips it, and says how to need less.
  bool OutOfMemory() const { return outOfMemory_; }

 private:
  std::string file_;
  int line_;
  bool outOfMemory_;
};

// The reason given when memory runs out while a file is worked on.
inline constexpr const char* kOutOfMemoryReason =
    "out of memory: the file's content and what is made of it do not fit in the memory available";

// Runs `work`, naming `file` in the failure when memory runs out.
template <typename Work>
auto NamingOnOutOfMemory(const std::string& file, Work work) -> decltype(work()) {
  try {
    return work();
  } catch (const OutOfMemoryError&) {
    throw InputError(file, 0, kOutOfMemoryReason, true);
  } catch (const std::bad_alloc&) {
    throw InputError(file, 0, kOutOfMemoryReason, true);
  }
}

}  // namespace jot
