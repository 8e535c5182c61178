// Failure kinds of the four programs and the text of the top-level failure report.
//
// Failures are raised, never returned, and most travel up to the top unhandled, where RunProgram
// (tool_run.h) ends the run: jotsplit, jotpack and jotcheck with the three-line report, jotpo
// with a "FILE:LINE: ..." diagnostic. The few routines that catch one on the way do
// it because they know more than the top does: jotcheck reports a record header it cannot read
// and checks on; jotpo turns a failure into an InputError that names the script or the line it
// concerns, keeps a container's slot that does not decompress (but slot 1) as it is, skips an
// unreadable script of a folder under --keep-going, reads a PO file again whole when a piece read
// on a thread is refused (so that the message is the whole file's), and says how far a folder
// import got before it passes the failure on. The ordered pool carries a failure from the thread
// that raised it to the caller's; the other catches only tidy up (the progress line, the output
// directory) and pass it on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jot {

// Every kind of failure, so that the routines that treat kinds apart (a folder run skips a
// script that cannot be read, jotpo's top level names the file a refusal concerns) ask the kind
// rather than the type, and so that the names and locations the reports print stand in one
// table.
enum class FailureKind : uint8_t {
  kFileOpen,
  kFileCreate,
  kStreamRead,
  kInputChanged,  // reported as the read error it is
  kStreamWrite,
  kOutOfMemory,
  kConversion,
  kDecompression,
  kTruncatedScript,
  kCompression,
  kPoFile,
  kInput,
  kUnexpected,  // an exception of the library or the language, not raised as a failure
};

// The identifier a report prints for the kind, and its code location: a stable number per kind,
// so that reports are reproducible.
struct FailureKindReport {
  const char* name;
  uint32_t location;
};

constexpr FailureKindReport ReportOf(FailureKind kind) {
  constexpr FailureKindReport kReports[] = {
      {"FileOpenError", 0x00410010},
      {"FileCreateError", 0x00410020},
      {"StreamReadError", 0x00410030},
      {"StreamReadError", 0x00410030},
      {"StreamWriteError", 0x00410040},
      {"OutOfMemoryError", 0x00410050},
      {"ConversionError", 0x00410060},
      {"DecompressionError", 0x00420010},
      {"TruncatedScriptError", 0x00420030},
      {"CompressionError", 0x00420020},
      {"PoFileError", 0x00430010},
      {"InputError", 0x00440010},
      {"Failure", 0x004100F0},
  };
  return kReports[static_cast<size_t>(kind)];
}

// The base of every failure kind: the kind, and the message.
class Failure : public std::runtime_error {
 public:
  Failure(FailureKind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind), message_(message) {}
  FailureKind KindId() const { return kind_; }
  // The kind's identifier as the report prints it.
  const char* Kind() const { return ReportOf(kind_).name; }
  uint32_t Location() const { return ReportOf(kind_).location; }
  // The whole message: unlike what(), it keeps bytes after a NUL, such as those of an offset
  // field read from a text part saved as UTF-16.
  const std::string& Message() const { return message_; }

 private:
  FailureKind kind_;
  std::string message_;
};

#define JOT_FAILURE_KIND(Name, kind)                                      \
  class Name : public Failure {                                           \
   public:                                                                \
    explicit Name(const std::string& message) : Failure(kind, message) {} \
  }

// One class per cause.
JOT_FAILURE_KIND(FileOpenError, FailureKind::kFileOpen);
JOT_FAILURE_KIND(FileCreateError, FailureKind::kFileCreate);
JOT_FAILURE_KIND(OutOfMemoryError, FailureKind::kOutOfMemory);
JOT_FAILURE_KIND(ConversionError, FailureKind::kConversion);

#undef JOT_FAILURE_KIND

class StreamReadError : public Failure {
 public:
  explicit StreamReadError(const std::string& message)
      : Failure(FailureKind::kStreamRead, message) {}

 protected:
  StreamReadError(FailureKind kind, const std::string& message) : Failure(kind, message) {}
};

// An input file whose size or modification time changed while it was read (a game updated under
// a running import): the bytes loaded are no one state of the file. Reported as the read error
// it is; jotpo names the file.
class InputChangedError : public StreamReadError {
 public:
  explicit InputChangedError(std::string path)
      : StreamReadError(FailureKind::kInputChanged, "Stream read error"), path_(std::move(path)) {}
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// An output that could not be written completely. The message stays the shared "Stream write
// error" (jotsplit's and jotpack's report shows nothing else); where the platform knows it, the
// failure also carries the output's name and the system's reason, for programs that name them.
class StreamWriteError : public Failure {
 public:
  explicit StreamWriteError(const std::string& message, std::string file = std::string(),
                            std::string reason = std::string())
      : Failure(FailureKind::kStreamWrite, message),
        file_(std::move(file)),
        reason_(std::move(reason)) {}
  const std::string& File() const { return file_; }
  const std::string& Reason() const { return reason_; }

 private:
  std::string file_;
  std::string reason_;
};

// The shared messages.
inline constexpr std::string_view kStreamReadErrorMessage = "Stream read error";
inline constexpr std::string_view kStreamWriteErrorMessage = "Stream write error";
inline constexpr std::string_view kBufferGrowthErrorMessage =
    "Out of memory while expanding memory stream";
inline constexpr std::string_view kOutOfMemoryMessage = "Out of memory";

[[noreturn]] void RaiseStreamReadError();
[[noreturn]] void RaiseStreamWriteError();
// The same failure, naming the output as given and the system's text (cleaned as below).
[[noreturn]] void RaiseStreamWriteError(const std::string& file, const std::string& systemText);
[[noreturn]] void RaiseBufferGrowthError();
// Removes trailing blanks, line breaks and full stops from an operating system's error text.
std::string CleanSystemErrorText(std::string text);

// The two lines of the report before the empty line, joined by CR LF and cut to 1,024
// characters, without the final line ends.
std::string FormatFailureReport(std::string_view kind, std::string_view programName,
                                uint32_t location, std::string_view message);

}  // namespace jot
