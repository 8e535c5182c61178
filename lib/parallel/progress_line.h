// A progress line for runs over many files: counts, bytes and the current name on standard
// error, redrawn in place with a carriage return and cleared at the end. When standard error is
// not a terminal nothing at all is written, so logs and captured output stay clean.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace jot {

struct ProgressState {
  int done = 0;
  int total = 0;
  int64_t bytesDone = 0;
  int64_t bytesTotal = 0;
  std::string_view current;  // the name being worked on, "" when none
};

// The line's text, "37/200 scripts, 18.4 of 97.0 MiB: chapters/day 1.rpyc", at most
// `columns - 1` columns wide so that the cursor never wraps into a new line (a wrapped line
// cannot be redrawn with a carriage return); a name too long loses its beginning to "...".
std::string FormatProgress(const ProgressState& state, int columns);

// Where the line goes: by default standard error, when it is a terminal.
struct ProgressOutput {
  bool enabled = false;
  std::function<void(const std::string&)> write;
  std::function<int()> columns;             // the terminal's width, 0 when unknown
  std::chrono::milliseconds interval{100};  // the least time between two redraws
};

ProgressOutput StandardErrorProgressOutput();

class ProgressLine {
 public:
  explicit ProgressLine(ProgressOutput output = StandardErrorProgressOutput());
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Redraws the line with the state, unless the last redraw is less than the interval ago.
  void Show(const ProgressState& state);

  // Removes the line, leaving the cursor at the start of an empty line; before any other output
  // to the terminal and at the end. Showing again afterwards draws a new line.
  void Clear();

 private:
  ProgressOutput output_;
  size_t shownWidth_ = 0;  // columns of the line on the terminal now, 0 when none
  bool drawnOnce_ = false;
  std::chrono::steady_clock::time_point lastDrawn_;
};

}  // namespace jot
