// Arbitrary bytes as a compressed script: decompression either fails with a DecompressionError
// or gives a binary part, and the text part written for it is exactly the one the plain scan
// gives, whatever the bytes; jotpo lists exactly the same strings.
#include <vector>

#include "extract_text_part.h"
#include "fuzz_support.h"
#include "script_codec.h"
#include "string_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  jot::ByteBuffer compressed;
  jot::fuzz::Fill(compressed, {reinterpret_cast<const char*>(data), size});
  jot::ByteBuffer binary;
  try {
    jot::DecompressScript(compressed, binary);
  } catch (const jot::DecompressionError&) {
    return 0;
  }
  jot::fuzz::Check(binary.Cursor() == 0, "the binary part's cursor starts at 0");
  jot::ByteBuffer textPart;
  jot::ExtractTextPart(binary, textPart);
  jot::fuzz::Check(
      jot::fuzz::Bytes(textPart) == jot::fuzz::ExpectedTextPart(jot::fuzz::Bytes(binary)),
      "the text part holds exactly the records of the scan");
  std::vector<jot::fuzz::FoundString> expected;
  jot::fuzz::ScanForStrings(jot::fuzz::Bytes(binary),
                            [&](jot::fuzz::FoundString found) { expected.push_back(found); });
  const std::vector<jot::StringOccurrence> listed = jot::ListStringOccurrences(binary);
  bool same = listed.size() == expected.size();
  for (size_t i = 0; same && i < listed.size(); ++i) {
    same = listed[i].start == expected[i].start && listed[i].end == expected[i].end;
  }
  jot::fuzz::Check(same, "jotpo lists exactly the strings of the scan");
  return 0;
}
