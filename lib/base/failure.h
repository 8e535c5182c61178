// Failure kinds of the four programs and the text of the top-level failure report.
//
// Failures are raised, never returned, and most travel up to the top unhandled: RunTool and
// RunToolWithStatus (tool_run.h: jotsplit, jotpack, jotcheck) end the run with the three-line
// report, and
// jotpo's main with a "FILE:LINE: ..." diagnostic. The few routines that catch one on the way do
// it because they know more than the top does: jotcheck reports a record header it cannot read
// and checks on; jotpo turns a failure into an InputError that names the script or the line it
// concerns, keeps a container's slot that does not decompress (but slot 1) as it is, skips an
// unreadable script of a folder under --keep-going, reads a PO file again whole when a piece read
// on a thread is refused (so that the message is the whole file's), and says how far a folder
// import got before it passes the failure on. The ordered pool carries a failure from the thread
// that raised it to the caller's; the other catches only tidy up (the progress line, the output
// directory) and pass it on.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jot {

// The base of every failure kind: the kind's identifier, a fixed code location that the report
// shows, and the message.
class Failure : public std::runtime_error {
 public:
  Failure(const char* kind, uint32_t location, const std::string& message)
      : std::runtime_error(message), kind_(kind), location_(location), message_(message) {}
  const char* Kind() const { return kind_; }
  uint32_t Location() const { return location_; }
  // The whole message: unlike what(), it keeps bytes after a NUL, such as those of an offset
  // field read from a text part saved as UTF-16.
  const std::string& Message() const { return message_; }

 private:
  const char* kind_;
  uint32_t location_;
  std::string message_;
};

#define JOT_FAILURE_KIND(Name, location)                                             \
  class Name : public Failure {                                                      \
   public:                                                                           \
    explicit Name(const std::string& message) : Failure(#Name, location, message) {} \
  }

// One kind per cause; the location is a stable number per kind, so reports are reproducible.
JOT_FAILURE_KIND(FileOpenError, 0x00410010);
JOT_FAILURE_KIND(FileCreateError, 0x00410020);
JOT_FAILURE_KIND(StreamReadError, 0x00410030);
JOT_FAILURE_KIND(OutOfMemoryError, 0x00410050);
JOT_FAILURE_KIND(ConversionError, 0x00410060);

#undef JOT_FAILURE_KIND

// An input file whose size or modification time changed while it was read (a game updated under
// a running import): the bytes loaded are no one state of the file. Reported as the read error
// it is; jotpo names the file.
class InputChangedError : public StreamReadError {
 public:
  explicit InputChangedError(std::string path)
      : StreamReadError("Stream read error"), path_(std::move(path)) {}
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
      : Failure("StreamWriteError", 0x00410040, message),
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
