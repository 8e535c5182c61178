/*
 * Raises the tools' failures as typed exceptions and turns those that reach the top into a report
 * and an exit status. RunTool and RunToolWithStatus both run the tool's body inside
 * RunReportingFailures, whose handlers pass kind and message to ReportFailure for standard error.
 */
#include "failure.h"

#include <cstdio>
#include <exception>
#include <new>

#include "console.h"
#include "file_names.h"
#include "platform.h"
#include "utf8.h"

namespace jot {

namespace {

constexpr size_t kReportLimit = 1024;

void ReportFailure(const char* argv0, FailureKind kind, std::string_view message) {
  // Standard output is buffered, so it is flushed first to keep what the tool printed ahead of the
  // report.
  FlushOutput();
  std::string report = FormatFailureReport(ReportOf(kind).name, platform::ProgramFileName(argv0),
                                           ReportOf(kind).location, message);
  // Added after the report was cut to its limit, so these line ends are not lost with a long
  // message.
  report += "\r\n\r\n";
  platform::WriteStandardError(report);
}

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

void RaiseCannotOpen(const std::string& name, const std::string& systemText) {
  throw FileOpenError("Cannot open file \"" + AbsolutePath(name) + "\". " +
                      CleanSystemErrorText(systemText));
}

void RaiseCannotCreate(const std::string& name, const std::string& systemText) {
  throw FileCreateError("Cannot create file \"" + AbsolutePath(name) + "\". " +
                        CleanSystemErrorText(systemText));
}

// Strips trailing blanks, line ends and periods, since the report adds its own period: "Access is
// denied.\r\n" becomes "Access is denied". Text made of nothing else comes back empty.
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
  // Eight hexadecimal digits and the terminating null.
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
  // A message that ends in a period gets no second one, and an empty message gets none.
  if (!message.empty() && message.back() != '.') {
    report += '.';
  }
  return std::string(CutAtCharacter(report, kReportLimit));
}

namespace {

// Runs `body`, and reports any failure it raises; gives whether it ended normally.
template <typename Body>
bool RunReportingFailures(const char* argv0, Body body) {
  try {
    body();
    FlushOutput();
    return true;
  } catch (const Failure& failure) {
    // The handlers go from special to general: bad_alloc is itself a std::exception, so its
    // handler must stand before the last one to be reported as out of memory.
    ReportFailure(argv0, failure.KindId(), failure.Message());
  } catch (const std::bad_alloc&) {
    ReportFailure(argv0, FailureKind::kOutOfMemory, kOutOfMemoryMessage);
  } catch (const std::exception& unexpected) {
    ReportFailure(argv0, FailureKind::kUnexpected, unexpected.what());
  }
  return false;
}

}  // namespace

int RunTool(int argc, char** argv, void (*toolMain)(const std::string& argument)) {
  const char* argv0 = argc > 0 ? argv[0] : "";
  bool ended = RunReportingFailures(argv0, [&] {
    std::vector<std::string> arguments = platform::CommandLineArguments(argc, argv);
    // Only the first argument is used, and an empty one counts as none.
    toolMain(arguments.empty() ? std::string() : arguments.front());
  });
  return ended ? 0 : 1;
}

int RunToolWithStatus(int argc, char** argv,
                      int (*toolMain)(const std::vector<std::string>& arguments),
                      int failureStatus) {
  const char* argv0 = argc > 0 ? argv[0] : "";
  // Overwritten only when toolMain returns, so a failure that was caught and reported leaves
  // failureStatus in place.
  int status = failureStatus;
  RunReportingFailures(argv0,
                       [&] { status = toolMain(platform::CommandLineArguments(argc, argv)); });
  return status;
}

}  // namespace jot
