#include "progress_line.h"

#include <cstdio>

#include "platform.h"
#include "utf8.h"

namespace jot {

namespace {

constexpr int kDefaultColumns = 80;
constexpr std::string_view kCut = "...";

// Columns a character takes on a terminal: two for the wide East Asian scripts and emoji, none
// for combining marks, one otherwise. An approximation good enough to keep the line from
// wrapping.
int ColumnsOf(char32_t c) {
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || c == 0xFE0F) {
    return 0;
  }
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                    (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                    (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
                    (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

size_t ColumnsOf(std::string_view text) {
  size_t columns = 0;
  for (size_t i = 0; i < text.size();) {
    columns += static_cast<size_t>(ColumnsOf(DecodeUtf8(text, i)));
  }
  return columns;
}

// The end of the text, whole characters only, in at most `columns` columns.
std::string_view TailInColumns(std::string_view text, size_t columns) {
  // Character starts from the front; the tail begins at the first start whose rest fits.
  size_t total = ColumnsOf(text);
  for (size_t i = 0; i < text.size();) {
    if (total <= columns) {
      return text.substr(i);
    }
    total -= static_cast<size_t>(ColumnsOf(DecodeUtf8(text, i)));
  }
  return std::string_view();
}

std::string Amount(int64_t bytes, int64_t scale) {
  char text[32];
  if (scale == 1) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(bytes));
  } else {
    std::snprintf(text, sizeof text, "%.1f",
                  static_cast<double>(bytes) / static_cast<double>(scale));
  }
  return text;
}

}  // namespace

std::string FormatProgress(const ProgressState& state, int columns) {
  // The unit follows the total, so the numbers keep their width as they grow.
  int64_t scale = 1;
  const char* unit = "bytes";
  if (state.bytesTotal >= (int64_t{1} << 30)) {
    scale = int64_t{1} << 30;
    unit = "GiB";
  } else if (state.bytesTotal >= (int64_t{1} << 20)) {
    scale = int64_t{1} << 20;
    unit = "MiB";
  } else if (state.bytesTotal >= (int64_t{1} << 10)) {
    scale = int64_t{1} << 10;
    unit = "KiB";
  }
  std::string line = std::to_string(state.done) + "/" + std::to_string(state.total) + " scripts, " +
                     Amount(state.bytesDone, scale) + " of " + Amount(state.bytesTotal, scale) +
                     " " + unit;
  const size_t width = static_cast<size_t>(columns > 1 ? columns - 1 : 0);
  if (line.size() > width) {
    line.resize(width);  // the counts are ASCII: one column per byte
  }
  if (!state.current.empty()) {
    // A line break, tab or escape in a file name would move the cursor or change the terminal.
    std::string name(state.current);
    for (char& c : name) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        c = '?';
      }
    }
    const std::string separator = ": ";
    const size_t used = line.size() + separator.size();
    if (used + ColumnsOf(name) <= width) {
      line += separator;
      line += name;
    } else if (used + kCut.size() < width) {
      line += separator;
      line += kCut;
      line += TailInColumns(name, width - used - kCut.size());
    }
  }
  return line;
}

ProgressOutput StandardErrorProgressOutput() {
  ProgressOutput output;
  output.enabled = platform::StandardErrorIsTerminal();
  output.write = [](const std::string& bytes) { platform::WriteStandardError(bytes); };
  output.columns = [] { return platform::StandardErrorColumns(); };
  return output;
}

ProgressLine::ProgressLine(ProgressOutput output) : output_(std::move(output)) {}

ProgressLine::~ProgressLine() {
  Clear();
}

void ProgressLine::Show(const ProgressState& state) {
  if (!output_.enabled) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (drawnOnce_ && now - lastDrawn_ < output_.interval) {
    return;
  }
  drawnOnce_ = true;
  lastDrawn_ = now;
  int columns = output_.columns ? output_.columns() : 0;
  const std::string text = FormatProgress(state, columns > 0 ? columns : kDefaultColumns);
  const size_t width = ColumnsOf(text);
  // Blanks over what is left of a longer previous line; no terminal escapes, so that every
  // console shows it alike.
  std::string bytes = "\r" + text;
  if (width < shownWidth_) {
    bytes.append(shownWidth_ - width, ' ');
    bytes += '\r';
    bytes += text;
  }
  output_.write(bytes);
  shownWidth_ = width;
}

void ProgressLine::Clear() {
  if (!output_.enabled || shownWidth_ == 0) {
    drawnOnce_ = false;
    return;
  }
  std::string blank(shownWidth_ + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  output_.write(blank);
  shownWidth_ = 0;
  drawnOnce_ = false;
}

}  // namespace jot
