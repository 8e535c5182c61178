/*
 * Throws the stream and buffer failures with their shared messages, and composes the text that
 * reports a failure.
 */
#include "failure.h"

#include <cstdio>

#include "utf8.h"

namespace jot {

namespace {

constexpr size_t kReportLimit = 1024;

}  // namespace

void RaiseStreamReadError() {
  throw StreamReadError(std::string(kStreamReadErrorMessage));
}

void RaiseStreamWriteError() {
  throw StreamWriteError(std::string(kStreamWriteErrorMessage));
}

void RaiseStreamWriteError(const std::string& file, const std::string& systemText) {
  throw StreamWriteError(std::string(kStreamWriteErrorMessage), file,
                         CleanSystemErrorText(systemText));
}

void RaiseBufferGrowthError() {
  throw OutOfMemoryError(std::string(kBufferGrowthErrorMessage));
}

// Strips from the end one character at a time, so "Access denied." followed by CR LF becomes
// "Access denied". Full stops inside the text stay, and a text of nothing but such characters
// comes back empty.
std::string CleanSystemErrorText(std::string text) {
  while (!text.empty()) {
    char last = text.back();
    if (last != ' ' && last != '\t' && last != '\r' && last != '\n' && last != '.') {
      break;
    }
    text.pop_back();
  }
  return text;
}

std::string FormatFailureReport(std::string_view kind, std::string_view programName,
                                uint32_t location, std::string_view message) {
  // Eight hex digits and the terminating NUL.
  char hexLocation[9];
  std::snprintf(hexLocation, sizeof hexLocation, "%08X", static_cast<unsigned>(location));
  std::string report = "Exception ";
  report += kind;
  report += " in module ";
  report += programName;
  report += " at ";
  report += hexLocation;
  report += ".\r\n";
  report += message;
  // "Stream read error" gains its full stop here; an empty message leaves the second line blank.
  if (!message.empty() && message.back() != '.') {
    report += '.';
  }
  // The limit counts bytes, and a UTF-8 character that straddles it is dropped whole.
  return std::string(CutAtCharacter(report, kReportLimit));
}

}  // namespace jot
