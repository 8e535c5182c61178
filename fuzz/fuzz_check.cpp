// Arbitrary bytes as a text part, checked against a binary part taken from the same input: the
// check never crashes and changes neither part, its findings stand on lines of the text part in
// order, and its verdict agrees with the real splice: without an error the splice succeeds (and
// changes nothing when no text was edited), and a splice that fails was found to have an error.
// With a binary part that reads as a pickle, a splice without an error gives a binary part that
// still reads as one, with as many strings and frames: no edit touched other data, a frame's
// length or the UTF-8 of a string.
//
// Input layout: two bytes giving the binary part's length (little-endian, cut to what is
// there), the binary part, then the text part.
#include <algorithm>

#include "check_text_part.h"
#include "failure.h"
#include "fuzz_support.h"
#include "pickle_reader.h"
#include "splice_text_part.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view binaryBytes;
  std::string_view textBytes;
  if (!jot::fuzz::SplitBinaryAndText(data, size, binaryBytes, textBytes)) {
    return 0;
  }

  jot::ByteBuffer binary;
  jot::ByteBuffer textPart;
  jot::ByteBuffer textBuffer;
  jot::fuzz::Fill(binary, binaryBytes);
  jot::fuzz::Fill(textPart, textBytes);
  const jot::CheckResult result = jot::CheckTextPart(binary, textPart, textBuffer);
  jot::fuzz::Check(jot::fuzz::Bytes(binary) == binaryBytes, "the binary part is unchanged");
  jot::fuzz::Check(jot::fuzz::Bytes(textPart) == textBytes, "the text part is unchanged");

  const int32_t lastLine =
      static_cast<int32_t>(std::count(textBytes.begin(), textBytes.end(), '\n')) + 1;
  int32_t errors = 0;
  int32_t previousLine = 1;
  for (const jot::Finding& finding : result.findings) {
    jot::fuzz::Check(finding.line >= previousLine && finding.line <= lastLine,
                     "findings stand on lines of the text part, in order");
    jot::fuzz::Check(!finding.message.empty(), "every finding says what is wrong");
    previousLine = finding.line;
    errors += finding.severity == jot::Severity::kError ? 1 : 0;
  }
  jot::fuzz::Check(result.errors == errors &&
                       result.warnings == static_cast<int32_t>(result.findings.size()) - errors,
                   "the summary counts the findings");
  jot::fuzz::Check(result.edited <= result.records, "no more edited records than records");

  jot::ByteBuffer newBinary;
  bool spliced = true;
  try {
    jot::SpliceTextPart(binary, textPart, textBuffer, newBinary);
  } catch (const jot::Failure&) {
    spliced = false;
  }
  jot::fuzz::Check(spliced || result.errors > 0, "a splice that fails was found to have an error");
  jot::fuzz::Check(result.readAsPickle == jot::ReadPickleStrings(binary.Data(), binary.Size()).ok,
                   "the check reads the binary part as the pickle reader does");
  if (spliced && result.errors == 0 && result.readAsPickle) {
    const jot::PickleReading before = jot::ReadPickleStrings(binary.Data(), binary.Size());
    const jot::PickleReading after = jot::ReadPickleStrings(newBinary.Data(), newBinary.Size());
    jot::fuzz::Check(after.ok && after.strings.size() == before.strings.size() &&
                         after.frames.size() == before.frames.size(),
                     "without an error, the spliced binary part still reads as the same pickle");
  }
  if (result.errors == 0 && result.edited == 0) {
    jot::fuzz::Check(spliced && jot::fuzz::Bytes(newBinary) == binaryBytes,
                     "without an error or an edit the splice gives the binary part back");
  }
  return 0;
}
