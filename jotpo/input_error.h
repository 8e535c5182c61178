// A refusal of an input that jotpo reports as "FILE:LINE: REASON" (or "FILE: REASON").
#pragma once

#include <string>

#include "failure.h"

namespace jot {

class InputError : public Failure {
 public:
  InputError(std::string file, int line, const std::string& reason)
      : Failure("InputError", 0x00440010, reason), file_(std::move(file)), line_(line) {}
  const std::string& File() const { return file_; }
  int Line() const { return line_; }  // 0 when the reason concerns the whole file

 private:
  std::string file_;
  int line_;
};

}  // namespace jot
