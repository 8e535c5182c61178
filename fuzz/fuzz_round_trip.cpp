// Arbitrary bytes as a binary part: splicing its own unedited text part back gives it unchanged,
// unless one of its texts is of a kind the text part cannot carry, which is recognised and
// skipped: a text ending in CR or LF after some other byte (the reading trims those line
// breaks), or a text holding an LF directly followed by "<" (the reading takes that "<" for the
// next record header).
#include "extract_text_part.h"
#include "fuzz_support.h"
#include "splice_text_part.h"

namespace {

bool IsLineBreak(char c) {
  return c == '\r' || c == '\n';
}

bool TextPartCannotCarry(std::string_view text) {
  bool endsInLineBreak = !text.empty() && IsLineBreak(text.back());
  bool holdsOtherByte = text.find_first_not_of("\r\n") != std::string_view::npos;
  return (endsInLineBreak && holdsOtherByte) || text.find("\n<") != std::string_view::npos;
}

bool EveryTextCarried(std::string_view binary) {
  bool carried = true;
  jot::fuzz::ScanForStrings(binary, [&](jot::fuzz::FoundString found) {
    carried = carried &&
              !TextPartCannotCarry(binary.substr(static_cast<size_t>(found.start),
                                                 static_cast<size_t>(found.end - found.start)));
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
