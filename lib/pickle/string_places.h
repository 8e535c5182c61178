// Which class a place of a script holds, decided by all the strings that stand there: a place of
// dialogue lists every non-blank string however it looks, a place of identifiers, paths or code
// lists none. Only where a place holds too few strings to tell does a string's own look decide.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "code_literals.h"
#include "pickle_reader.h"

namespace jot {

// A place decides its class from this many non-blank strings on; below, each string's own look
// decides.
inline constexpr int64_t kStringsToDecideAPlace = 5;

// What stands in one place, over a script or a whole folder.
struct PlaceStats {
  PlaceKind kind = PlaceKind::kValue;
  int64_t strings = 0;                     // strings standing there (a shared one once)
  int64_t byLook[kStringClassCount] = {};  // the same, by their own look
  std::vector<std::string> examples;       // up to three distinct texts (with details)
  std::unordered_set<std::string> texts;   // every distinct text (with details only)
  // Hashes of the first distinct non-blank texts, up to kStringsToDecideAPlace: whether the
  // place holds enough different strings to tell.
  std::vector<size_t> firstTexts;
  // The texts that are one capitalised word ("Continue", "Mira"), which read as text but may
  // be a name the script looks up: where such a word stands in a place of identifiers, it is
  // one in a place too small to tell as well.
  std::unordered_set<std::string> words;
  // For the place of literals inside code: the place of the code strings they stand in; empty
  // for every other place.
  std::string codePlace;
};

// Places by name, so that the places of several scripts (or a container's slots) add up.
struct PlaceTable {
  std::unordered_map<std::string, PlaceStats> places;
  // Adds every string of the reading (of `data`) to the places it stands in. With `details`, the
  // distinct texts and examples are kept too, for a listing of the places.
  void Add(const PickleReading& reading, const uint8_t* data, bool details);
  void Merge(PlaceTable&& other);
};

struct PlaceVerdict {
  bool byPlace = false;                         // false: too few strings, each string by its look
  StringClass placeClass = StringClass::kText;  // when byPlace
  // A place too small to tell whose words stand as identifiers in other places (a label's name
  // where a jump names it): identifiers too.
  bool byWordsElsewhere = false;
};

PlaceVerdict DecidePlace(const PlaceStats& stats);

// The literals inside code (code_literals.h) have places of their own, beside those of the
// pickle: the place of the code string, then the callable and the argument's position or
// keyword, "Code(·, _, _) › Person(·)", "… › Person(color=·)", "… › _(·)"; a literal that is no
// whole argument of a call stands at "… › ·". Such a place is decided by all its literals as
// any place is by its strings; only literals that decode and can be rewritten count.
std::string LiteralPlaceName(std::string_view codePlace, const CodeLiteral& literal);

// Whether a string may hold literals worth a look: it holds a quote.
bool MayHoldLiterals(std::string_view text);

// Whether a literal of code is offered to a translator, its place's verdict given (null for a
// place the table never saw): never one that is blank, a path, a colour ("#c8ffc8") or a number
// ("0.5", "-2"); else always when marked with _() or __(), as the gettext convention says; else
// never when it is no whole argument of a call; else when its place is text, and, in a place too
// small to tell, when it reads as text itself and holds a letter.
bool LiteralIsText(const CodeLiteral& literal, const PlaceVerdict* verdict);

// What decided the place, in words: "31 of 32 non-blank strings read as text", "keys of a
// dictionary", "only 3 distinct non-blank texts, fewer than 5 to tell".
std::string VerdictReason(const PlaceStats& stats, const PlaceVerdict& verdict);

// The verdicts of every place of a table, by name.
struct PlaceClasses {
  std::unordered_map<std::string, PlaceVerdict> verdicts;

  static PlaceClasses Decide(const PlaceTable& table);
  // The verdict of each place of a reading, by its index; a place the table never saw is
  // undecided.
  std::vector<PlaceVerdict> ForReading(const PickleReading& reading) const;
};

// The class of a string for the selection: text when every place it stands in is text (by the
// place's verdict, or by the string's look where the place is undecided) and the string is not
// blank; otherwise the class of its first place that is not text.
// `decidingPlace`, when given, gets the index of the place that made it other than text (-1
// for a text or a blank string).
StringClass SelectionClass(const PickleString& string, const PickleReading& reading,
                           std::span<const PlaceVerdict> verdicts,
                           int32_t* decidingPlace = nullptr);

}  // namespace jot
