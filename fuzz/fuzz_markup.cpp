// Arbitrary bytes as a source text and its translation, compared for their markup: never a
// crash; a text compared with itself is faulted only for the nesting of its own tags; and the
// messages of two UTF-8 texts are UTF-8, however the items they show are cut.
#include <string_view>

#include "fuzz_support.h"
#include "markup_check.h"
#include "utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view source;
  std::string_view translation;
  if (!jot::fuzz::SplitBinaryAndText(data, size, source, translation)) {
    return 0;
  }
  const bool utf8 = jot::IsValidUtf8(source) && jot::IsValidUtf8(translation);
  for (const jot::MarkupFinding& finding : jot::CheckMarkup(source, translation)) {
    jot::fuzz::Check(!finding.message.empty(), "every finding says what is wrong");
    jot::fuzz::Check(!utf8 || jot::IsValidUtf8(finding.message),
                     "a message of UTF-8 texts is UTF-8");
    jot::fuzz::Check((finding.severity == jot::Severity::kError) ==
                         (finding.rule == jot::MarkupRule::kSubstitution ||
                          finding.rule == jot::MarkupRule::kFormatField ||
                          finding.rule == jot::MarkupRule::kTextTag),
                     "errors are of the rules that break the game, warnings of the others");
  }
  // An unclosed brace is faulted only where the source has none: never against itself.
  for (const jot::MarkupFinding& finding : jot::CheckMarkup(translation, translation)) {
    jot::fuzz::Check(finding.rule == jot::MarkupRule::kTextTag &&
                         finding.severity == jot::Severity::kError &&
                         finding.message.rfind("a brace { that no } closes", 0) != 0,
                     "a text compared with itself has only its own tags' nesting to fault");
  }
  return 0;
}
