// Arbitrary bytes as a binary part, into which jotpo's import puts a translation of every real
// string: longer and shorter ones by turns. Whenever the bytes read as a pickle, the result reads
// as one too, with as many strings and frames, each string holding its translation, and the
// bytes outside the strings and the frames' length fields unchanged: a record that only looks
// like a string is never touched, and every frame that holds a changed string counts its new
// length.
#include <string>
#include <unordered_map>

#include "fuzz_support.h"
#include "pickle_reader.h"
#include "po_export.h"
#include "po_import.h"
#include "string_source.h"

namespace {

std::string_view TextAt(std::string_view bytes, const jot::PickleString& string) {
  return bytes.substr(static_cast<size_t>(string.start),
                      static_cast<size_t>(string.end - string.start));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  jot::ByteBuffer binary;
  jot::fuzz::Fill(binary, input);
  const jot::ScriptStrings strings = jot::ReadScriptStrings(binary, nullptr);
  if (!strings.ReadAsPickle()) {
    return 0;
  }
  // A translation for every distinct text that a PO file can carry.
  jot::PoFile po;
  std::unordered_map<std::string_view, std::string> translationOf;
  for (const jot::PickleString& string : strings.reading.strings) {
    const std::string_view text = TextAt(input, string);
    if (jot::WhyLeftOut(text) || translationOf.count(text) != 0) {
      continue;
    }
    std::string translation = po.entries.size() % 2 == 0 ? std::string(text) + "\xC2\xB7" : "t";
    translationOf.emplace(text, translation);
    jot::PoEntry entry;
    entry.id.assign(text);
    entry.translation = std::move(translation);
    po.entries.push_back(std::move(entry));
  }
  jot::ByteBuffer newBinary;
  jot::ImportTranslations(binary, strings.strings, po, newBinary, strings.reading.frames);
  jot::fuzz::Check(jot::fuzz::Bytes(binary) == input, "the binary part is unchanged");

  const std::string_view output = jot::fuzz::Bytes(newBinary);
  const jot::PickleReading after = jot::ReadPickleStrings(newBinary);
  jot::fuzz::Check(after.ok, "the translated binary part still reads as a pickle");
  jot::fuzz::Check(after.strings.size() == strings.reading.strings.size() &&
                       after.frames.size() == strings.reading.frames.size(),
                   "with as many strings and frames");
  // Walk both in step: every byte between two strings is the same, except the length fields
  // of strings and of frames.
  size_t frame = 0;
  size_t taken = 0;
  int32_t before = 0;
  int32_t now = 0;
  for (size_t s = 0; s <= after.strings.size(); ++s) {
    const bool last = s == after.strings.size();
    const int32_t beforeEnd = last ? binary.Size() : strings.reading.strings[s].start - 4;
    const int32_t nowEnd = last ? newBinary.Size() : after.strings[s].start - 4;
    jot::fuzz::Check(beforeEnd - before == nowEnd - now,
                     "the bytes between strings keep their size");
    for (; frame < after.frames.size() && after.frames[frame].lengthField < nowEnd; ++frame) {
      const int32_t at = strings.reading.frames[frame].lengthField - before;
      jot::fuzz::Check(after.frames[frame].lengthField - now == at, "a frame stays in its place");
      jot::fuzz::Check(input.substr(static_cast<size_t>(before), static_cast<size_t>(at)) ==
                           output.substr(static_cast<size_t>(now), static_cast<size_t>(at)),
                       "the bytes before a frame's length field are unchanged");
      before += at + 8;
      now += at + 8;
    }
    jot::fuzz::Check(
        input.substr(static_cast<size_t>(before), static_cast<size_t>(beforeEnd - before)) ==
            output.substr(static_cast<size_t>(now), static_cast<size_t>(nowEnd - now)),
        "the bytes outside the strings and the length fields are unchanged");
    if (last) {
      break;
    }
    // Only the strings that the import takes (not one that runs past its frame) change.
    const std::string_view original = TextAt(input, strings.reading.strings[s]);
    auto translation = translationOf.find(original);
    while (taken < strings.strings.size() &&
           strings.strings[taken].start < strings.reading.strings[s].start) {
      ++taken;
    }
    const bool changes = taken < strings.strings.size() &&
                         strings.strings[taken].start == strings.reading.strings[s].start;
    const std::string_view expected = !changes || translation == translationOf.end()
                                          ? original
                                          : std::string_view(translation->second);
    jot::fuzz::Check(TextAt(output, after.strings[s]) == expected,
                     "every string holds its translation");
    before = strings.reading.strings[s].end;
    now = after.strings[s].end;
  }
  return 0;
}
