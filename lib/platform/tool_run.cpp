/*
 * Runs a program's main routine under one set of handlers that turn a failure into a report and an
 * exit status. Both tool entry points go through RunProgram with the three-line report.
 */
#include "tool_run.h"

#include <exception>
#include <new>

#include "console.h"
#include "platform.h"

namespace jot {

int RunProgram(int argc, char** argv, const ProgramMain& programMain, FailureReporter report,
               int failureStatus) {
  const char* argv0 = argc > 0 ? argv[0] : "";
  try {
    const int status = programMain(platform::CommandLineArguments(argc, argv));
    // Inside the try, so a Failure thrown while writing pending output is reported too.
    FlushOutput();
    return status;
  } catch (const Failure& failure) {
    FlushOutput();
    report(argv0, failure);
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so this handler must come before the general
    // one.
    FlushOutput();
    report(argv0, OutOfMemoryError(std::string(kOutOfMemoryMessage)));
  } catch (const std::exception& unexpected) {
    FlushOutput();
    report(argv0, Failure(FailureKind::kUnexpected, unexpected.what()));
  }
  return failureStatus;
}

void ReportInThreeLines(const char* argv0, const Failure& failure) {
  std::string report = FormatFailureReport(failure.Kind(), platform::ProgramFileName(argv0),
                                           failure.Location(), failure.Message());
  // The first CR LF ends the message's line, the second makes the empty line.
  report += "\r\n\r\n";
  platform::WriteStandardError(report);
}

int RunTool(int argc, char** argv, void (*toolMain)(const std::string& argument)) {
  const auto onFirstArgument = [toolMain](const std::vector<std::string>& arguments) {
    // front() needs a non-empty vector; arguments after the first are ignored.
    toolMain(arguments.empty() ? std::string() : arguments.front());
    return 0;
  };
  return RunProgram(argc, argv, onFirstArgument, ReportInThreeLines, 1);
}

int RunToolWithStatus(int argc, char** argv,
                      int (*toolMain)(const std::vector<std::string>& arguments),
                      int failureStatus) {
  return RunProgram(argc, argv, toolMain, ReportInThreeLines, failureStatus);
}

}  // namespace jot
