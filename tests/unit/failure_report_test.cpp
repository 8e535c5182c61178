/*
 * Checks how a failure becomes the text a user sees and the status a tool ends with.
 * FormatFailureReport is tested directly for its two lines, the closing full stop and the cap of
 * 1024; CleanSystemErrorText and the two file failures are tested for their wording. The remaining
 * tests send a small tool function through the whole path: arguments go in, a failure it throws
 * comes out as a report on standard error, and an exit status comes back.
 * RunCapturingStandardError builds the argument array and captures the output, while ArgumentSeen
 * carries back what the function was given.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "failure.h"
#include "file_names.h"
#include "test_support.h"
#include "tool_run.h"

namespace jot {
namespace {

using namespace std::string_literals;

// What the fixed arguments in Report must give. It is 56 characters long, and the tests of the cap
// count on that line coming first.
const std::string kFirstLine = "Exception StreamReadError in module jotpack at 00410030.";

std::string Report(std::string_view message) {
  return FormatFailureReport("StreamReadError", "jotpack", 0x00410030, message);
}

struct ReportCase {
  const char* name;
  std::string message;
  std::string secondLine;
};

class FailureReportTest : public ::testing::TestWithParam<ReportCase> {};

// Only a full stop counts as an ending, so "data error!" becomes "data error!.". An empty message
// gets no full stop, but the CR LF after the first line stays.
TEST_P(FailureReportTest, SecondLineEndsInOneFullStopUnlessEmpty) {
  EXPECT_EQ(Report(GetParam().message), kFirstLine + "\r\n" + GetParam().secondLine);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, FailureReportTest,
    ::testing::Values(ReportCase{"FullStopAdded", "Stream read error", "Stream read error."},
                      ReportCase{"FullStopKept", "Access is denied.", "Access is denied."},
                      ReportCase{"Empty", "", ""},
                      ReportCase{"OtherEndingGetsOne", "data error!", "data error!."},
                      ReportCase{"NulBytesKept",
                                 "'$\0\0\0\0\0\0\0\0' is not a valid integer value"s,
                                 "'$\0\0\0\0\0\0\0\0' is not a valid integer value."s}),
    [](const auto& info) { return std::string(info.param.name); });

// The location is padded with zeros on the left, 0xABC to 00000ABC, and a value with the top bit
// set is printed as unsigned.
TEST(FailureReport, CodeLocationIsEightUppercaseDigits) {
  EXPECT_EQ(FormatFailureReport("ConversionError", "jotsplit", 0xABC, "x"),
            "Exception ConversionError in module jotsplit at 00000ABC.\r\nx.");
  EXPECT_EQ(FormatFailureReport("Failure", "a.exe", 0xDEADBEEF, "x"),
            "Exception Failure in module a.exe at DEADBEEF.\r\nx.");
}

TEST(FailureReport, FirstTwoLinesHoldAtMost1024CharactersTogether) {
  // The first line, its CR LF and the full stop leave this much room for the message.
  const size_t room = 1024 - kFirstLine.size() - 2 - 1;
  // The room is 1024 - 56 - 2 - 1 = 965, so this report comes to exactly 1024 with its full stop.
  const std::string fits(room, 'm');
  EXPECT_EQ(Report(fits), kFirstLine + "\r\n" + fits + ".");

  // One character more makes 56 + 2 + 966 = 1024 before the full stop, so the full stop is what
  // the cap cuts off.
  const std::string longer(room + 1, 'm');
  EXPECT_EQ(Report(longer), (kFirstLine + "\r\n" + longer).substr(0, 1024));

  const std::string huge(100000, 'm');
  EXPECT_EQ(Report(huge).size(), 1024u);
}

TEST(FailureReport, CapDoesNotSplitAMultiByteCharacter) {
  std::string message;
  while (message.size() < 1100) {
    message += "é";  // two bytes each
  }
  // In UTF-8 the letter is the two bytes 0xC3 0xA9. The first line and CR LF take 58 bytes, which
  // leaves 966 for the message. With shift 0 that is 483 whole letters; with shift 1 the message
  // starts on a 0xA9, and its 966th byte is a 0xC3 without its second half, so that report has to
  // stop a byte earlier.
  for (size_t shift = 0; shift < 2; ++shift) {
    const std::string full = kFirstLine + "\r\n" + message.substr(shift) + ".";
    const std::string report = Report(message.substr(shift));
    EXPECT_GE(report.size(), 1023u);
    EXPECT_LE(report.size(), 1024u);
    EXPECT_EQ(full.compare(0, report.size(), report), 0);
    // Without the cast a signed char would hold a negative number here, which differs from 0xC3 in
    // any case, and the check could not fail.
    EXPECT_NE(static_cast<uint8_t>(report.back()), 0xC3) << "a character was cut in two";
  }
}

struct CleanCase {
  const char* name;
  std::string systemText;
  std::string cleaned;
};

class CleanSystemErrorTextTest : public ::testing::TestWithParam<CleanCase> {};

// The trailing characters go as one run, in whatever order they are mixed. This has to happen
// before the report is formatted: a text still ending in CR LF does not end in a full stop, so it
// would get one after its line break.
TEST_P(CleanSystemErrorTextTest, DropsTrailingBlanksLineBreaksAndFullStops) {
  EXPECT_EQ(CleanSystemErrorText(GetParam().systemText), GetParam().cleaned);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CleanSystemErrorTextTest,
    ::testing::Values(CleanCase{"AlreadyClean", "No such file or directory",
                                "No such file or directory"},
                      CleanCase{"WindowsStyle", "Access is denied.\r\n", "Access is denied"},
                      CleanCase{"MixedRun", "Is a directory. . \t\n", "Is a directory"},
                      CleanCase{"InnerFullStopsKept", "v1.2 failed", "v1.2 failed"},
                      CleanCase{"LeadingBlanksKept", "  text", "  text"},
                      CleanCase{"NothingLeft", " .\r\n", ""}, CleanCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The messages end without a full stop, because FormatFailureReport adds it. The first reason is
// passed in with ".\r\n" to show that it is cleaned on the way.
TEST(FileFailures, MessagesNameTheAbsolutePathAndTheCleanedReason) {
  testing::ExpectFailure<FileOpenError>(
      [] { RaiseCannotOpen("parts/script.bin", "No such file or directory.\r\n"); },
      "Cannot open file \"" + AbsolutePath("parts/script.bin") + "\". No such file or directory");
  testing::ExpectFailure<FileCreateError>(
      [] { RaiseCannotCreate("script.BIN", "Is a directory"); },
      "Cannot create file \"" + AbsolutePath("script.BIN") + "\". Is a directory");
}

// RunTool's report goes to the real standard error; the test captures it.
std::string& ArgumentSeen() {
  // The tool function is a plain function pointer, so a lambda passed for it cannot capture. It
  // leaves its result in this static string instead, which outlives the call and is shared by the
  // tests; each test sets it before its run.
  static std::string argument;
  return argument;
}

int RunCapturingStandardError(std::vector<std::string> arguments,
                              void (*toolMain)(const std::string&), std::string& standardError) {
  // The pointers lead into the strings of arguments, which this function holds by value and does
  // not change after this loop, so they stay valid through the run.
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  ::testing::internal::CaptureStderr();
  int status = RunTool(static_cast<int>(argv.size()), argv.data(), toolMain);
  standardError = ::testing::internal::GetCapturedStderr();
  return status;
}

// The module name is the last component of the first argument, jotpack from /opt/tools/jotpack.
// The third line of the report is an empty one.
TEST(RunTool, FailureEndsInTheThreeLineReportAndStatusOne) {
  std::string standardError;
  int status = RunCapturingStandardError(
      {"/opt/tools/jotpack", "script.bin"}, [](const std::string&) { RaiseStreamReadError(); },
      standardError);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(standardError,
            "Exception StreamReadError in module jotpack at 00410030.\r\nStream read error.\r\n"
            "\r\n");
}

TEST(RunTool, ReportKeepsTheBytesAfterANulInTheMessage) {
  std::string standardError;
  int status = RunCapturingStandardError(
      {"jotpack"},
      [](const std::string&) {
        // The literal is split after \0 because an octal escape takes up to three digits: written
        // in one piece, \0 would swallow the two zeros after it. The s suffix applies to the
        // joined literal and keeps what follows the NUL.
        throw ConversionError(
            "'$\0"
            "0000005' is not a valid integer value"s);
      },
      standardError);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(standardError,
            "Exception ConversionError in module jotpack at 00410060.\r\n'$\0"
            "0000005' is not a valid integer value.\r\n\r\n"s);
}

// std::bad_alloc carries no failure name or location of its own, so the runner has to report it
// under OutOfMemoryError.
TEST(RunTool, ExhaustedMemoryIsReportedAsOutOfMemory) {
  std::string standardError;
  int status = RunCapturingStandardError(
      {"bin/jotsplit"}, [](const std::string&) { throw std::bad_alloc(); }, standardError);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(standardError,
            "Exception OutOfMemoryError in module jotsplit at 00410050.\r\nOut of memory.\r\n\r\n");
}

TEST(RunTool, SuccessGivesStatusZeroAndTheFirstArgumentOnly) {
  const std::pair<std::vector<std::string>, std::string> table[] = {
      {{"jotsplit"}, ""},
      {{"jotsplit", "a.rpyc"}, "a.rpyc"},
      {{"jotsplit", "dir/a b.rpyc", "more", "args"}, "dir/a b.rpyc"},
      {{"jotsplit", ""}, ""}};
  for (const auto& [arguments, first] : table) {
    std::string standardError;
    // Two of the cases expect an empty argument, and this marker tells a tool that was given ""
    // from one that was not called at all.
    ArgumentSeen() = "not called";
    int status = RunCapturingStandardError(
        arguments, [](const std::string& argument) { ArgumentSeen() = argument; }, standardError);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(standardError, "");
    EXPECT_EQ(ArgumentSeen(), first);
  }
}

// A tool that gives its own status: every argument reaches it, its status is the run's, and a
// failure gives the same report with the status it asks for.
TEST(RunToolWithStatus, GivesTheToolsStatusOrTheFailureStatus) {
  std::vector<std::string> arguments = {"jotcheck", "--", "", "x.txt"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  const int argc = static_cast<int>(argv.size());
  ArgumentSeen().clear();
  ::testing::internal::CaptureStderr();
  int status = RunToolWithStatus(
      argc, argv.data(),
      [](const std::vector<std::string>& given) {
        // The brackets make an empty argument visible: "--", "" and "x.txt" give [--][][x.txt].
        // The program's name is not among them.
        for (const std::string& argument : given) {
          ArgumentSeen() += "[" + argument + "]";
        }
        // Differs from the failure status 2 passed below, so the check shows which of the two came
        // back.
        return 1;
      },
      2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(ArgumentSeen(), "[--][][x.txt]");

  ::testing::internal::CaptureStderr();
  // The return type has to be written out, as a body without a return statement would give void.
  status = RunToolWithStatus(
      argc, argv.data(), [](const std::vector<std::string>&) -> int { RaiseStreamReadError(); }, 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Exception StreamReadError in module jotcheck at 00410030.\r\nStream read error.\r\n"
            "\r\n");
  EXPECT_EQ(status, 2);
}

}  // namespace
}  // namespace jot
