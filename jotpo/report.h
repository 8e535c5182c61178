// What jotpo says: its messages on standard output, its diagnostics on standard error, the
// summaries' wording, and the report of a failure that ends the run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "po_export.h"

namespace jotpo {

inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;
inline constexpr int kUsageError = 2;

// Text with LF line ends, written to standard output with the system's line end.
void WriteOut(const std::string& text);

// One diagnostic on standard error: "jotpo: " and the text.
void Diagnose(const std::string& text);

// "FILE:LINE: TEXT", or "FILE: TEXT" for line 0.
std::string Located(const std::string& file, int line, const std::string& text);

// The messages of a command, with LF line ends: on standard output, or on standard error when
// the command's output (a template) went to standard output.
void ShowMessages(const std::string& output, const std::string& messages);

// "1 string", "2 strings".
std::string Counted(int64_t count, const char* singular, const char* plural);

// A msgid for a message: in double quotes with the file's escapes, cut after 60 bytes, never
// inside a character.
std::string Excerpt(std::string_view id);

// The strings an export left out, each counted by reason and, with `verbose`, listed as
// "NAME:START: left out: REASON"; a string of a container's slot stands under the slot's name.
struct LeftOutCounts {
  int64_t byReason[3] = {0, 0, 0};  // by LeftOutReason
  std::string lines;
  // The name the last line was written under, as the script's name and slot it stands for: the
  // strings of a script come one after another, and its name is made once for all of them.
  std::string lastScript;
  uint32_t lastSlot = 0;
  std::string lastReference;
};
void AddLeftOut(const std::string& scriptName, const jot::LeftOutString& left, bool verbose,
                LeftOutCounts& counts);

// An export's last line: "OUTPUT: 3 strings in 2 entries[MORE]; left out: [BY CLASS, ]N empty,
// N not valid UTF-8, N holding a NUL byte". `byClass` is null where nothing was read as a pickle
// (no string then has a class).
std::string ExportSummary(const std::string& output, int64_t listed, int64_t entries,
                          const std::string& more, const int64_t (*byClass)[jot::kStringClassCount],
                          int64_t dropped, const int64_t (&byReason)[3]);

// Runs jotpo's main routine on the program's arguments as every program's is run (tool_run.h),
// with jotpo's report: a failure becomes one diagnostic ("FILE:LINE: ..." where it concerns a
// file) and exit status 1; a failure to write standard output at the end turns a success into
// status 1 too.
int RunReporting(int argc, char** argv, int (*run)(const std::vector<std::string>& arguments));

}  // namespace jotpo
