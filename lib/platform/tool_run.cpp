#include "tool_run.h"

#include <exception>
#include <new>

#include "console.h"
#include "failure.h"
#include "platform.h"

namespace jot {

namespace {

constexpr uint32_t kOutOfMemoryLocation = 0x00410050;
constexpr uint32_t kUnexpectedLocation = 0x004100F0;

void ReportFailure(const char* argv0, std::string_view kind, uint32_t location,
                   std::string_view message) {
  FlushOutput();
  std::string report =
      FormatFailureReport(kind, platform::ProgramFileName(argv0), location, message);
  report += "\r\n\r\n";
  platform::WriteStandardError(report);
}

// Runs `body`, and reports any failure it raises; gives whether it ended normally.
template <typename Body>
bool RunReportingFailures(const char* argv0, Body body) {
  try {
    body();
    FlushOutput();
    return true;
  } catch (const Failure& failure) {
    ReportFailure(argv0, failure.Kind(), failure.Location(), failure.Message());
  } catch (const std::bad_alloc&) {
    ReportFailure(argv0, "OutOfMemoryError", kOutOfMemoryLocation, kOutOfMemoryMessage);
  } catch (const std::exception& unexpected) {
    ReportFailure(argv0, "Failure", kUnexpectedLocation, unexpected.what());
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
  int status = failureStatus;
  RunReportingFailures(argv0,
                       [&] { status = toolMain(platform::CommandLineArguments(argc, argv)); });
  return status;
}

}  // namespace jot
