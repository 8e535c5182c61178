/*
 * Classes the strings of pickles by the places they stand in, not by their look alone. Counts and
 * samples gather per place name, first from single readings and then by joining tables. Deciding
 * reads the table as it stands, so all adding and merging has to come before it. The verdicts are
 * then laid out by a reading's own place indices, the form in which the choice of a single
 * string's class takes them. The reason given for a verdict is worked out again from the same
 * counts, so its branches must follow those of the decision.
 */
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
  // The ranges are plain ASCII, so a word with an accented letter fails. 40 bytes still pass, 41
  // do not.
  if (text.empty() || text.size() > 40 || text.front() < 'A' || text.front() > 'Z') {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

constexpr size_t kWordsPerPlace = 4096;

// Keeps distinct hashes only until there are enough to decide a place. The list's size therefore
// answers "enough or not" and is no full count of the distinct texts, and the linear search stays
// short.
void AddFirstText(std::vector<size_t>& firstTexts, size_t hash) {
  if (firstTexts.size() < static_cast<size_t>(kStringsToDecideAPlace) &&
      std::find(firstTexts.begin(), firstTexts.end(), hash) == firstTexts.end()) {
    firstTexts.push_back(hash);
  }
}

std::string Of(int64_t part, int64_t whole, const char* what) {
  return std::to_string(part) + " of " + std::to_string(whole) + " non-blank strings " + what;
}

}  // namespace

void PlaceTable::Add(const PickleReading& reading, const uint8_t* data, bool details) {
  if (!reading.ok) {
    return;
  }
  std::vector<PlaceStats*> byIndex(reading.placeNames.size(), nullptr);
  for (size_t p = 0; p < reading.placeNames.size(); ++p) {
    PlaceStats& stats = places[reading.placeNames[p]];
    stats.kind = reading.placeKinds[p];
    // These pointers are held while later names are still being inserted, so places must be a map
    // whose insertions leave its elements where they are.
    byIndex[p] = &stats;
  }
  for (const PickleString& string : reading.strings) {
    // A string that stands in several places counts once in each of them.
    for (int32_t place : string.places) {
      PlaceStats& stats = *byIndex[static_cast<size_t>(place)];
      ++stats.strings;
      ++stats.byLook[static_cast<int>(string.lookClass)];
      const std::string_view view(reinterpret_cast<const char*>(data) + string.start,
                                  static_cast<size_t>(string.end - string.start));
      // AddFirstText tests the size too; testing it here saves hashing the text once the list is
      // full.
      if (string.lookClass != StringClass::kBlank &&
          stats.firstTexts.size() < static_cast<size_t>(kStringsToDecideAPlace)) {
        AddFirstText(stats.firstTexts, std::hash<std::string_view>{}(view));
      }
      // Only words that look like text are kept: they are the doubtful ones, which Decide later
      // compares with the words of identifier places.
      if (string.lookClass == StringClass::kText && stats.words.size() < kWordsPerPlace &&
          IsOneWord(view)) {
        stats.words.emplace(view);
      }
      if (details) {
        std::string text(reinterpret_cast<const char*>(data) + string.start,
                         static_cast<size_t>(string.end - string.start));
        // The text must be looked up before it is inserted below. The other way round it would
        // always be found and no example would ever be kept.
        if (stats.examples.size() < kExamples && string.lookClass != StringClass::kBlank &&
            !stats.texts.contains(text)) {
          stats.examples.push_back(text);
        }
        stats.texts.insert(std::move(text));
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
    into.strings += stats.strings;
    for (int c = 0; c < kStringClassCount; ++c) {
      into.byLook[c] += stats.byLook[c];
    }
    // Examples go before the texts are merged, for the same reason as in Add: afterwards each
    // would already be among the known texts.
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
  // This counts repeats, while the test below counts distinct texts, so one text repeated a
  // hundred times does not decide a place.
  const int64_t strings = NonBlank(stats);
  if (static_cast<int64_t>(stats.firstTexts.size()) < kStringsToDecideAPlace) {
    return {false, StringClass::kText};
  }
  const int64_t code = Look(stats, StringClass::kCode);
  const int64_t paths = Look(stats, StringClass::kPath);
  // Multiplying avoids the rounding of a division. Of 10 strings, 2 code and 1 path give 12 >= 10,
  // so the place is code; with 2 in all, 8 < 10 and the text test follows, which 5 texts pass.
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
  // Must come before the switch, where such a verdict would fall to the default and be explained
  // by a share of looks that did not decide it.
  if (verdict.byWordsElsewhere) {
    return "only " + std::to_string(stats.firstTexts.size()) +
           " distinct non-blank texts, most of them names that stand in places of identifiers";
  }
  switch (verdict.placeClass) {
    case StringClass::kCode:
    case StringClass::kPath:
      // The two are added because the decision weighed their sum, whichever of them gave the
      // class.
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
      // The views point into the table's own strings, which stay unchanged while this function
      // runs.
      identifierWords.insert(stats.words.begin(), stats.words.end());
    }
  }
  // A place too small to tell, more than half of whose texts are such words, holds names the
  // script looks up: a label where a jump or a call names it.
  for (const auto& [name, stats] : table.places) {
    // The first pass gave every name a verdict, so this finds one and never adds. Changes made
    // here do not extend identifierWords, so the order of the places does not matter.
    PlaceVerdict& verdict = classes.verdicts[name];
    if (verdict.byPlace || stats.kind != PlaceKind::kValue || stats.firstTexts.empty()) {
      continue;
    }
    const auto named = static_cast<size_t>(
        std::count_if(stats.words.begin(), stats.words.end(),
                      [&](const std::string& word) { return identifierWords.contains(word); }));
    // Two known words among 3 distinct texts give 4 > 3 and make identifiers; two among 4 give 4 >
    // 4, which fails, and the place stays undecided.
    if (named * 2 > stats.firstTexts.size()) {
      verdict = {true, StringClass::kIdentifier, true};
    }
  }
  return classes;
}

// The result runs parallel to the reading's placeNames, as SelectionClass needs. A place the table
// never saw keeps a default-constructed verdict.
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

// The first place, in the string's own order, that gives something other than text settles the
// class, so text needs the agreement of every place. decidingPlace stays -1 when no single place
// settled it: for a blank string, for text and for a string without places.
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
      // The structure still tells keys and names apart when the verdict does not decide by place.
      // Only a value place falls back on the string's look.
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
