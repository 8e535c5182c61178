/*
 * Sends text to standard output byte for byte, with CR LF written out as the line end.
 */
#include "console.h"

#include <cstdio>

namespace jot {

void PrintLine(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fwrite("\r\n", 1, 2, stdout);
}

void PrintPartialLine(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // With no line end, buffered text might otherwise not show yet.
  FlushOutput();
}

void FlushOutput() {
  std::fflush(stdout);
}

}  // namespace jot
