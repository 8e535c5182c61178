// Arbitrary bytes as a pickle: the reader either stops with a reason at an offset within the
// bytes, or gives strings that are string records of the bytes (in increasing order, without
// overlap, each found again by its start offset), each with at least one context on one line of
// UTF-8, and frames within the bytes in increasing order. Reading the same bytes again gives the
// same result, and reading only the offsets finds the same strings and frames. Every string
// stands in at least one place, each once, named on one line of UTF-8; reading the places
// without the contexts gives the same places and classes, and writing the contexts of some
// strings alone gives those strings the same contexts; deciding the places never fails.
#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "pickle_reader.h"
#include "string_places.h"
#include "string_record.h"

namespace {

// Well-formed UTF-8 without encoded surrogates, what a PO file can hold.
bool IsStrictUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    // The lead byte alone fixes the sequence's size. Size 0 refuses continuation bytes standing in
    // a lead's place (0x80 to 0xBF), 0xC0 and 0xC1, which could only begin overlong forms, and
    // everything from 0xF5 up.
    size_t size = c < 0x80                 ? 1
                  : c >= 0xC2 && c <= 0xDF ? 2
                  : c >= 0xE0 && c <= 0xEF ? 3
                  : c >= 0xF0 && c <= 0xF4 ? 4
                                           : 0;
    // This has to come before the continuation bytes are read, since the loop below indexes up to
    // i + size - 1. The subtraction cannot wrap because i is less than text.size() here.
    if (size == 0 || text.size() - i < size) {
      return false;
    }
    // The shifted mask keeps only the payload bits of the lead byte: for size 3 it is 0x7F >> 3 =
    // 0x0F, so 0xE2 gives 2. Each continuation byte then adds six bits.
    uint32_t code = size == 1 ? c : c & (0x7F >> size);
    for (size_t k = 1; k < size; ++k) {
      uint8_t next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      code = (code << 6) | (next & 0x3F);
    }
    // Indexed by size, the smallest code that needs that many bytes, which catches overlong forms
    // the lead byte lets through: E0 80 80 decodes to 0, below 0x800, and is refused.
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[size] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      return false;
    }
    i += size;
  }
  return true;
}

bool SameReading(const jot::PickleReading& a, const jot::PickleReading& b) {
  // The sizes are compared before the loop, which indexes b.strings with positions taken from
  // a.strings.
  if (a.ok != b.ok || a.failureOffset != b.failureOffset || a.failureReason != b.failureReason ||
      a.strings.size() != b.strings.size() || a.frames.size() != b.frames.size()) {
    return false;
  }
  for (size_t i = 0; i < a.strings.size(); ++i) {
    if (a.strings[i].start != b.strings[i].start ||
        !std::equal(a.strings[i].contexts.begin(), a.strings[i].contexts.end(),
                    b.strings[i].contexts.begin(), b.strings[i].contexts.end()) ||
        a.strings[i].stringClass != b.strings[i].stringClass) {
      return false;
    }
  }
  return true;
}

// The same outcome, strings (start and end) and frames, whatever else each string carries.
bool SamePlaces(const jot::PickleReading& a, const jot::PickleReading& b) {
  // The four-iterator form of std::equal gives false for ranges of different lengths, so no
  // separate size check is needed.
  return a.ok == b.ok && a.failureOffset == b.failureOffset && a.failureReason == b.failureReason &&
         std::equal(a.strings.begin(), a.strings.end(), b.strings.begin(), b.strings.end(),
                    [](const jot::PickleString& x, const jot::PickleString& y) {
                      return x.start == y.start && x.end == y.end;
                    }) &&
         std::equal(a.frames.begin(), a.frames.end(), b.frames.begin(), b.frames.end(),
                    [](const jot::PickleFrame& x, const jot::PickleFrame& y) {
                      return x.lengthField == y.lengthField && x.start == y.start && x.end == y.end;
                    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t length = static_cast<int32_t>(size);
  jot::PickleReading reading = jot::ReadPickleStrings(data, length);
  // This and the next check come before the test of reading.ok, so that refused bytes too must
  // give the same offset and reason in each reading.
  jot::fuzz::Check(SameReading(reading, jot::ReadPickleStrings(data, length)),
                   "the same bytes read the same way again");
  jot::fuzz::Check(
      SamePlaces(reading, jot::ReadPickleStrings(data, length, jot::PickleDetail::kOffsetsOnly)),
      "a reading of the offsets only finds the same strings and frames");
  if (!reading.ok) {
    jot::fuzz::Check(reading.failureOffset >= 0 && reading.failureOffset <= length,
                     "the failure lies within the bytes");
    jot::fuzz::Check(!reading.failureReason.empty(), "a failure gives its reason");
    jot::fuzz::Check(reading.strings.empty() && reading.frames.empty(),
                     "a failure gives no strings and no frames");
    return 0;
  }
  // Zero makes the first string keep room for its record header after the start of the bytes, by
  // the same rule that separates later strings.
  int32_t previousEnd = 0;
  for (const jot::PickleString& string : reading.strings) {
    jot::fuzz::Check(string.start >= previousEnd + jot::kStringRecordHeaderSize &&
                         string.start <= string.end && string.end <= length,
                     "strings stand within the bytes, in order, without overlap");
    // The type byte stands at start - 5 and the little-endian length in the four bytes after it: a
    // record at offset 10 with 3 bytes of text has start 15 and end 18, and bytes 11 to 14 hold 3.
    // The range check above comes first because these reads rely on it.
    jot::fuzz::Check(data[string.start - 5] == jot::kStringRecordType &&
                         jot::ReadLittleEndian32(data + string.start - 4) ==
                             static_cast<uint32_t>(string.end - string.start),
                     "a string is a string record");
    // Addresses are compared, not contents, so the lookup must give the very element of
    // reading.strings. The loop variable has to stay a reference for this to hold.
    jot::fuzz::Check(jot::FindPickleString(reading, string.start) == &string,
                     "a string is found by its start offset");
    jot::fuzz::Check(!string.contexts.empty(), "a string has a context");
    for (std::string_view context : string.contexts) {
      // The line feed needs a test of its own, because IsStrictUtf8 accepts it as an ordinary
      // one-byte character.
      jot::fuzz::Check(context.find('\n') == std::string::npos && IsStrictUtf8(context),
                       "a context is one line of UTF-8");
    }
    previousEnd = string.end;
  }
  const jot::PickleReading places =
      jot::ReadPickleStrings(data, length, jot::PickleDetail::kPlaces);
  // Equal sizes let the loop below use one index for both readings.
  jot::fuzz::Check(SamePlaces(reading, places) && places.strings.size() == reading.strings.size(),
                   "a reading of the places finds the same strings and frames");
  jot::fuzz::Check(reading.placeNames.size() == reading.placeKinds.size(),
                   "every place has its kind");
  for (const std::string& name : reading.placeNames) {
    jot::fuzz::Check(name.find('\n') == std::string::npos && IsStrictUtf8(name),
                     "a place's name is one line of UTF-8");
  }
  for (size_t i = 0; i < reading.strings.size(); ++i) {
    const jot::PickleString& string = reading.strings[i];
    const jot::PickleString& other = places.strings[i];
    jot::fuzz::Check(!string.places.empty(), "a string stands in a place");
    for (size_t p = 0; p < string.places.size(); ++p) {
      // A place is an index into placeNames. It is signed, so the negative case is tested before
      // the cast to size_t.
      jot::fuzz::Check(string.places[p] >= 0 &&
                           static_cast<size_t>(string.places[p]) < reading.placeNames.size(),
                       "a string's place is one of the reading's places");
      // The count includes the element itself, so 1 means no duplicate: places 2, 5, 2 would count
      // 2 for the first element and fail.
      jot::fuzz::Check(
          std::count(string.places.begin(), string.places.end(), string.places[p]) == 1,
          "a string's places are each named once");
    }
    // Place numbers belong to their own reading, so they are turned into names before they are
    // compared. The two readings may number places differently, but each string must list the same
    // names in the same order.
    jot::fuzz::Check(string.stringClass == other.stringClass &&
                         string.lookClass == other.lookClass && string.uses == other.uses &&
                         std::equal(string.places.begin(), string.places.end(),
                                    other.places.begin(), other.places.end(),
                                    [&](int32_t a, int32_t b) {
                                      return reading.placeNames[static_cast<size_t>(a)] ==
                                             places.placeNames[static_cast<size_t>(b)];
                                    }),
                     "the places and classes do not depend on the contexts");
  }
  // Contexts written for some strings alone: theirs as the full reading's, none for the others,
  // and the rest of the reading unchanged.
  std::vector<uint8_t> picked(reading.strings.size());
  for (size_t i = 0; i < picked.size(); ++i) {
    // The choice depends only on the reading, so an input that fails does so again when it is
    // replayed. A start of 15 with 2 uses gives 15 ^ 2 = 13, which is odd, and the string is
    // picked; with 3 uses it gives 12 and the string is not.
    picked[i] = static_cast<uint8_t>((reading.strings[i].start ^ reading.strings[i].uses) & 1);
  }
  // The callback ignores the reading it is handed and returns a copy of picked, in which element i
  // answers for string i.
  const jot::PickleReading chosen =
      jot::ReadPickleStrings(data, length, [&](const jot::PickleReading&) { return picked; });
  // Here the whole list of place names must match in order, which is why the loop below can
  // compare place numbers directly.
  jot::fuzz::Check(SamePlaces(reading, chosen) && chosen.strings.size() == reading.strings.size() &&
                       chosen.placeNames == reading.placeNames,
                   "a reading of some strings' contexts finds the same strings and places");
  for (size_t i = 0; i < reading.strings.size(); ++i) {
    const jot::PickleString& string = reading.strings[i];
    const jot::PickleString& other = chosen.strings[i];
    // The previous and speaker pointers lead into each reading's own strings vector, so their
    // addresses differ between readings and only their indexes can be compared. Both must be null
    // or neither, and that is settled before the subtraction, which has no meaning for a null
    // pointer.
    jot::fuzz::Check(
        (picked[i] != 0 ? std::equal(string.contexts.begin(), string.contexts.end(),
                                     other.contexts.begin(), other.contexts.end())
                        : other.contexts.empty()) &&
            string.stringClass == other.stringClass && string.uses == other.uses &&
            std::equal(string.places.begin(), string.places.end(), other.places.begin(),
                       other.places.end()) &&
            (string.previous == nullptr) == (other.previous == nullptr) &&
            (string.previous == nullptr ||
             string.previous - reading.strings.data() == other.previous - chosen.strings.data()) &&
            (string.speaker == nullptr) == (other.speaker == nullptr) &&
            (string.speaker == nullptr ||
             string.speaker - reading.strings.data() == other.speaker - chosen.strings.data()),
        "a string picked has the full reading's contexts, one not picked none, and both the "
        "rest of the full reading");
  }
  // Each step takes the result of the one before: the table is filled from this one reading, the
  // classes are decided from the table, and the verdicts are drawn up once for all the strings of
  // the reading.
  jot::PlaceTable table;
  table.Add(reading, data, true);
  const jot::PlaceClasses classes = jot::PlaceClasses::Decide(table);
  const std::vector<jot::PlaceVerdict> verdicts = classes.ForReading(reading);
  for (const jot::PickleString& string : reading.strings) {
    // The starting value is neither -1 nor a possible index, so a text string for which
    // SelectionClass leaves it unset fails the check below.
    int32_t deciding = -2;
    const jot::StringClass stringClass = jot::SelectionClass(string, reading, verdicts, &deciding);
    // Text must come with -1 and the other classes with some other value; a blank string passes
    // with either.
    jot::fuzz::Check((stringClass == jot::StringClass::kText) == (deciding == -1) ||
                         stringClass == jot::StringClass::kBlank,
                     "a string other than text names the place that made it so");
  }
  int32_t frameEnd = 0;
  for (const jot::PickleFrame& frame : reading.frames) {
    // The byte before the length field is the frame's opcode, hence frameEnd + 1, and the field
    // itself takes 8 bytes. A frame opcode at offset 2 gives a lengthField of 3 and a start of 11.
    jot::fuzz::Check(frame.lengthField >= frameEnd + 1 && frame.start == frame.lengthField + 8 &&
                         frame.start <= frame.end && frame.end <= length,
                     "frames stand within the bytes, in order, without overlap");
    frameEnd = frame.end;
  }
  return 0;
}
