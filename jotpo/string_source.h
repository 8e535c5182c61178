// Where jotpo's strings come from: the binary part read as a pickle, which gives exactly the real
// strings of the script and where each one stands, or, when it does not read as one, every string
// record that the scan finds. Export and import see only the lists made here.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_buffer.h"
#include "pickle_reader.h"
#include "string_places.h"

namespace jot {

struct CodeTextLiteral;

// Why a string has no entry: a PO file cannot carry it.
enum class LeftOutReason : uint8_t { kEmpty, kInvalidUtf8, kNul };

// Why the text cannot stand in a PO file, or nothing when it can.
std::optional<LeftOutReason> WhyLeftOut(std::string_view text);

// What WhyLeftOut says of a string's text, once asked: the selection asks it of the strings it
// leaves out, the reading's choice of contexts of others, the template of those it lists, and
// the answer goes along with the string so that no step reads a text twice for it.
enum class TextCheck : uint8_t { kNotAsked, kCarried, kEmpty, kInvalidUtf8, kNul };

inline TextCheck CheckText(std::string_view text) {
  const std::optional<LeftOutReason> reason = WhyLeftOut(text);
  return reason ? static_cast<TextCheck>(static_cast<int>(TextCheck::kEmpty) +
                                         static_cast<int>(*reason))
                : TextCheck::kCarried;
}

// The reason of a check that was made (not kNotAsked): nothing when the text is carried.
inline std::optional<LeftOutReason> ReasonOf(TextCheck check) {
  if (check == TextCheck::kCarried) {
    return std::nullopt;
  }
  return static_cast<LeftOutReason>(static_cast<int>(check) - static_cast<int>(TextCheck::kEmpty));
}

// One string of the binary part: its start offset (the first text byte) and its end offset (just
// past the last one), and, when the pickle was read, the string as the reader sees it (its
// class, its uses and where it stands); null for a record of the scan.
struct StringOccurrence {
  int32_t start = 0;
  int32_t end = 0;
  const PickleString* pickle = nullptr;
  // The names of the places of `pickle`'s reading, by index (they stay where they are when the
  // reading moves).
  const std::string* placeNames = nullptr;
  // A literal inside the code this string holds, listed for itself: then the entry's text is
  // the literal's value, not the string's.
  const CodeTextLiteral* literal = nullptr;
  // Whether a PO file can carry the entry's text, when some step has asked already.
  TextCheck check = TextCheck::kNotAsked;
};

// A literal inside a code string that export lists (and import may change) in its own right:
// the code string that holds it (not listed itself), the literal as found in that code, its
// place, and the code around it as the entry shows it.
struct CodeTextLiteral {
  int32_t codeStart = 0;  // the code string's start and end offsets
  int32_t codeEnd = 0;
  const PickleString* pickle = nullptr;  // the code string
  CodeLiteral literal;                   // its offsets within the code
  int32_t number = 0;                    // its number among the code's literals, from 0
  std::string place;                     // LiteralPlaceName
  std::string shown;                     // the code around it, on one line
};

// Every string record the scan finds, in increasing order of offsets, without overlaps.
std::vector<StringOccurrence> ListStringOccurrences(const ByteBuffer& binary);

// Which real strings export lists: those of the classes included (a string's class is that of
// the places it stands in, see string_places.h), and those that stand in a place whose name or
// context matches a keep pattern, unless they stand in a place matching a drop pattern.
struct StringSelection {
  bool included[kStringClassCount] = {true, false, false, false, false, false, false};
  std::vector<std::string> keep;
  std::vector<std::string> drop;

  void IncludeEveryClass() {
    for (bool& included_class : included) {
      included_class = true;
    }
  }
  // Every string is listed, whatever its places: no need to read them.
  bool ListsEveryString() const {
    return drop.empty() && std::all_of(std::begin(included), std::end(included),
                                       [](bool included_class) { return included_class; });
  }
  // How much of the pickle the selection needs read: the contexts only for patterns.
  PickleDetail Detail() const {
    return !keep.empty() || !drop.empty() ? PickleDetail::kFull
           : ListsEveryString()           ? PickleDetail::kOffsetsOnly
                                          : PickleDetail::kPlaces;
  }
};

// The strings of a script, and the reading they come from (which they point into: keep it with
// them).
struct ScriptStrings {
  PickleReading reading;
  std::vector<StringOccurrence> strings;  // in increasing order of offsets, without overlaps
  // The literals listed inside code strings that are not listed themselves, in the order of
  // their code strings' offsets and then of their own.
  std::vector<CodeTextLiteral> literals;
  // Real strings that the selection left out, by class (those matched by a drop pattern
  // counted under `dropped` instead).
  int64_t leftOutByClass[kStringClassCount] = {};
  int64_t dropped = 0;
  // Real strings whose record runs past the end of the frame it begins in: left alone.
  int64_t acrossFrames = 0;

  bool ReadAsPickle() const { return reading.ok; }
};

// Reads the binary part as a pickle, as much of it as `detail` says. When it reads as one, the
// strings are all its real strings (but those across a frame's end); when it does not, every
// string record of the scan, and the reading says why.
// With `ahead`, the reading takes the walk from there when it serves it.
ScriptStrings ReadAllScriptStrings(const ByteBuffer& binary, PickleDetail detail,
                                   const PickleWalkAhead* ahead = nullptr);
// The same from a full reading whose contexts are written for the strings `choose` picks, on up
// to `threads` threads.
ScriptStrings ReadAllScriptStrings(const ByteBuffer& binary, const ContextChoice& choose,
                                   const PickleWalkAhead* ahead = nullptr, int threads = 1);
// The same from a reading already made of the binary part.
ScriptStrings StringsOfReading(const ByteBuffer& binary, PickleReading reading);

// What the choice of contexts found of a string, for the selection to take up rather than find
// again: its class by the places' verdicts, the place that made it other than text (-1 for
// none), and the check of its text when one was made.
struct StringJudgement {
  StringClass stringClass = StringClass::kText;
  TextCheck check = TextCheck::kNotAsked;
  int32_t decidingPlace = -1;
};

// The strings of a reading whose contexts an export with the selection may show (a flag by
// string, see ContextChoice), for a selection without keep or drop patterns (which must see every
// string's contexts): those of the classes it includes, those a PO file cannot carry (which it
// counts), and the code strings whose literals it may list. With `judged`, what it found of each
// string goes there, by the reading's index.
std::vector<uint8_t> ListedStrings(const PickleReading& reading, const ByteBuffer& binary,
                                   const StringSelection& selection, const PlaceClasses& classes,
                                   std::vector<StringJudgement>* judged = nullptr);

// Keeps of the strings those that the selection takes, each string's class given by the
// places' verdicts (the places of this script alone, or of the whole folder), and counts the
// others. Nothing is taken away from strings that do not come from a pickle. `judged`, when
// given, is what ListedStrings found of the same reading with the same selection and classes.
void SelectStrings(ScriptStrings& strings, const ByteBuffer& binary,
                   const StringSelection& selection, const PlaceClasses& classes,
                   const std::vector<StringJudgement>* judged = nullptr);

// What an export lists: the strings and the literals inside code, in the order of their offsets
// (a literal at its code string's), pointing into `strings`.
std::vector<StringOccurrence> ListedOccurrences(const ScriptStrings& strings);

// The code around a literal, as an entry shows it: the whole code when short, else a piece
// around the literal with "…" where it is cut; line breaks and controls escaped.
std::string ShownCode(std::string_view code, const CodeLiteral& literal);

// Both in one: with `selection` null every real string (only where they lie is read), else those
// the selection takes, the places decided by this script alone unless `classes` are given.
// Export and import select with the same call, so that import changes exactly the strings that
// an export with the same selection lists. `detail` at least what the selection needs. With
// `ahead`, the reading takes the walk from there when it serves it (see ReadingDetail). The
// contexts of the strings listed are written on up to `threads` threads.
ScriptStrings ReadScriptStrings(const ByteBuffer& binary, const StringSelection* selection,
                                const PlaceClasses* classes = nullptr,
                                PickleDetail detail = PickleDetail::kFull,
                                const PickleWalkAhead* ahead = nullptr, int threads = 1);

// The detail ReadScriptStrings reads with the same selection and detail: what a walk ahead of it
// must serve.
PickleDetail ReadingDetail(const StringSelection* selection, PickleDetail detail);

// The line that export writes for a binary part that does not read as a pickle.
std::string NotAPickleNote(const PickleReading& reading);

// The line that import writes for a binary part that does not read as a pickle: its strings are
// then the scan's records, which may lie inside other data.
std::string NotAPickleImportNote(const PickleReading& reading);

// The line that export writes for a pickle that other bytes follow, or empty when none do.
std::string TrailingBytesNote(const PickleReading& reading, const ByteBuffer& binary);

}  // namespace jot
