#include "markup_check.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <tuple>

#include "utf8.h"

namespace jot {

namespace {

// How much of a substitution, tag or field a message shows.
constexpr size_t kShownBytes = 40;

std::string Shown(std::string_view text) {
  if (text.size() <= kShownBytes) {
    return std::string(text);
  }
  // The shown text stays whole characters.
  return std::string(CutAtCharacter(text, kShownBytes)) + "...";
}

std::string Times(int64_t count) {
  return count == 1 ? "once" : count == 2 ? "twice" : std::to_string(count) + " times";
}

struct Tag {
  std::string_view text;  // "{color=#f00}", "{/b}"
  std::string_view name;  // "color", "b"
  bool closing;
};

// The markup of one text, as views into it.
struct Markup {
  std::vector<std::string_view> substitutions;
  bool unclosedBracket = false;
  std::vector<Tag> tags;
  bool unclosedBrace = false;
  std::vector<std::string_view> formatFields;
};

void FindSubstitutions(std::string_view text, Markup& markup) {
  size_t at = 0;
  while ((at = text.find('[', at)) != std::string_view::npos) {
    if (at + 1 < text.size() && text[at + 1] == '[') {
      at += 2;
      continue;
    }
    // A substitution may index with brackets of its own: "[items[0]]".
    int depth = 0;
    size_t end = at;
    for (; end < text.size(); ++end) {
      if (text[end] == '[') {
        ++depth;
      } else if (text[end] == ']' && --depth == 0) {
        break;
      }
    }
    if (end == text.size()) {
      markup.unclosedBracket = true;
      return;
    }
    markup.substitutions.push_back(text.substr(at, end + 1 - at));
    at = end + 1;
  }
}

void FindTags(std::string_view text, Markup& markup) {
  size_t at = 0;
  while ((at = text.find('{', at)) != std::string_view::npos) {
    if (at + 1 < text.size() && text[at + 1] == '{') {
      at += 2;
      continue;
    }
    const size_t end = text.find('}', at + 1);
    if (end == std::string_view::npos) {
      markup.unclosedBrace = true;
      return;
    }
    std::string_view inside = text.substr(at + 1, end - at - 1);
    const bool closing = !inside.empty() && inside.front() == '/';
    if (closing) {
      inside.remove_prefix(1);
    }
    markup.tags.push_back(
        {text.substr(at, end + 1 - at), inside.substr(0, inside.find('=')), closing});
    at = end + 1;
  }
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// "%(name)" and what Python's formatting takes after it: flags, a width, a precision, a length
// modifier and the conversion. A field that is cut short stands as far as it goes, so that it
// differs from a whole one.
void FindFormatFields(std::string_view text, Markup& markup) {
  constexpr std::string_view kFlags = "#0- +";
  constexpr std::string_view kConversions = "diouxXeEfFgGcrsa";
  size_t at = 0;
  while ((at = text.find('%', at)) != std::string_view::npos) {
    if (at + 1 < text.size() && text[at + 1] == '%') {
      at += 2;
      continue;
    }
    if (at + 1 >= text.size() || text[at + 1] != '(') {
      ++at;
      continue;
    }
    // Python counts the parentheses inside the name.
    int depth = 0;
    size_t end = at + 1;
    for (; end < text.size(); ++end) {
      if (text[end] == '(') {
        ++depth;
      } else if (text[end] == ')' && --depth == 0) {
        break;
      }
    }
    if (end == text.size()) {
      markup.formatFields.push_back(text.substr(at));
      return;
    }
    ++end;
    auto skip = [&](auto accepts) {
      while (end < text.size() && accepts(text[end])) {
        ++end;
      }
    };
    skip([&](char c) { return kFlags.find(c) != std::string_view::npos; });
    skip([](char c) { return IsDigit(c) || c == '*'; });
    if (end < text.size() && text[end] == '.') {
      ++end;
      skip([](char c) { return IsDigit(c) || c == '*'; });
    }
    if (end < text.size() && (text[end] == 'h' || text[end] == 'l' || text[end] == 'L')) {
      ++end;
    }
    if (end < text.size() && kConversions.find(text[end]) != std::string_view::npos) {
      ++end;
    }
    markup.formatFields.push_back(text.substr(at, end - at));
    at = end;
  }
}

Markup FindMarkup(std::string_view text) {
  Markup markup;
  if (text.find('[') != std::string_view::npos) {
    FindSubstitutions(text, markup);
  }
  if (text.find('{') != std::string_view::npos) {
    FindTags(text, markup);
  }
  if (text.find('%') != std::string_view::npos) {
    FindFormatFields(text, markup);
  }
  return markup;
}

// How often each item stands in the source and in the translation, for those whose counts
// differ: the source's items in the order they first stand there, then the translation's.
struct CountDifference {
  std::string shown;
  int64_t inSource = 0;
  int64_t inTranslation = 0;
};

template <typename Key, typename Items, typename KeyOf, typename ShowOf>
std::vector<CountDifference> Differences(const Items& source, const Items& translation, KeyOf keyOf,
                                         ShowOf showOf) {
  // Most translations keep every item: sorted, the two lists are then equal, and no message is
  // made.
  auto sortedKeys = [&](const Items& items) {
    std::vector<Key> keys;
    keys.reserve(items.size());
    for (const auto& item : items) {
      keys.push_back(keyOf(item));
    }
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  if (source.size() == translation.size() && sortedKeys(source) == sortedKeys(translation)) {
    return {};
  }
  std::vector<CountDifference> counts;
  std::map<Key, size_t> indexOf;
  auto count = [&](const auto& item, bool inSource) {
    auto [found, added] = indexOf.emplace(keyOf(item), counts.size());
    if (added) {
      counts.push_back({showOf(item), 0, 0});
    }
    ++(inSource ? counts[found->second].inSource : counts[found->second].inTranslation);
  };
  for (const auto& item : source) {
    count(item, true);
  }
  for (const auto& item : translation) {
    count(item, false);
  }
  std::erase_if(counts, [](const CountDifference& d) { return d.inSource == d.inTranslation; });
  return counts;
}

void Add(std::vector<MarkupFinding>& findings, MarkupRule rule, Severity severity,
         std::string message) {
  findings.push_back({rule, severity, std::move(message)});
}

// Substitutions and format fields: what the game fills in, kept exactly or the game fails.
void CompareFilledIn(std::vector<MarkupFinding>& findings, MarkupRule rule,
                     const std::vector<std::string_view>& source,
                     const std::vector<std::string_view>& translation) {
  const bool substitution = rule == MarkupRule::kSubstitution;
  const std::string what = substitution ? "the substitution " : "the format field ";
  const std::string keep =
      substitution ? "copy it from the original exactly as it is (its place in the sentence may "
                     "change)"
                   : "copy it from the original exactly as it is, conversion letter included "
                     "(its place in the sentence may change)";
  const auto differences = Differences<std::string_view>(
      source, translation, [](std::string_view item) { return item; },
      [](std::string_view item) { return Shown(item); });
  for (const CountDifference& d : differences) {
    std::string message;
    if (d.inTranslation == 0) {
      message = what + d.shown + " is missing: the game puts a value in its place; " + keep;
    } else if (d.inSource == 0) {
      message = what + d.shown + " is not in the original: the game fills in only the " +
                (substitution ? "original's substitutions and stops with an error on another "
                                "one; use them exactly as they are, and write [[ for a square "
                                "bracket that is to be shown"
                              : "original's fields, written exactly as there, and may stop with "
                                "an error on another one; use them exactly as they are, and "
                                "write %% for a percent sign");
    } else {
      message = what + d.shown + " stands " + Times(d.inSource) + " in the original and " +
                Times(d.inTranslation) +
                " in the translation: keep it as often as the original has it";
    }
    Add(findings, rule, Severity::kError, std::move(message));
  }
}

// Sorted, without repeats, for lookups by binary search.
using NameSet = std::vector<std::string_view>;

void Seal(NameSet& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

bool Holds(const NameSet& names, std::string_view name) {
  return std::binary_search(names.begin(), names.end(), name);
}

// A nesting fault of one text: a closing tag without its opening one, a closing tag that crosses
// a tag opened after its own, or a tag never closed.
enum class FaultKind { kStrayClosing, kCrossing, kNeverClosed };

struct NestingFault {
  FaultKind kind;
  const Tag* tag;                // the closing tag, or the one never closed
  const Tag* opening = nullptr;  // a crossing: the tag it closes
  const Tag* inner = nullptr;    // and the one opened after that, still open

  // Faults are the same by their tags' texts, wherever they stand.
  auto Key() const {
    auto text = [](const Tag* t) { return t == nullptr ? std::string_view() : t->text; };
    return std::make_tuple(kind, tag->text, text(opening), text(inner));
  }
};

// The nesting faults of one text's paired tags, in the order they are found. One pass: the open
// tags stand on a stack whose closed entries are dropped once they reach its top, and each name
// keeps where its open tags stand, so that a closing tag finds its opening one at once however
// many other tags are open.
std::vector<NestingFault> FindNestingFaults(const Markup& markup, const NameSet& paired) {
  std::vector<NestingFault> faults;
  std::vector<const Tag*> open;  // null once closed
  std::map<std::string_view, std::vector<size_t>> openByName;
  for (const Tag& tag : markup.tags) {
    if (!tag.closing) {
      if (Holds(paired, tag.name)) {
        openByName[tag.name].push_back(open.size());
        open.push_back(&tag);
      }
      continue;
    }
    auto byName = openByName.find(tag.name);
    if (byName == openByName.end() || byName->second.empty()) {
      faults.push_back({FaultKind::kStrayClosing, &tag});
      continue;
    }
    const size_t opening = byName->second.back();
    byName->second.pop_back();
    if (opening != open.size() - 1) {
      faults.push_back({FaultKind::kCrossing, &tag, open[opening], open.back()});
    }
    open[opening] = nullptr;
    while (!open.empty() && open.back() == nullptr) {
      open.pop_back();
    }
  }
  for (const Tag* tag : open) {
    if (tag != nullptr) {
      faults.push_back({FaultKind::kNeverClosed, tag});
    }
  }
  return faults;
}

// The nesting of the translation's paired tags; gives the names that were found wrong. A fault
// that the source has too is the source's, not the translator's: only those the translation has
// more often than the source are errors.
NameSet CheckNesting(std::vector<MarkupFinding>& findings, const Markup& source,
                     const Markup& translation) {
  NameSet paired;
  for (const Markup* markup : {&source, &translation}) {
    for (const Tag& tag : markup->tags) {
      if (tag.closing) {
        paired.push_back(tag.name);
      }
    }
  }
  Seal(paired);
  using Key = decltype(NestingFault().Key());
  std::map<Key, int64_t> inSource;
  for (const NestingFault& fault : FindNestingFaults(source, paired)) {
    ++inSource[fault.Key()];
  }
  // The faults the translation adds, each once with how often it adds it, in the order each
  // first stands there: a flood of one fault is one finding.
  std::vector<std::pair<const NestingFault*, int64_t>> added;
  std::map<Key, size_t> addedIndex;
  const std::vector<NestingFault> faults = FindNestingFaults(translation, paired);
  for (const NestingFault& fault : faults) {
    auto kept = inSource.find(fault.Key());
    if (kept != inSource.end() && kept->second > 0) {
      --kept->second;
      continue;
    }
    auto [at, isNew] = addedIndex.emplace(fault.Key(), added.size());
    if (isNew) {
      added.emplace_back(&fault, 0);
    }
    ++added[at->second].second;
  }
  NameSet wrong;
  for (const auto& [fault, count] : added) {
    const std::string times = count == 1 ? "" : " (" + Times(count) + ")";
    const Tag& tag = *fault->tag;
    wrong.push_back(tag.name);
    switch (fault->kind) {
      case FaultKind::kStrayClosing:
        Add(findings, MarkupRule::kTextTag, Severity::kError,
            Shown(tag.text) + " closes a text tag that is not open" + times + ": add {" +
                Shown(tag.name) + "} where its effect should begin, or remove " + Shown(tag.text));
        break;
      case FaultKind::kCrossing: {
        const Tag& inner = *fault->inner;
        wrong.push_back(inner.name);
        Add(findings, MarkupRule::kTextTag, Severity::kError,
            Shown(tag.text) + " closes " + Shown(fault->opening->text) + " while " +
                Shown(inner.text) + ", opened after it, is still open" + times +
                ": text tags must nest; close " + Shown(inner.text) + " first, as in {" +
                Shown(tag.name) + "}...{" + Shown(inner.name) + "}...{/" + Shown(inner.name) +
                "}{/" + Shown(tag.name) + "}");
        break;
      }
      case FaultKind::kNeverClosed:
        Add(findings, MarkupRule::kTextTag, Severity::kError,
            Shown(tag.text) + " is never closed" + times + ": add {/" + Shown(tag.name) +
                "} where its effect should end");
        break;
    }
  }
  Seal(wrong);
  return wrong;
}

void CompareTagNames(std::vector<MarkupFinding>& findings, const Markup& source,
                     const Markup& translation, const NameSet& wrong) {
  // A name whose nesting is wrong has its error already, which says more.
  auto counted = [&](const Markup& markup) {
    std::vector<Tag> tags;
    std::copy_if(markup.tags.begin(), markup.tags.end(), std::back_inserter(tags),
                 [&](const Tag& tag) { return !Holds(wrong, tag.name); });
    return tags;
  };
  std::vector<Tag> sourceTags;
  std::vector<Tag> translationTags;
  if (!wrong.empty()) {
    sourceTags = counted(source);
    translationTags = counted(translation);
  }
  const auto differences = Differences<std::pair<bool, std::string_view>>(
      wrong.empty() ? source.tags : sourceTags, wrong.empty() ? translation.tags : translationTags,
      [](const Tag& tag) { return std::make_pair(tag.closing, tag.name); },
      [](const Tag& tag) { return Shown(tag.text); });
  if (differences.empty()) {
    return;
  }
  std::string listed;
  for (const CountDifference& d : differences) {
    listed += listed.empty() ? "" : ", ";
    if (d.inTranslation == 0) {
      listed += d.shown + " missing";
    } else if (d.inSource == 0) {
      listed += d.shown + " added";
    } else {
      listed += d.shown + " " + Times(d.inTranslation) + " instead of " + Times(d.inSource);
    }
  }
  Add(findings, MarkupRule::kTagNames, Severity::kWarning,
      "the text tags are not those of the original (" + listed +
          "): a tag changes how the text is shown (a pause, a style, a colour, a link); keep the "
          "original's tags unless you mean to change that");
}

bool IsLineBreak(char c) {
  return c == '\n' || c == '\r';
}

void CompareLineBreak(std::vector<MarkupFinding>& findings, std::string_view source,
                      std::string_view translation, bool atEnd) {
  auto breaks = [atEnd](std::string_view text) {
    return !text.empty() && IsLineBreak(atEnd ? text.back() : text.front());
  };
  const bool inSource = breaks(source);
  const bool inTranslation = breaks(translation);
  if (inSource == inTranslation) {
    return;
  }
  const std::string where = atEnd ? "ends" : "begins";
  const std::string line = atEnd ? "an empty line after it" : "an empty line before it";
  Add(findings, atEnd ? MarkupRule::kTrailingLineBreak : MarkupRule::kLeadingLineBreak,
      Severity::kWarning,
      inTranslation ? "the translation " + where +
                          " with a line break and the original does not: the game would show " +
                          line + "; remove the line break unless you mean it"
                    : "the original " + where +
                          " with a line break and the translation does not: the game lays the "
                          "text out with it; " +
                          (atEnd ? "end" : "begin") +
                          " the translation with a line break too, unless you mean to change "
                          "the layout");
}

}  // namespace

std::vector<MarkupFinding> CheckMarkup(std::string_view source, std::string_view translation) {
  std::vector<MarkupFinding> findings;
  const Markup inSource = FindMarkup(source);
  const Markup inTranslation = FindMarkup(translation);

  if (inTranslation.unclosedBracket && !inSource.unclosedBracket) {
    Add(findings, MarkupRule::kSubstitution, Severity::kError,
        "a square bracket [ that no ] closes: the game reads [ as the start of a substitution; "
        "write [[ for a square bracket that is to be shown");
  }
  CompareFilledIn(findings, MarkupRule::kSubstitution, inSource.substitutions,
                  inTranslation.substitutions);
  CompareFilledIn(findings, MarkupRule::kFormatField, inSource.formatFields,
                  inTranslation.formatFields);
  if (inTranslation.unclosedBrace && !inSource.unclosedBrace) {
    Add(findings, MarkupRule::kTextTag, Severity::kError,
        "a brace { that no } closes: the game reads { as the start of a text tag; write {{ for "
        "a brace that is to be shown");
  }
  const NameSet wrong = CheckNesting(findings, inSource, inTranslation);
  CompareTagNames(findings, inSource, inTranslation, wrong);
  CompareLineBreak(findings, source, translation, false);
  CompareLineBreak(findings, source, translation, true);
  return findings;
}

bool HasMarkupError(const std::vector<MarkupFinding>& findings) {
  return std::any_of(findings.begin(), findings.end(),
                     [](const MarkupFinding& f) { return f.severity == Severity::kError; });
}

}  // namespace jot
