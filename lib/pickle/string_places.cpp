#include "string_places.h"

#include <algorithm>
#include <iterator>

namespace jot {

namespace {

constexpr size_t kExamples = 3;

int64_t NonBlank(const PlaceStats& stats) {
  return stats.strings - stats.byLook[static_cast<int>(StringClass::kBlank)];
}

int64_t Look(const PlaceStats& stats, StringClass stringClass) {
  return stats.byLook[static_cast<int>(stringClass)];
}

// A text of one capitalised word of letters, digits and "_".
bool IsOneWord(std::string_view text) {
  if (text.empty() || text.size() > 40 || text.front() < 'A' || text.front() > 'Z') {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

constexpr size_t kWordsPerPlace = 4096;

void AddFirstText(std::vector<size_t>& firstTexts, size_t hash) {
  if (firstTexts.size() < static_cast<size_t>(kStringsToDecideAPlace) &&
      std::find(firstTexts.begin(), firstTexts.end(), hash) == firstTexts.end()) {
    firstTexts.push_back(hash);
  }
}

std::string Of(int64_t part, int64_t whole, const char* what) {
  return std::to_string(part) + " of " + std::to_string(whole) + " non-blank strings " + what;
}

// "#c8ffc8", "#fff8", a number with or without a sign, a point or an exponent.
bool IsColourOrNumber(std::string_view text) {
  auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  if (text.size() >= 4 && text.size() <= 9 && text.front() == '#' &&
      std::all_of(text.begin() + 1, text.end(), hex)) {
    return true;
  }
  size_t at = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
  bool digit = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != '.' && c != '_' && c != 'e' && c != 'E') {
      return false;
    }
  }
  return digit;
}

void AddText(PlaceStats& stats, std::string_view view, StringClass look, bool details) {
  ++stats.strings;
  ++stats.byLook[static_cast<int>(look)];
  if (look != StringClass::kBlank &&
      stats.firstTexts.size() < static_cast<size_t>(kStringsToDecideAPlace)) {
    AddFirstText(stats.firstTexts, std::hash<std::string_view>{}(view));
  }
  if (look == StringClass::kText && stats.words.size() < kWordsPerPlace && IsOneWord(view)) {
    stats.words.emplace(view);
  }
  if (details) {
    std::string text(view);
    if (stats.examples.size() < kExamples && look != StringClass::kBlank &&
        !stats.texts.contains(text)) {
      stats.examples.push_back(text);
    }
    stats.texts.insert(std::move(text));
  }
}

}  // namespace

std::string LiteralPlaceName(std::string_view codePlace, const CodeLiteral& literal) {
  std::string name(codePlace);
  name += " \xE2\x80\xBA ";
  if (literal.callee.empty()) {
    name += "\xC2\xB7";
    return name;
  }
  name += literal.callee;
  name += '(';
  if (!literal.keyword.empty()) {
    name += literal.keyword;
    name += '=';
  } else {
    for (int i = 0; i < literal.argument; ++i) {
      name += "_, ";
    }
  }
  name += "\xC2\xB7)";
  return name;
}

bool MayHoldLiterals(std::string_view text) {
  return text.find_first_of("\"'") != std::string_view::npos;
}

bool LiteralIsText(const CodeLiteral& literal, const PlaceVerdict* verdict) {
  const StringClass look = ClassifyStringText(literal.value);
  if (look == StringClass::kBlank || look == StringClass::kPath ||
      IsColourOrNumber(literal.value)) {
    return false;
  }
  if (literal.marked) {
    return true;
  }
  // A literal that is no argument of a call has no role to tell by: a statement's word, a
  // scripted test's input, an item of a list of keys.
  if (literal.callee.empty()) {
    return false;
  }
  if (verdict != nullptr && verdict->byPlace) {
    return verdict->placeClass == StringClass::kText;
  }
  // By its own look, a text of a letter at least: a lone quote mark is a setting.
  return look == StringClass::kText &&
         std::any_of(literal.value.begin(), literal.value.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  static_cast<unsigned char>(c) >= 0x80;
         });
}

void PlaceTable::Add(const PickleReading& reading, const uint8_t* data, bool details) {
  if (!reading.ok) {
    return;
  }
  std::vector<PlaceStats*> byIndex(reading.placeNames.size(), nullptr);
  for (size_t p = 0; p < reading.placeNames.size(); ++p) {
    PlaceStats& stats = places[reading.placeNames[p]];
    stats.kind = reading.placeKinds[p];
    byIndex[p] = &stats;
  }
  for (const PickleString& string : reading.strings) {
    const std::string_view view(reinterpret_cast<const char*>(data) + string.start,
                                static_cast<size_t>(string.end - string.start));
    for (int32_t place : string.places) {
      AddText(*byIndex[static_cast<size_t>(place)], view, string.lookClass, details);
    }
    // The literals of every string that may be code, under each of its places: the places of
    // code decide later which of them are read as code.
    if (string.places.empty() || string.lookClass == StringClass::kBlank ||
        !MayHoldLiterals(view)) {
      continue;
    }
    const CodeScan scan = FindCodeLiterals(view);
    for (const CodeLiteral& literal : scan.literals) {
      if (!literal.decoded || !literal.Rewritable()) {
        continue;
      }
      const StringClass look = ClassifyStringText(literal.value);
      for (int32_t place : string.places) {
        const std::string& codePlace = reading.placeNames[static_cast<size_t>(place)];
        PlaceStats& stats = places[LiteralPlaceName(codePlace, literal)];
        if (stats.codePlace.empty()) {
          stats.codePlace = codePlace;
        }
        AddText(stats, literal.value, look, details);
      }
    }
  }
}

void PlaceTable::Merge(PlaceTable&& other) {
  for (auto& [name, stats] : other.places) {
    auto [found, added] = places.try_emplace(name);
    if (added) {
      found->second = std::move(stats);
      continue;
    }
    PlaceStats& into = found->second;
    if (into.codePlace.empty()) {
      into.codePlace = std::move(stats.codePlace);
    }
    into.strings += stats.strings;
    for (int c = 0; c < kStringClassCount; ++c) {
      into.byLook[c] += stats.byLook[c];
    }
    for (std::string& example : stats.examples) {
      if (into.examples.size() < kExamples && !into.texts.contains(example)) {
        into.examples.push_back(example);
      }
    }
    into.texts.merge(stats.texts);
    for (size_t hash : stats.firstTexts) {
      AddFirstText(into.firstTexts, hash);
    }
    if (into.words.size() < kWordsPerPlace) {
      into.words.merge(stats.words);
    }
  }
}

// A place of keys or names holds none of the player's text. Elsewhere, with enough strings:
// a quarter or more reading as code or paths make it code (or paths), as no dialogue holds
// that many; else half or more reading as text make it text, as short lines, markup and names
// of a dialogue place read as identifiers at most some of the time; else it holds identifiers.
PlaceVerdict DecidePlace(const PlaceStats& stats) {
  if (stats.kind == PlaceKind::kKey) {
    return {true, StringClass::kDictionaryKey};
  }
  if (stats.kind == PlaceKind::kName) {
    return {true, StringClass::kName};
  }
  const int64_t strings = NonBlank(stats);
  if (static_cast<int64_t>(stats.firstTexts.size()) < kStringsToDecideAPlace) {
    return {false, StringClass::kText};
  }
  const int64_t code = Look(stats, StringClass::kCode);
  const int64_t paths = Look(stats, StringClass::kPath);
  if ((code + paths) * 4 >= strings) {
    return {true, code >= paths ? StringClass::kCode : StringClass::kPath};
  }
  if (Look(stats, StringClass::kText) * 2 >= strings) {
    return {true, StringClass::kText};
  }
  return {true, StringClass::kIdentifier};
}

std::string VerdictReason(const PlaceStats& stats, const PlaceVerdict& verdict) {
  if (stats.kind == PlaceKind::kKey) {
    return "keys of a dictionary";
  }
  if (stats.kind == PlaceKind::kName) {
    return "names by the structure";
  }
  const int64_t strings = NonBlank(stats);
  if (!verdict.byPlace) {
    const size_t distinct = stats.firstTexts.size();
    return "only " + std::to_string(distinct) +
           (distinct == 1 ? " distinct non-blank text" : " distinct non-blank texts") +
           ", fewer than " + std::to_string(kStringsToDecideAPlace) + " to tell";
  }
  if (verdict.byWordsElsewhere) {
    return "only " + std::to_string(stats.firstTexts.size()) +
           " distinct non-blank texts, most of them names that stand in places of identifiers";
  }
  switch (verdict.placeClass) {
    case StringClass::kCode:
    case StringClass::kPath:
      return Of(Look(stats, StringClass::kCode) + Look(stats, StringClass::kPath), strings,
                "read as code or paths");
    case StringClass::kText:
      return Of(Look(stats, StringClass::kText), strings, "read as text");
    default:
      return Of(strings - Look(stats, StringClass::kText), strings, "read as other than text");
  }
}

PlaceClasses PlaceClasses::Decide(const PlaceTable& table) {
  PlaceClasses classes;
  classes.verdicts.reserve(table.places.size());
  // The one-word texts of the places of identifiers, keys and names.
  std::unordered_set<std::string_view> identifierWords;
  for (const auto& [name, stats] : table.places) {
    const PlaceVerdict verdict = DecidePlace(stats);
    classes.verdicts.emplace(name, verdict);
    if (verdict.byPlace && verdict.placeClass != StringClass::kText &&
        verdict.placeClass != StringClass::kCode && verdict.placeClass != StringClass::kPath) {
      identifierWords.insert(stats.words.begin(), stats.words.end());
    }
  }
  // A place too small to tell, more than half of whose texts are such words, holds names the
  // script looks up: a label where a jump or a call names it.
  for (const auto& [name, stats] : table.places) {
    PlaceVerdict& verdict = classes.verdicts[name];
    if (verdict.byPlace || stats.kind != PlaceKind::kValue || stats.firstTexts.empty()) {
      continue;
    }
    const auto named = static_cast<size_t>(
        std::count_if(stats.words.begin(), stats.words.end(),
                      [&](const std::string& word) { return identifierWords.contains(word); }));
    if (named * 2 > stats.firstTexts.size()) {
      verdict = {true, StringClass::kIdentifier, true};
    }
  }
  return classes;
}

std::vector<PlaceVerdict> PlaceClasses::ForReading(const PickleReading& reading) const {
  std::vector<PlaceVerdict> byIndex(reading.placeNames.size());
  for (size_t p = 0; p < reading.placeNames.size(); ++p) {
    auto found = verdicts.find(reading.placeNames[p]);
    if (found != verdicts.end()) {
      byIndex[p] = found->second;
    }
  }
  return byIndex;
}

StringClass SelectionClass(const PickleString& string, const PickleReading& reading,
                           std::span<const PlaceVerdict> verdicts, int32_t* decidingPlace) {
  if (decidingPlace != nullptr) {
    *decidingPlace = -1;
  }
  if (string.lookClass == StringClass::kBlank) {
    return StringClass::kBlank;
  }
  for (int32_t place : string.places) {
    const PlaceVerdict& verdict = verdicts[static_cast<size_t>(place)];
    StringClass stringClass = string.lookClass;
    if (verdict.byPlace) {
      stringClass = verdict.placeClass;
    } else if (reading.placeKinds[static_cast<size_t>(place)] != PlaceKind::kValue) {
      stringClass = reading.placeKinds[static_cast<size_t>(place)] == PlaceKind::kKey
                        ? StringClass::kDictionaryKey
                        : StringClass::kName;
    }
    if (stringClass != StringClass::kText) {
      if (decidingPlace != nullptr) {
        *decidingPlace = place;
      }
      return stringClass;
    }
  }
  return string.places.empty() ? string.stringClass : StringClass::kText;
}

}  // namespace jot
