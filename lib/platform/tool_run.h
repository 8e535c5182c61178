// The top level of every program: the run of its main routine, and the report of a failure that
// ends the run. jotsplit, jotpack and jotcheck report in three lines; jotpo gives its own
// report routine.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "failure.h"

namespace jot {

// A program's main routine: the command line's arguments in, the exit status out.
using ProgramMain = std::function<int(const std::vector<std::string>& arguments)>;

// How a program tells of the failure that ended its run; `argv0` is the program as started.
using FailureReporter = void (*)(const char* argv0, const Failure& failure);

// Runs `programMain` with the command line's arguments and gives its status. A failure that
// reaches the top goes to `report` and the status is `failureStatus`: exhausted memory as an
// OutOfMemoryError "Out of memory", any other exception as a Failure of the kind "Failure" with
// its text. Pending standard output is written before the report and at the end.
int RunProgram(int argc, char** argv, const ProgramMain& programMain, FailureReporter report,
               int failureStatus);

// The three-line report on standard error: "Exception KIND in module PROGRAM at LOCATION.",
// the message, an empty line.
void ReportInThreeLines(const char* argv0, const Failure& failure);

// Runs a tool's main routine on its first argument (an empty one counts as none): status 0,
// or 1 after the three-line report.
int RunTool(int argc, char** argv, void (*toolMain)(const std::string& argument));

// Runs a tool's main routine that takes every argument and gives the exit status itself, with
// the three-line report and `failureStatus` on failure.
int RunToolWithStatus(int argc, char** argv,
                      int (*toolMain)(const std::vector<std::string>& arguments),
                      int failureStatus);

}  // namespace jot
