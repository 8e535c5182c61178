/*
 * Words jotpo's counts, excerpts and failures and writes them to standard output or standard
 * error. Message text is built with LF line ends, and WriteOut and ShowMessages turn these into
 * the system's own just before writing. AddLeftOut gathers an export's left-out strings in a
 * LeftOutCounts that the caller keeps from one string to the next, and ExportSummary puts the
 * totals into words. RunReporting wraps the whole run, so that a failure ends as one diagnostic
 * made by DiagnosticOf and written by Diagnose.
 */
#include "report.h"

#include <cstdio>

#include "input_error.h"
#include "options.h"
#include "platform.h"
#include "po_file.h"
#include "script_slots.h"
#include "tool_run.h"
#include "utf8.h"

namespace jotpo {

namespace {

// Text with LF line ends, with the system's line end.
std::string NativeLines(const std::string& text) {
  const std::string lineEnd = jot::platform::NativeLineEnd();
  // Where the system's line end is LF already, the text needs no conversion.
  if (lineEnd == "\n") {
    return text;
  }
  std::string converted;
  for (char c : text) {
    if (c == '\n') {
      converted += lineEnd;
    } else {
      converted += c;
    }
  }
  return converted;
}

}  // namespace

void WriteOut(const std::string& text) {
  const std::string lines = NativeLines(text);
  // The length is passed along, so a NUL byte in the text does not end the output early.
  std::fwrite(lines.data(), 1, lines.size(), stdout);
}

void Diagnose(const std::string& text) {
  // What is still buffered for standard output goes out first, so that on a shared terminal the
  // diagnostic follows the output that came before it.
  std::fflush(stdout);
  jot::platform::WriteStandardError("jotpo: " + text + jot::platform::NativeLineEnd());
}

std::string Located(const std::string& file, int line, const std::string& text) {
  return line > 0 ? file + ":" + std::to_string(line) + ": " + text : file + ": " + text;
}

void ShowMessages(const std::string& output, const std::string& messages) {
  if (output == kStandardStream) {
    std::fflush(stdout);
    jot::platform::WriteStandardError(NativeLines(messages));
  } else {
    WriteOut(messages);
  }
}

std::string Counted(int64_t count, const char* singular, const char* plural) {
  // Only exactly 1 takes the singular, so a count of zero reads "0 strings".
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

std::string Excerpt(std::string_view id) {
  constexpr size_t kExcerptBytes = 60;  // with the file's name and line, one line of a terminal
  // The cut is made before quoting, so the escapes can make the quoted text longer than 60 bytes.
  // An ASCII msgid of 61 bytes shows its first 60, then "..." after the closing quote.
  const std::string_view shown = jot::CutAtCharacter(id, kExcerptBytes);
  return "msgid " + jot::QuotePoString(shown) + (id.size() > shown.size() ? "..." : "");
}

namespace {

const char* ReasonText(jot::LeftOutReason reason) {
  switch (reason) {
    case jot::LeftOutReason::kEmpty:
      return "empty";
    case jot::LeftOutReason::kInvalidUtf8:
      return "not valid UTF-8";
    case jot::LeftOutReason::kNul:
      return "holds a NUL byte";
  }
  return "";
}

// The strings left out by class and by --drop, for the summary: "3 keys, 12 names, ..., ".
std::string ClassCounts(const int64_t (&byClass)[jot::kStringClassCount], int64_t dropped) {
  // Code and blank are said of one string as of many.
  static const char* const kCounted[jot::kStringClassCount][2] = {
      {"", ""},          {"key", "keys"},  {"name", "names"}, {"identifier", "identifiers"},
      {"path", "paths"}, {"code", "code"}, {"blank", "blank"}};
  std::string counts;
  // Starts at 1 because class 0 has no wording. The rows of kCounted must follow the numbering of
  // the classes. Classes with a zero count are written too, and each piece ends in ", " because
  // ExportSummary goes on with the reasons.
  for (int c = 1; c < jot::kStringClassCount; ++c) {
    counts += Counted(byClass[c], kCounted[c][0], kCounted[c][1]) + ", ";
  }
  return counts + std::to_string(dropped) + " dropped, ";
}

// What the run's end says of a failure: the file and line it concerns, where it names one.
std::string DiagnosticOf(const jot::Failure& failure) {
  // The casts below are unchecked: each kind must belong to the failure type it is cast to.
  switch (failure.KindId()) {
    case jot::FailureKind::kPoFile: {
      const auto& error = static_cast<const jot::PoFileError&>(failure);
      return Located(error.File(), error.Line(), error.Reason());
    }
    case jot::FailureKind::kInput: {
      const auto& error = static_cast<const jot::InputError&>(failure);
      return Located(error.File(), error.Line(), error.Message());
    }
    case jot::FailureKind::kStreamWrite: {
      const auto& error = static_cast<const jot::StreamWriteError&>(failure);
      // Without a file name there is nothing to put before the colon, so the failure's own message
      // stands alone.
      return error.File().empty() ? error.Message()
                                  : error.File() + ": cannot write: " + error.Reason();
    }
    default:
      return failure.Message();
  }
}

}  // namespace

void AddLeftOut(const std::string& scriptName, const jot::LeftOutString& left, bool verbose,
                LeftOutCounts& counts) {
  // The reason's number is the index, and ExportSummary reads the same three places as empty, not
  // UTF-8 and NUL, in that order. The count is kept whether or not the line is listed.
  ++counts.byReason[static_cast<int>(left.reason)];
  if (verbose) {
    // The reference name is made anew only when the script or the slot changes; an empty one means
    // that none has been made yet.
    if (counts.lastReference.empty() || counts.lastScript != scriptName ||
        counts.lastSlot != left.slot) {
      counts.lastScript = scriptName;
      counts.lastSlot = left.slot;
      // Slot 0 stands for a script that is no container. For slot 2 of "a.rpyc" the name handed on
      // is "a.rpyc:2".
      counts.lastReference = jot::ReferenceName(
          left.slot == 0 ? scriptName : jot::SlotReferenceName(scriptName, left.slot));
    }
    counts.lines += counts.lastReference;
    counts.lines += ':';
    counts.lines += std::to_string(left.start);
    counts.lines += ": left out: ";
    counts.lines += ReasonText(left.reason);
    counts.lines += '\n';
  }
}

std::string ExportSummary(const std::string& output, int64_t listed, int64_t entries,
                          const std::string& more, const int64_t (*byClass)[jot::kStringClassCount],
                          int64_t dropped, const int64_t (&byReason)[3]) {
  return (output == kStandardStream ? std::string("standard output") : output) + ": " +
         Counted(listed, "string", "strings") + " in " + Counted(entries, "entry", "entries") +
         more + "; left out: " + (byClass != nullptr ? ClassCounts(*byClass, dropped) : "") +
         std::to_string(byReason[0]) + " empty, " + std::to_string(byReason[1]) +
         " not valid UTF-8, " + std::to_string(byReason[2]) + " holding a NUL byte\n";
}

int RunReporting(int argc, char** argv, int (*run)(const std::vector<std::string>& arguments)) {
  const auto flushed = [run](const std::vector<std::string>& arguments) {
    const int status = run(arguments);
    // Output that cannot be written in the end fails the run.
    return std::fflush(stdout) != 0 && status == kSuccess ? kFailure : status;
  };
  return jot::RunProgram(
      argc, argv, flushed,
      [](const char*, const jot::Failure& failure) { Diagnose(DiagnosticOf(failure)); }, kFailure);
}

}  // namespace jotpo
