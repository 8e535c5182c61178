/*
 * Writes by explicit length to the buffered stdout stream, so a text needs no terminating zero;
 * PrintLine leaves its bytes buffered, while a partial line is flushed at once.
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
  FlushOutput();
}

void FlushOutput() {
  std::fflush(stdout);
}

void PrintNoParametersUsage(std::string_view banner, std::string_view call) {
  PrintLine(banner);
  PrintLine("");
  PrintLine(call);
  PrintLine("");
  PrintLine("No parameters specified!");
}

}  // namespace jot
