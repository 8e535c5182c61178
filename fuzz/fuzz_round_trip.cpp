// Arbitrary bytes as a binary part: splicing its own unedited text part back gives it unchanged,
// byte for byte, unless one of its texts holds an LF directly followed by "<", which the text
// part cannot carry (the reading takes that "<" for the next record header): such inputs are
// recognised and skipped.
#include "extract_text_part.h"
#include "fuzz_support.h"
#include "splice_text_part.h"

namespace {

bool EveryTextCarried(std::string_view binary) {
  bool carried = true;
  jot::fuzz::ScanForStrings(binary, [&](jot::fuzz::FoundString found) {
    carried = carried && binary.substr(static_cast<size_t>(found.start),
                                       static_cast<size_t>(found.end - found.start))
                                 .find("\n<") == std::string_view::npos;
  });
  return carried;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  jot::ByteBuffer binary;
  jot::ByteBuffer textPart;
  jot::fuzz::Fill(binary, bytes);
  jot::ExtractTextPart(binary, textPart);
  jot::fuzz::Check(jot::fuzz::Bytes(textPart) == jot::fuzz::ExpectedTextPart(bytes),
                   "the text part holds exactly the records of the scan");
  if (!EveryTextCarried(bytes)) {
    return 0;
  }
  jot::ByteBuffer textBuffer;
  jot::ByteBuffer newBinary;
  jot::SpliceTextPart(binary, textPart, textBuffer, newBinary);
  jot::fuzz::Check(jot::fuzz::Bytes(newBinary) == bytes,
                   "an unedited text part packs back to the same binary part");
  return 0;
}
