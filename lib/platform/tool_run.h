// The top level of jotsplit, jotpack and jotcheck: the run of a tool's main routine, and the
// three-line failure report that ends a run which failed.
#pragma once

#include <string>
#include <vector>

namespace jot {

// Runs a tool's main routine: flushes standard output at the end, and turns any failure into
// the top-level report on standard error with exit status 1.
int RunTool(int argc, char** argv, void (*toolMain)(const std::string& argument));

// Runs a tool's main routine that takes every argument and gives the exit status itself: flushes
// standard output at the end, and turns any failure into the same report with `failureStatus`.
int RunToolWithStatus(int argc, char** argv,
                      int (*toolMain)(const std::vector<std::string>& arguments),
                      int failureStatus);

}  // namespace jot
