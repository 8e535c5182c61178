/*
 * Makes the lists of strings that export and import work from. ReadScriptStrings drives the path:
 * a reading of the binary part becomes occurrences in StringsOfReading, SelectStrings thins them
 * by class and pattern and gathers the literals of code strings left out, and ListedOccurrences
 * can then merge both lists by offset. Occurrences and literals point into the reading held by the
 * same ScriptStrings, so that object has to outlive them. When the reading fails, the occurrences
 * come from the record scan with a null pickle, and the selection passes them through untouched.
 */
#include "string_source.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "po_export.h"
#include "string_record.h"
#include "string_scan.h"
#include "text_part.h"
#include "utf8.h"

namespace jot {

namespace {

// Tries each pattern on the string's contexts first, then on the names of the places it stands in.
// The contexts must have been written by the reading, which is why a selection with patterns asks
// for the full detail.
bool MatchesAny(const PickleString& string, const PickleReading& reading,
                const std::vector<std::string>& patterns) {
  for (const std::string& pattern : patterns) {
    if (AnyContextMatches(string, pattern)) {
      return true;
    }
    for (int32_t place : string.places) {
      if (ContextMatches(pattern, reading.placeNames[static_cast<size_t>(place)])) {
        return true;
      }
    }
  }
  return false;
}

// For literals, which have a place name but no contexts of their own, so the name alone is
// matched.
bool NameMatchesAny(std::string_view name, const std::vector<std::string>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return ContextMatches(pattern, name); });
}

// Keeps the result on one line: a byte 0x1B becomes the four characters \x1B, while bytes from
// 0x80 up are copied so that UTF-8 text stays readable. A backslash already in the code is copied
// as it is, so the result serves for reading, not for turning back into code.
void AppendShownCode(std::string& out, std::string_view code) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (char c : code) {
    // Where char is signed, a byte above 0x7F would be negative: it would pass for a control below
    // 0x20 and index kDigits out of range.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 15];
    } else {
      out += c;
    }
  }
}

// The literals of a code string that the selection lists, its place of code given.
void ListLiterals(const PickleString& string, std::string_view code, const std::string& codePlace,
                  const StringSelection& selection, const PlaceClasses& classes,
                  std::vector<CodeTextLiteral>& literals) {
  const CodeScan scan = FindCodeLiterals(code);
  int32_t number = -1;
  for (const CodeLiteral& literal : scan.literals) {
    // Counted before any literal is skipped, so the number depends on the code alone and not on
    // the selection: when literal 0 is passed over, the next one is still 1.
    ++number;
    if (!literal.decoded || !literal.Rewritable() || WhyLeftOut(literal.value)) {
      continue;
    }
    std::string place = LiteralPlaceName(codePlace, literal);
    // Tested before the keep patterns, so a place that matches both kinds is left out.
    if (!selection.drop.empty() && NameMatchesAny(place, selection.drop)) {
      continue;
    }
    auto verdict = classes.verdicts.find(place);
    // A keep pattern overrides the judgement of LiteralIsText, but does not bring back a blank
    // literal.
    const bool kept = !selection.keep.empty() && NameMatchesAny(place, selection.keep) &&
                      ClassifyStringText(literal.value) != StringClass::kBlank;
    if (!kept &&
        !LiteralIsText(literal, verdict != classes.verdicts.end() ? &verdict->second : nullptr)) {
      continue;
    }
    CodeTextLiteral& listed = literals.emplace_back();
    listed.codeStart = string.start;
    listed.codeEnd = string.end;
    listed.pickle = &string;
    listed.literal = literal;
    listed.number = number;
    // The place is moved from here, so nothing after this may read it; the drop, verdict and keep
    // lookups are done by now.
    listed.place = std::move(place);
    listed.shown = ShownCode(code, literal);
  }
}

}  // namespace

// The first reason found wins: a text with both a NUL and bad bytes gives kNul. NUL needs its own
// test because it is valid UTF-8. CheckText and ReasonOf convert between LeftOutReason and
// TextCheck by position, so a new reason must stand at the same place in both enums.
std::optional<LeftOutReason> WhyLeftOut(std::string_view text) {
  if (text.empty()) {
    return LeftOutReason::kEmpty;
  }
  if (text.find('\0') != std::string_view::npos) {
    return LeftOutReason::kNul;
  }
  if (!IsValidUtf8(text)) {
    return LeftOutReason::kInvalidUtf8;
  }
  return std::nullopt;
}

// Sizes are in bytes. Code of up to 100 bytes is shown whole; in longer code a literal at 200 to
// 400 is taken as ending at 260, so the piece runs from 170 to 290 before CharacterStart adjusts
// both cuts.
std::string ShownCode(std::string_view code, const CodeLiteral& literal) {
  constexpr size_t kAround = 30;
  constexpr size_t kLongest = 100;
  constexpr size_t kLongestLiteral = 60;
  size_t from = 0;
  size_t to = code.size();
  if (code.size() > kLongest) {
    // The offsets are unsigned, so a literal that starts at 10 must give 0 here rather than wrap
    // round below zero.
    from = CharacterStart(code, literal.start > kAround ? literal.start - kAround : 0);
    const size_t literalEnd = std::min(literal.end, literal.start + kLongestLiteral);
    to = CharacterStart(code, std::min(code.size(), literalEnd + kAround));
  }
  std::string shown = from > 0 ? "\xE2\x80\xA6" : "";
  AppendShownCode(shown, code.substr(from, to - from));
  if (to < code.size()) {
    shown += "\xE2\x80\xA6";
  }
  return shown;
}

// Merges two lists that are each in offset order: strings at 10 and 50 and two literals of a code
// string at 30 come out as 10, 30, 30, 50. The literal entries point into `strings.literals`, so
// that vector must not change while the result is in use. Their check is already kCarried because
// ListLiterals skips values that WhyLeftOut refuses.
std::vector<StringOccurrence> ListedOccurrences(const ScriptStrings& strings) {
  std::vector<StringOccurrence> listed;
  listed.reserve(strings.strings.size() + strings.literals.size());
  size_t l = 0;
  for (const StringOccurrence& string : strings.strings) {
    for (; l < strings.literals.size() && strings.literals[l].codeStart < string.start; ++l) {
      const CodeTextLiteral& literal = strings.literals[l];
      listed.push_back(StringOccurrence{literal.codeStart, literal.codeEnd, literal.pickle,
                                        strings.reading.placeNames.data(), &literal,
                                        TextCheck::kCarried});
    }
    listed.push_back(string);
  }
  // The literals of code strings that lie after the last listed string.
  for (; l < strings.literals.size(); ++l) {
    const CodeTextLiteral& literal = strings.literals[l];
    listed.push_back(StringOccurrence{literal.codeStart, literal.codeEnd, literal.pickle,
                                      strings.reading.placeNames.data(), &literal,
                                      TextCheck::kCarried});
  }
  return listed;
}

std::vector<StringOccurrence> ListStringOccurrences(const ByteBuffer& binary) {
  std::vector<StringOccurrence> occurrences;
  ScanForStringRecords(binary.Data(), binary.Size(), [&](int32_t start, int32_t end) {
    occurrences.push_back(StringOccurrence{start, end, nullptr, nullptr});
  });
  return occurrences;
}

ScriptStrings ReadAllScriptStrings(const ByteBuffer& binary, PickleDetail detail,
                                   const PickleWalkAhead* ahead) {
  return StringsOfReading(binary, ahead != nullptr ? ReadPickleStrings(binary, *ahead, detail)
                                                   : ReadPickleStrings(binary, detail));
}

ScriptStrings ReadAllScriptStrings(const ByteBuffer& binary, const ContextChoice& choose,
                                   const PickleWalkAhead* ahead, int threads) {
  return StringsOfReading(binary, ahead != nullptr
                                      ? ReadPickleStrings(binary, *ahead, choose, threads)
                                      : ReadPickleStrings(binary, choose, threads));
}

ScriptStrings StringsOfReading(const ByteBuffer& binary, PickleReading reading) {
  ScriptStrings result;
  // Moved into the result before any pointer is taken, so that occurrences point into the reading
  // they travel with. Moving the ScriptStrings keeps those vectors' elements in place; a copy
  // would still point into the original.
  result.reading = std::move(reading);
  if (!result.reading.ok) {
    result.strings = ListStringOccurrences(binary);
    return result;
  }
  result.strings.reserve(result.reading.strings.size());
  const std::vector<PickleFrame>& frames = result.reading.frames;
  // Frames and strings are both walked in increasing offsets, so this index just moves forward and
  // the whole pass stays linear.
  size_t frame = 0;
  for (const PickleString& string : result.reading.strings) {
    // A string record that begins inside a frame and ends past it cannot be read by Python's
    // unpickler ("pickle exhausted before end of frame"), and no length of that frame would
    // count a new text rightly: such a string is never listed and never changed.
    const int32_t recordStart = string.start - kStringRecordHeaderSize;
    while (frame < frames.size() && frames[frame].end <= recordStart) {
      ++frame;
    }
    // With a frame from 100 to 200, a record that begins at 190 and ends at 210 is counted and
    // skipped, while one that ends at exactly 200 is kept. A record that begins outside the frames
    // is kept too.
    if (frame < frames.size() && frames[frame].start <= recordStart &&
        frames[frame].end < string.end) {
      ++result.acrossFrames;
      continue;
    }
    result.strings.push_back(
        StringOccurrence{string.start, string.end, &string, result.reading.placeNames.data()});
  }
  return result;
}

// The text is checked only for strings whose class is not included; the others keep kNotAsked, so
// a later step that needs the answer has to ask.
std::vector<uint8_t> ListedStrings(const PickleReading& reading, const ByteBuffer& binary,
                                   const StringSelection& selection, const PlaceClasses& classes,
                                   std::vector<StringJudgement>* judged) {
  const std::vector<PlaceVerdict> verdicts = classes.ForReading(reading);
  std::vector<uint8_t> listed(reading.strings.size(), 0);
  if (judged != nullptr) {
    // Sized by the reading's strings, not by the occurrences, since SelectStrings looks judgements
    // up by the reading's index.
    judged->assign(reading.strings.size(), StringJudgement());
  }
  StringJudgement judgement;
  for (size_t i = 0; i < reading.strings.size(); ++i) {
    const PickleString& string = reading.strings[i];
    // Without `judged` one scratch judgement serves all the strings; its check may be left over
    // from an earlier string, but it is set again below before it is read.
    StringJudgement& found = judged != nullptr ? (*judged)[i] : judgement;
    found.stringClass = SelectionClass(string, reading, verdicts, &found.decidingPlace);
    if (selection.included[static_cast<int>(found.stringClass)]) {
      listed[i] = 1;
      continue;
    }
    const std::string_view text(reinterpret_cast<const char*>(binary.Data()) + string.start,
                                static_cast<size_t>(string.end - string.start));
    found.check = CheckText(text);
    listed[i] = found.check != TextCheck::kCarried ||
                (found.stringClass == StringClass::kCode && MayHoldLiterals(text));
  }
  return listed;
}

void SelectStrings(ScriptStrings& strings, const ByteBuffer& binary,
                   const StringSelection& selection, const PlaceClasses& classes,
                   const std::vector<StringJudgement>* judged) {
  // Past this point every occurrence has a pickle string to look at; records of the scan have
  // none, so they must leave here.
  if (!strings.ReadAsPickle() || selection.ListsEveryString()) {
    return;
  }
  const PickleReading& reading = strings.reading;
  const std::vector<PlaceVerdict> verdicts =
      judged != nullptr ? std::vector<PlaceVerdict>() : classes.ForReading(reading);
  size_t kept = 0;
  strings.literals.clear();
  for (StringOccurrence& occurrence : strings.strings) {
    const PickleString& string = *occurrence.pickle;
    StringJudgement judgement;
    if (judged != nullptr) {
      // The index comes from the string's address in the reading, because the occurrences lack the
      // strings that cross a frame's end and their own positions may differ.
      judgement = (*judged)[static_cast<size_t>(&string - reading.strings.data())];
    } else {
      judgement.stringClass = SelectionClass(string, reading, verdicts, &judgement.decidingPlace);
    }
    const StringClass stringClass = judgement.stringClass;
    // A drop pattern removes a string whatever its class; a keep pattern brings back a string
    // of any class.
    const bool dropped = !selection.drop.empty() && MatchesAny(string, reading, selection.drop);
    const bool wanted =
        !dropped && (selection.included[static_cast<int>(stringClass)] ||
                     (!selection.keep.empty() && MatchesAny(string, reading, selection.keep)));
    // A string that a PO file cannot carry goes on to the export all the same, which counts it
    // under that reason.
    const std::string_view text(reinterpret_cast<const char*>(binary.Data()) + string.start,
                                static_cast<size_t>(string.end - string.start));
    if (!wanted) {
      // A judgement from ListedStrings may already hold the answer; one made just above does not.
      if (judgement.check == TextCheck::kNotAsked) {
        judgement.check = CheckText(text);
      }
      occurrence.check = judgement.check;
    }
    // An unwanted string that a PO file cannot carry fails this test and is kept below, even when
    // a drop pattern matched it.
    if (!wanted && judgement.check == TextCheck::kCarried) {
      ++(dropped ? strings.dropped : strings.leftOutByClass[static_cast<int>(stringClass)]);
      // The text inside code that is not listed whole is listed literal by literal.
      if (!dropped && stringClass == StringClass::kCode && judgement.decidingPlace >= 0 &&
          MayHoldLiterals(text)) {
        ListLiterals(string, text, reading.placeNames[static_cast<size_t>(judgement.decidingPlace)],
                     selection, classes, strings.literals);
      }
      continue;
    }
    // Compacts in place: `kept` is at most the index of the occurrence being read, so no unread
    // entry is overwritten.
    strings.strings[kept++] = occurrence;
  }
  strings.strings.resize(kept);
}

// Gives the larger of the two needs, in the order offsets, places, contexts: a selection that
// needs places raises kOffsetsOnly to kPlaces but leaves kFull alone. Without a selection the
// requested detail is ignored.
PickleDetail ReadingDetail(const StringSelection* selection, PickleDetail detail) {
  if (selection == nullptr) {
    return PickleDetail::kOffsetsOnly;
  }
  if (selection->Detail() == PickleDetail::kFull ||
      (selection->Detail() == PickleDetail::kPlaces && detail == PickleDetail::kOffsetsOnly)) {
    return selection->Detail();
  }
  return detail;
}

ScriptStrings ReadScriptStrings(const ByteBuffer& binary, const StringSelection* selection,
                                const PlaceClasses* classes, PickleDetail detail,
                                const PickleWalkAhead* ahead, int threads) {
  detail = ReadingDetail(selection, detail);
  if (selection == nullptr) {
    return ReadAllScriptStrings(binary, detail, ahead);
  }
  // The classes of this script's own places, when no others are given: decided while the
  // reading chooses its contexts, and kept for the selection.
  std::optional<PlaceClasses> own;
  // Decides the classes at the first call and returns the same object afterwards, so the choice of
  // contexts and the selection judge by the same verdicts. The reference points to `classes` or to
  // `own`, which lives until the selection is done.
  auto decided = [&](const PickleReading& reading) -> const PlaceClasses& {
    if (classes != nullptr) {
      return *classes;
    }
    if (!own) {
      PlaceTable table;
      table.Add(reading, binary.Data(), false);
      own = PlaceClasses::Decide(table);
    }
    return *own;
  };
  ScriptStrings strings;
  std::vector<StringJudgement> judged;
  bool judging = false;
  // Patterns are matched against contexts, so with any of them every string's contexts are needed
  // and the plain reading below is used.
  if (detail == PickleDetail::kFull && selection->keep.empty() && selection->drop.empty() &&
      !selection->ListsEveryString()) {
    // Without patterns, only the strings that export lists show their contexts: those the
    // selection takes and those it counts, and the code strings whose literals it may list.
    strings = ReadAllScriptStrings(
        binary,
        [&](const PickleReading& reading) {
          judging = true;
          return ListedStrings(reading, binary, *selection, decided(reading), &judged);
        },
        ahead, threads);
  } else {
    strings = ReadAllScriptStrings(binary, detail, ahead);
  }
  // The judgements are handed on only when the choice was really called and they match the final
  // reading in number; otherwise SelectStrings classifies the strings itself.
  SelectStrings(strings, binary, *selection, decided(strings.reading),
                judging && judged.size() == strings.reading.strings.size() ? &judged : nullptr);
  return strings;
}

std::string NotAPickleNote(const PickleReading& reading) {
  return "not read as a pickle (" + reading.FailureMessage() +
         "); every string record is listed, whatever it holds";
}

std::string NotAPickleImportNote(const PickleReading& reading) {
  return "not read as a pickle (" + reading.FailureMessage() +
         "); every string record with a translation is changed, whatever it holds";
}

// Empty too for a failed reading. A pickle that ends at 100 in a binary part of 103 bytes gives "3
// bytes after it are", and one that ends at 102 gives "1 byte after it is".
std::string TrailingBytesNote(const PickleReading& reading, const ByteBuffer& binary) {
  if (!reading.ok || reading.end >= binary.Size()) {
    return std::string();
  }
  char offset[kOffsetFieldSize];
  FormatHexOffset(static_cast<uint32_t>(reading.end), offset);
  const int32_t count = binary.Size() - reading.end;
  return "the pickle ends at offset " + std::string(offset, sizeof offset) + "; the " +
         std::to_string(count) + (count == 1 ? " byte after it is" : " bytes after it are") +
         " no part of the script: nothing is listed from them, and import keeps them as they "
         "are";
}

}  // namespace jot
