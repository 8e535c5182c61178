// Arbitrary bytes as a text part, spliced into a binary part taken from the same input: the
// splice ends exactly as the step-by-step model does, with the same new binary part or the same
// failure message, and the new binary part survives compression unchanged.
//
// Input layout: two bytes giving the binary part's length (little-endian, cut to what is
// there), the binary part, then the text part.
#include "fuzz_support.h"
#include "script_codec.h"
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
  jot::ByteBuffer newBinary;
  jot::fuzz::Fill(binary, binaryBytes);
  jot::fuzz::Fill(textPart, textBytes);
  jot::fuzz::Outcome outcome;
  try {
    jot::SpliceTextPart(binary, textPart, textBuffer, newBinary);
    outcome = {false, std::string(jot::fuzz::Bytes(newBinary))};
  } catch (const jot::Failure& failure) {
    outcome = {true, failure.Message()};
  }
  jot::fuzz::Outcome expected = jot::fuzz::ExpectedSplice(binaryBytes, textBytes);
  jot::fuzz::Check(outcome.failed == expected.failed,
                   "the splice fails exactly when the model does");
  jot::fuzz::Check(outcome.bytes == expected.bytes,
                   "the same new binary part, or the same failure message");
  jot::fuzz::Check(jot::fuzz::Bytes(binary) == binaryBytes, "the binary part is left unchanged");
  if (outcome.failed) {
    return 0;
  }
  jot::ByteBuffer compressed;
  jot::ByteBuffer decompressed;
  jot::CompressScript(newBinary, compressed);
  jot::DecompressScript(compressed, decompressed);
  jot::fuzz::Check(jot::fuzz::Bytes(decompressed) == outcome.bytes,
                   "the new binary part decompresses back unchanged");
  return 0;
}
