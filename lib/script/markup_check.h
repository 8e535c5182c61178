// The markup that the game reads in a text, compared between a source text and its translation:
// what the game fills in (substitutions in square brackets, named format fields) must stay, text
// tags in braces must open and close properly, and the line breaks at either end should match.
// jotpo import checks each msgid against its msgstr, jotcheck each original string against its
// edited text.
//
// - A substitution is "[" up to its matching "]" ("[player]", "[score!u]", "[items[0]]"); "[["
//   is a bracket shown as it is. The translation must hold the same substitutions, as exact
//   texts, as often as the source (in any order).
// - A text tag is "{" up to the next "}" ("{b}", "{/b}", "{color=#f00}", "{w=0.5}"); "{{" is a
//   brace shown as it is. Its name is the text up to "=" (without the "/" of a closing tag). A
//   name that stands as a closing tag in the source or in the translation is paired: in the
//   translation each such tag is closed, tags nest, and no tag is closed that is not open; a
//   fault the source has too (as often) is the source's and no error. Each fault is reported
//   once, with how often the translation adds it. A different count of tags by name than the
//   source's is a warning only.
// - A named format field is "%(name)" and its conversion ("%(count)d", "%(name)-10s"); "%%" is
//   a percent sign. The translation must hold the same fields as often as the source.
// - A translation that begins or ends with a line break where its source does not, or the
//   other way round, is a warning.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace jot {

enum class Severity { kError, kWarning };

// Which rule a finding is about, so that a caller can leave out one it reports its own way.
enum class MarkupRule {
  kSubstitution,
  kFormatField,
  kTextTag,  // the nesting of paired tags, an unclosed brace
  kTagNames,
  kLeadingLineBreak,
  kTrailingLineBreak,
};

struct MarkupFinding {
  MarkupRule rule;
  Severity severity;
  std::string message;  // what is wrong, and what the translator should do
};

// Every finding of `translation` against `source`, errors of each rule before its warnings.
// Both are taken as bytes (UTF-8 is never required); an empty result when all is well.
std::vector<MarkupFinding> CheckMarkup(std::string_view source, std::string_view translation);

bool HasMarkupError(const std::vector<MarkupFinding>& findings);

}  // namespace jot
