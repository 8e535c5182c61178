#include "po_export.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "file_names.h"
#include "input_error.h"
#include "ordered_pool.h"
#include "po_file.h"
#include "text_part.h"
#include "utf8.h"
#include "version.h"

namespace jot {

namespace {

std::string_view TextOf(const ByteBuffer& binary, const StringOccurrence& string) {
  if (string.literal != nullptr) {
    return string.literal->literal.value;
  }
  return {reinterpret_cast<const char*>(binary.Data()) + string.start,
          static_cast<size_t>(string.end - string.start)};
}

std::string_view BufferText(const ByteBuffer& buffer) {
  return {reinterpret_cast<const char*>(buffer.Data()), static_cast<size_t>(buffer.Size())};
}

// The line on which the byte at `offset` stands, counting on from an earlier known position.
struct LineCounter {
  const ByteBuffer& text;
  int32_t counted = 0;
  int line = 1;

  int LineAt(int32_t offset) {
    for (; counted < offset && counted < text.Size(); ++counted) {
      line += text.Data()[counted] == '\n' ? 1 : 0;
    }
    return line;
  }
};

// Where the next record header begins: the first "<" from the cursor on.
int32_t NextHeaderOffset(const ByteBuffer& textPart) {
  for (int32_t at = std::max(textPart.Cursor(), 0); at < textPart.Size(); ++at) {
    if (textPart.Data()[at] == '<') {
      return at;
    }
  }
  return textPart.Size();
}

// The fields xgettext writes, in its order, with its placeholders for what msginit or a PO
// editor fills in when a translation is started: gettext's checks and the editors expect them.
std::string HeaderText(const ExportOptions& options) {
  // A ":" too, in the header: some readers take a "Content-Type: ... charset=" anywhere in the
  // header's lines for the file's encoding (polib), and the project comes before the real one.
  std::string project;
  for (char c : TemplateName(ReplaceExtension(options.scriptName, ""))) {
    project += c == ':' ? std::string("%3A") : std::string(1, c);
  }
  std::string header = "Project-Id-Version: " + project +
                       "\n"
                       "Report-Msgid-Bugs-To: \n";
  if (!options.creationDate.empty()) {
    header += "POT-Creation-Date: " + options.creationDate + "\n";
  }
  header +=
      "PO-Revision-Date: YEAR-MO-DA HO:MI+ZONE\n"
      "Last-Translator: FULL NAME <EMAIL@ADDRESS>\n"
      "Language-Team: LANGUAGE <LL@li.org>\n"
      "Language: \n"
      "MIME-Version: 1.0\n"
      "Content-Type: text/plain; charset=UTF-8\n"
      "Content-Transfer-Encoding: 8bit\n"
      "X-Generator: jotpo " JOT_VERSION "\n";
  if (!options.sourceLanguage.empty()) {
    header += "X-Source-Language: " + options.sourceLanguage + "\n";
  }
  return header;
}

void AppendEscapedBytes(std::string& out, std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
}

// True for a character that ends a line for some reader of PO files (Python's splitlines,
// for one) or that a terminal acts upon.
bool BreaksALine(std::string_view character) {
  const auto first = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) {
    return first < 0x20 || first == 0x7F || first == '%';
  }
  const auto second = static_cast<unsigned char>(character[1]);
  if (first == 0xC2 && second >= 0x80 && second <= 0x9F) {
    return true;  // C1 controls, U+0085 NEXT LINE among them
  }
  return character == "\xE2\x80\xA8" || character == "\xE2\x80\xA9";
}

}  // namespace

void EntryNotes::Add(EntryNotes&& later, bool distinctPlaces) {
  if (previous.empty()) {
    previous = std::move(later.previous);
  }
  if (speaker.empty()) {
    speaker = std::move(later.speaker);
  }
  for (std::string& name : later.placeNames) {
    if (std::find(placeNames.begin(), placeNames.end(), name) == placeNames.end()) {
      placeNames.push_back(std::move(name));
    }
  }
  for (std::string& code : later.inCode) {
    if (inCode.size() < kCodeNotes &&
        std::find(inCode.begin(), inCode.end(), code) == inCode.end()) {
      inCode.push_back(std::move(code));
    }
  }
  int64_t repeated = 0;
  for (std::string& place : later.places) {
    if (distinctPlaces && std::find(places.begin(), places.end(), place) != places.end()) {
      ++repeated;
      continue;
    }
    if (places.size() < kNoteLines) {
      places.push_back(std::move(place));
    }
  }
  // The repeated places are the later notes' first uses.
  for (auto& [script, uses] : later.usesByScript) {
    const int64_t taken = std::min(uses, repeated);
    uses -= taken;
    repeated -= taken;
  }
  for (const auto& [script, uses] : later.usesByScript) {
    if (!usesByScript.empty() && usesByScript.back().first == script) {
      usesByScript.back().second += uses;
    } else {
      usesByScript.emplace_back(script, uses);
    }
  }
}

std::vector<std::string> EntryNotes::Lines() const {
  std::vector<std::string> lines;
  if (!previous.empty()) {
    lines.push_back("previous: " + previous);
  }
  if (!speaker.empty()) {
    lines.push_back("speaker: " + speaker);
  }
  if (!placeNames.empty()) {
    std::string line = "place: ";
    for (size_t i = 0; i < placeNames.size(); ++i) {
      line += i == 0 ? "" : "; ";
      line += placeNames[i];
    }
    lines.push_back(std::move(line));
  }
  for (const std::string& code : inCode) {
    lines.push_back("in code: " + code);
  }
  const size_t shown = std::min(places.size(), kNoteLines - lines.size());
  lines.insert(lines.end(), places.begin(), places.begin() + static_cast<std::ptrdiff_t>(shown));
  // The uses whose places are not shown, and the scripts they lie in.
  int64_t before = 0;
  int64_t hidden = 0;
  int64_t scripts = 0;
  for (const auto& [script, uses] : usesByScript) {
    const int64_t unshown = std::min(uses, before + uses - static_cast<int64_t>(shown));
    if (unshown > 0) {
      hidden += unshown;
      ++scripts;
    }
    before += uses;
  }
  if (hidden > 0) {
    lines.push_back("and " + std::to_string(hidden) +
                    (hidden == 1 ? " more use in " : " more uses in ") + std::to_string(scripts) +
                    (scripts == 1 ? " script" : " scripts"));
  }
  return lines;
}

std::string TemplateName(std::string_view name) {
  std::string written;
  written.reserve(name.size());
  while (!name.empty()) {
    const size_t valid = ValidUtf8Prefix(name);
    std::string_view good = name.substr(0, valid);
    while (!good.empty()) {
      const size_t length = CharacterLength(good, 0);
      const std::string_view character = good.substr(0, length);
      // The isolate marks delimit a name with blanks (see ReferenceName): one inside a name
      // would end it early, or open one that swallows the references after it.
      if (BreaksALine(character) || character == "\xE2\x81\xA8" || character == "\xE2\x81\xA9") {
        AppendEscapedBytes(written, character);
      } else {
        written += character;
      }
      good.remove_prefix(length);
    }
    name.remove_prefix(valid);
    if (!name.empty()) {
      AppendEscapedBytes(written, name.substr(0, 1));  // a byte that starts no valid character
      name.remove_prefix(1);
    }
  }
  return written;
}

std::string ReferenceName(std::string_view name) {
  std::string written = TemplateName(name);
  if (written.find(' ') == std::string::npos) {
    return written;
  }
  return "\xE2\x81\xA8" + written + "\xE2\x81\xA9";
}

std::string OccurrenceContext(int32_t start) {
  return "offset " + std::to_string(start);
}

std::string LiteralOccurrenceContext(int32_t start, int32_t number) {
  return "offset " + std::to_string(start) + ", literal " + std::to_string(number + 1);
}

void EntryNotes::AddPlaceName(std::string_view name) {
  if (std::find(placeNames.begin(), placeNames.end(), name) == placeNames.end()) {
    placeNames.emplace_back(name);
  }
}

TextPartTranslations ReadTextPartTranslations(const ByteBuffer& binary,
                                              const std::vector<StringOccurrence>& strings,
                                              ByteBuffer& textPart,
                                              const std::string& textPartName) {
  std::unordered_map<int32_t, int32_t> endOfString;
  for (const StringOccurrence& string : strings) {
    endOfString.emplace(string.start, string.end);
  }
  TextPartTranslations translations;
  ByteBuffer textBuffer;
  LineCounter lines{textPart};
  textPart.SetCursor(0);
  for (;;) {
    const int line = lines.LineAt(NextHeaderOffset(textPart));
    TextRecordOffsets record;
    try {
      record = ReadTextRecord(textPart, textBuffer);
    } catch (const ConversionError& error) {
      throw InputError(textPartName, line, "a broken record header: " + error.Message());
    }
    if (record.start == kNoRecord) {
      break;
    }
    auto string = endOfString.find(record.start);
    if (string == endOfString.end() || string->second != record.end) {
      char header[kRecordHeaderSize];
      FormatRecordHeader(record, header);
      throw InputError(textPartName, line,
                       "the record " + std::string(header, sizeof header) +
                           " names no string of the script (a text part of another script?)");
    }
    if (textBuffer.Size() == 0 || IsUneditedText(binary, record, textBuffer)) {
      continue;
    }
    const std::string_view text = BufferText(textBuffer);
    if (std::optional<LeftOutReason> reason = WhyLeftOut(text)) {
      throw InputError(textPartName, line,
                       *reason == LeftOutReason::kNul
                           ? "the text holds a NUL byte, which a PO file cannot carry"
                           : "the text is not valid UTF-8, which a PO file cannot carry");
    }
    translations.emplace(record.start, TextPartTranslation{std::string(text), line});
  }
  return translations;
}

std::vector<ExportWarning> EditsNotCarriedOver(const TextPartTranslations& translations,
                                               const ScriptStrings& strings) {
  std::vector<ExportWarning> warnings;
  if (!strings.ReadAsPickle()) {
    return warnings;
  }
  std::unordered_map<int32_t, bool> listed;
  listed.reserve(strings.strings.size());
  for (const StringOccurrence& string : strings.strings) {
    listed.emplace(string.start, true);
  }
  for (const auto& [start, translation] : translations) {
    if (listed.count(start) != 0) {
      continue;
    }
    const PickleString* real = FindPickleString(strings.reading, start);
    if (real == nullptr) {
      warnings.push_back(ExportWarning{
          translation.line,
          "this record is not a string of the script: its bytes are other data; its edit is not "
          "carried over"});
    } else {
      warnings.push_back(ExportWarning{
          translation.line, std::string("the string is not listed (") +
                                StringClassName(real->stringClass) +
                                "); its edit is not carried over (see --include, --keep, --drop)"});
    }
  }
  std::sort(warnings.begin(), warnings.end(),
            [](const ExportWarning& a, const ExportWarning& b) { return a.line < b.line; });
  return warnings;
}

PoEntry TemplateHeader(const ExportOptions& options) {
  PoEntry header;
  header.translation = HeaderText(options);
  return header;
}

namespace {

// Which strings make up each entry of the template, before anything is written: the entries in
// the order of first occurrence, and for each string the next string of the same entry.
struct TemplatePlan {
  std::string referenceName;         // the script's name as its references write it
  std::vector<int32_t> firstString;  // by entry
  std::vector<int32_t> nextString;   // by string: -1 after an entry's last string
  std::vector<const TextPartTranslation*> translation;  // by entry, or null
};

// The entry of each distinct text seen so far: an open table of slots found by the text's hash,
// each naming the text by its first string, so that no text is copied and no slot is asked for
// one at a time.
class EntryOfText {
 public:
  // Room for `texts` distinct texts at most, of the strings of `binary`.
  EntryOfText(const ByteBuffer& binary, const std::vector<StringOccurrence>& strings, size_t texts)
      : binary_(binary), strings_(strings) {
    size_t size = 16;
    while (size < 2 * texts) {
      size *= 2;
    }
    slots_.resize(size);
    mask_ = size - 1;
  }

  // Asks for the first slot of the hash to be brought into the cache, so that the slots of the
  // strings after the one being placed arrive while it is.
  void Prefetch(size_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }

  // The entry of the text of `strings[string]`, whose hash is `hash`: the one held, else
  // `entry`, then held. Gives whether it was added.
  std::pair<int32_t*, bool> Find(size_t string, size_t hash, int32_t entry) {
    const std::string_view text = TextOf(binary_, strings_[string]);
    const auto shortHash = static_cast<uint32_t>(hash);
    for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
      Slot& slot = slots_[at];
      if (slot.string == 0) {
        slot = Slot{shortHash, static_cast<uint32_t>(string + 1), entry};
        return {&slot.entry, true};
      }
      if (slot.hash == shortHash && TextOf(binary_, strings_[slot.string - 1]) == text) {
        return {&slot.entry, false};
      }
    }
  }

 private:
  struct Slot {
    uint32_t hash = 0;
    uint32_t string = 0;  // the text's first string, from 1; 0 for a free slot
    int32_t entry = 0;
  };
  const ByteBuffer& binary_;
  const std::vector<StringOccurrence>& strings_;
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

// Plans the entries of `strings`, a run of them at a time. The texts' hashes (and, on several
// threads, their checks) are made for each run on a thread of its own, while the runs before it
// are placed in their entries, in order, on the calling thread: the plan is the same whatever
// the number of threads. With `entryHashes`, the hash of each entry's msgid goes there.
TemplatePlan PlanTemplate(const ByteBuffer& binary, const std::vector<StringOccurrence>& strings,
                          const TextPartTranslations& translations, const ExportOptions& options,
                          ExportResult& result, int threads = 1,
                          std::vector<size_t>* entryHashes = nullptr) {
  TemplatePlan plan;
  plan.referenceName = ReferenceName(options.scriptName);
  plan.nextString.assign(strings.size(), -1);
  std::vector<int32_t> lastString;
  EntryOfText entryOfText(binary, strings, options.perOccurrence ? 0 : strings.size());
  const bool hashing = !options.perOccurrence || entryHashes != nullptr;
  std::vector<size_t> hashes(hashing ? strings.size() : 0);
  // Asked of every string on the threads, of the first string of each text alone on one.
  std::vector<TextCheck> checks(threads > 1 ? strings.size() : 0);
  // The entry of a text that a PO file cannot carry: its later occurrences are left out too,
  // without a second look at their bytes.
  constexpr int32_t kLeftOut = -1;
  auto place = [&](size_t s) {
    const StringOccurrence& string = strings[s];
    int32_t index = static_cast<int32_t>(plan.firstString.size());
    bool seen = false;
    int32_t* entry = nullptr;
    if (!options.perOccurrence) {
      auto [found, added] = entryOfText.Find(s, hashes[s], index);
      entry = found;
      index = *found;
      seen = !added;
    }
    if (!seen || index == kLeftOut) {
      TextCheck check = checks.empty() ? string.check : checks[s];
      if (check == TextCheck::kNotAsked) {
        check = CheckText(TextOf(binary, string));
      }
      if (std::optional<LeftOutReason> reason = ReasonOf(check)) {
        result.leftOut.push_back(LeftOutString{string.start, *reason});
        if (entry != nullptr) {
          *entry = kLeftOut;
        }
        return;
      }
    }
    ++result.listed;
    if (index == static_cast<int32_t>(plan.firstString.size())) {
      plan.firstString.push_back(static_cast<int32_t>(s));
      if (entryHashes != nullptr) {
        entryHashes->push_back(hashes[s]);
      }
      lastString.push_back(static_cast<int32_t>(s));
      plan.translation.push_back(nullptr);
    } else {
      int32_t& last = lastString[static_cast<size_t>(index)];
      plan.nextString[static_cast<size_t>(last)] = static_cast<int32_t>(s);
      last = static_cast<int32_t>(s);
    }
    // A text part's edit is of a whole string, never of a literal inside it.
    auto translation = translations.empty() || string.literal != nullptr
                           ? translations.end()
                           : translations.find(string.start);
    if (translation == translations.end()) {
      return;
    }
    const TextPartTranslation& edited = translation->second;
    const TextPartTranslation*& kept = plan.translation[static_cast<size_t>(index)];
    if (kept == nullptr) {
      kept = &edited;
    } else if (edited.text != kept->text) {
      result.warnings.push_back(ExportWarning{
          edited.line, "another translation of the same text (line " + std::to_string(kept->line) +
                           ") is kept; export with --per-occurrence to keep both"});
    }
  };
  // Enough strings that a run is worth a thread's turn, few enough that the first runs are
  // soon placed and the placing waits little for the last.
  constexpr size_t kStringsPerRun = 4096;
  constexpr size_t kPrefetchAhead = 8;
  const size_t runs = (strings.size() + kStringsPerRun - 1) / kStringsPerRun;
  constexpr int kRunsAheadPerThread = 2;
  RunInOrder<int>(
      static_cast<int>(runs), {threads, threads * kRunsAheadPerThread},
      [&](int run) {
        const size_t begin = static_cast<size_t>(run) * kStringsPerRun;
        const size_t end = std::min(strings.size(), begin + kStringsPerRun);
        for (size_t s = begin; s < end; ++s) {
          const std::string_view text = TextOf(binary, strings[s]);
          if (hashing) {
            hashes[s] = std::hash<std::string_view>{}(text);
          }
          if (!checks.empty()) {
            checks[s] =
                strings[s].check != TextCheck::kNotAsked ? strings[s].check : CheckText(text);
          }
        }
        return 0;
      },
      [&](int run, int&) {
        const size_t begin = static_cast<size_t>(run) * kStringsPerRun;
        const size_t end = std::min(strings.size(), begin + kStringsPerRun);
        for (size_t s = begin; s < end; ++s) {
          if (!options.perOccurrence && s + kPrefetchAhead < end) {
            entryOfText.Prefetch(hashes[s + kPrefetchAhead]);
          }
          place(s);
        }
      });
  result.entries = static_cast<int64_t>(plan.firstString.size());
  for (const TextPartTranslation* kept : plan.translation) {
    result.filled += kept != nullptr ? 1 : 0;
  }
  return plan;
}

// The parts of one entry's notes and references, gathered from all its occurrences before any
// line is written (the lines come in an order of their own): views into the reading, the
// literals and the binary, and the two texts shown, in storage that the next entry reuses, so
// that formatting asks for no memory once the largest entry has been seen.
struct EntryParts {
  std::string previous;  // the text said before, shown in its quotes, or empty
  std::string speaker;
  std::vector<std::string_view> places;      // the contexts of the first uses, at most kNoteLines
  std::vector<std::string_view> placeNames;  // each once
  std::vector<std::string_view> inCode;      // at most kCodeNotes
  bool counted = false;                      // some occurrence counted its uses
  int64_t uses = 0;
  std::vector<int32_t> referenceStarts;  // the offset of each reference, as `options` asks

  void Clear() {
    previous.clear();
    speaker.clear();
    places.clear();
    placeNames.clear();
    inCode.clear();
    counted = false;
    uses = 0;
    referenceStarts.clear();
  }

  void AddPlaceName(std::string_view name) {
    if (std::find(placeNames.begin(), placeNames.end(), name) == placeNames.end()) {
      placeNames.push_back(name);
    }
  }

  // The notes as an entry of several scripts merges them.
  EntryNotes Owned() const {
    EntryNotes notes;
    notes.previous = previous;
    notes.speaker = speaker;
    notes.places.assign(places.begin(), places.end());
    if (counted) {
      notes.usesByScript.emplace_back(0, uses);
    }
    notes.placeNames.assign(placeNames.begin(), placeNames.end());
    notes.inCode.assign(inCode.begin(), inCode.end());
    return notes;
  }
};

// The notes of one occurrence added to its entry's.
void AddNotes(const ByteBuffer& binary, const PickleString& string, EntryParts& parts) {
  auto textOf = [&](const PickleString& other) {
    return std::string_view(reinterpret_cast<const char*>(binary.Data()) + other.start,
                            static_cast<size_t>(other.end - other.start));
  };
  if (parts.previous.empty() && string.previous != nullptr) {
    parts.previous = '"';
    AppendShownText(parts.previous, textOf(*string.previous));
    parts.previous += '"';
  }
  if (parts.speaker.empty() && string.speaker != nullptr) {
    AppendShownText(parts.speaker, textOf(*string.speaker));
  }
  for (size_t c = 0; c < string.contexts.size() && parts.places.size() < kNoteLines; ++c) {
    parts.places.push_back(string.contexts[c]);
  }
  // A string never put anywhere has no use but its one context, "(unused)", shown as one.
  parts.uses += std::max<int64_t>(string.uses, static_cast<int64_t>(string.contexts.size()));
  parts.counted = true;
}

// Gathers the notes and references of the planned entry `index` into `parts`.
void GatherEntry(const ByteBuffer& binary, const std::vector<StringOccurrence>& strings,
                 const TemplatePlan& plan, size_t index, const ExportOptions& options,
                 EntryParts& parts) {
  parts.Clear();
  // Several literals of one code string in the same entry: the code's reference and uses once.
  int32_t lastCode = -1;
  for (int32_t s = plan.firstString[index]; s >= 0; s = plan.nextString[static_cast<size_t>(s)]) {
    const StringOccurrence& string = strings[static_cast<size_t>(s)];
    if (string.literal != nullptr) {
      if (string.start == lastCode) {
        parts.AddPlaceName(string.literal->place);
        continue;
      }
      lastCode = string.start;
    }
    // With the file's name alone, one reference names the script for all its occurrences.
    if (options.references == ReferenceForm::kFull ||
        (options.references == ReferenceForm::kFile && parts.referenceStarts.empty())) {
      parts.referenceStarts.push_back(string.start);
    }
    if (string.literal != nullptr) {
      AddNotes(binary, *string.pickle, parts);
      parts.AddPlaceName(string.literal->place);
      const std::string_view shown = string.literal->shown;
      if (parts.inCode.size() < kCodeNotes &&
          std::find(parts.inCode.begin(), parts.inCode.end(), shown) == parts.inCode.end()) {
        parts.inCode.push_back(shown);
      }
    } else if (string.pickle != nullptr) {
      AddNotes(binary, *string.pickle, parts);
      if (string.placeNames != nullptr) {
        for (int32_t place : string.pickle->places) {
          parts.AddPlaceName(string.placeNames[place]);
        }
      }
    }
  }
}

// ":120", the suffix of a full reference.
std::string_view OffsetSuffix(int32_t start, char (&text)[16]) {
  text[0] = ':';
  char* end = std::to_chars(text + 1, text + sizeof text, start).ptr;
  return {text, static_cast<size_t>(end - text)};
}

// The msgctxt of the entry's first occurrence, with --per-occurrence.
std::string ContextOf(const StringOccurrence& first) {
  return first.literal != nullptr ? LiteralOccurrenceContext(first.start, first.literal->number)
                                  : OccurrenceContext(first.start);
}

// Fills `entry` with the planned entry, reusing its storage, and `notes` with its notes;
// `parts` is storage for the gathering, the next entry's as well.
void FillEntry(const ByteBuffer& binary, const std::vector<StringOccurrence>& strings,
               const TemplatePlan& plan, size_t index, const ExportOptions& options, PoEntry& entry,
               EntryNotes& notes, EntryParts& parts) {
  GatherEntry(binary, strings, plan, index, options, parts);
  const StringOccurrence& first = strings[static_cast<size_t>(plan.firstString[index])];
  entry.id.assign(TextOf(binary, first));
  if (options.perOccurrence) {
    entry.context = ContextOf(first);
  } else {
    entry.context.reset();
  }
  entry.translation.assign(plan.translation[index] != nullptr ? plan.translation[index]->text
                                                              : std::string());
  entry.extractedComments.clear();
  entry.references.resize(parts.referenceStarts.size());
  char number[16];
  for (size_t r = 0; r < parts.referenceStarts.size(); ++r) {
    entry.references[r].assign(plan.referenceName);
    if (options.references == ReferenceForm::kFull) {
      entry.references[r] += OffsetSuffix(parts.referenceStarts[r], number);
    }
  }
  notes = parts.Owned();
}

// One "#." line: the marker, and the text after a blank unless it is empty.
void AppendNoteLine(std::string& out, std::string_view label, std::string_view text) {
  out += "#.";
  if (!label.empty() || !text.empty()) {
    out += ' ';
    out += label;
    out += text;
  }
  out += '\n';
}

// The planned entry `index` as AppendPoEntry writes it with the lines of EntryNotes::Lines, made
// from its gathered parts with no PoEntry between.
void AppendPlannedEntry(std::string& out, const ByteBuffer& binary,
                        const std::vector<StringOccurrence>& strings, const TemplatePlan& plan,
                        size_t index, const ExportOptions& options, EntryParts& parts) {
  GatherEntry(binary, strings, plan, index, options, parts);
  out += '\n';
  size_t lines = 0;
  if (!parts.previous.empty()) {
    AppendNoteLine(out, "previous: ", parts.previous);
    ++lines;
  }
  if (!parts.speaker.empty()) {
    AppendNoteLine(out, "speaker: ", parts.speaker);
    ++lines;
  }
  if (!parts.placeNames.empty()) {
    out += "#. place: ";
    for (size_t i = 0; i < parts.placeNames.size(); ++i) {
      if (i > 0) {
        out += "; ";
      }
      out += parts.placeNames[i];
    }
    out += '\n';
    ++lines;
  }
  for (std::string_view code : parts.inCode) {
    AppendNoteLine(out, "in code: ", code);
    ++lines;
  }
  const size_t shown = std::min(parts.places.size(), kNoteLines - lines);
  for (size_t i = 0; i < shown; ++i) {
    AppendNoteLine(out, {}, parts.places[i]);
  }
  // The uses whose places are not shown, all in this one script.
  const int64_t hidden = parts.uses - static_cast<int64_t>(shown);
  if (parts.counted && hidden > 0) {
    char count[24];
    char* end = std::to_chars(count, count + sizeof count, hidden).ptr;
    out += "#. and ";
    out.append(count, static_cast<size_t>(end - count));
    out += hidden == 1 ? " more use in 1 script\n" : " more uses in 1 script\n";
  }
  PoReferenceLines references;
  char number[16];
  for (int32_t start : parts.referenceStarts) {
    references.Add(out, plan.referenceName,
                   options.references == ReferenceForm::kFull ? OffsetSuffix(start, number)
                                                              : std::string_view());
  }
  references.End(out);
  const StringOccurrence& first = strings[static_cast<size_t>(plan.firstString[index])];
  if (options.perOccurrence) {
    AppendPoKeyword(out, "msgctxt", ContextOf(first));
  }
  AppendPoKeyword(out, "msgid", TextOf(binary, first));
  AppendPoKeyword(out, "msgstr",
                  plan.translation[index] != nullptr
                      ? std::string_view(plan.translation[index]->text)
                      : std::string_view());
}

}  // namespace

std::vector<PoEntry> TemplateEntries(const ByteBuffer& binary,
                                     const std::vector<StringOccurrence>& strings,
                                     const TextPartTranslations& translations,
                                     const ExportOptions& options, ExportResult& result,
                                     std::vector<EntryNotes>* notes,
                                     std::vector<size_t>* idHashes) {
  if (idHashes != nullptr) {
    idHashes->clear();
  }
  const TemplatePlan plan =
      PlanTemplate(binary, strings, translations, options, result, 1, idHashes);
  std::vector<PoEntry> entries(plan.firstString.size());
  if (notes != nullptr) {
    notes->assign(entries.size(), EntryNotes());
  }
  EntryNotes entryNotes;
  EntryParts parts;
  for (size_t i = 0; i < entries.size(); ++i) {
    FillEntry(binary, strings, plan, i, options, entries[i],
              notes != nullptr ? (*notes)[i] : entryNotes, parts);
    if (notes == nullptr) {
      entries[i].extractedComments = entryNotes.Lines();
    }
  }
  return entries;
}

TemplateWriter::TemplateWriter(const ExportOptions& options, int64_t expectedBytes, ByteBuffer& pot)
    : pot_(pot) {
  pot_.Clear();
  pot_.Reserve(static_cast<int32_t>(std::min<int64_t>(expectedBytes, kByteBufferMaxSize)));
  AppendPoEntry(written_, TemplateHeader(options), true);
}

void TemplateWriter::Add(const PoEntry& entry) {
  AppendPoEntry(written_, entry, false);
  pot_.Write(written_.data(), static_cast<int32_t>(written_.size()));
  written_.clear();
}

void TemplateWriter::Finish() {
  if (!written_.empty()) {
    pot_.Write(written_.data(), static_cast<int32_t>(written_.size()));
    written_.clear();
  }
  pot_.SetCursor(0);
}

namespace {

// Room for the texts, their references and the keywords, from the strings alone: the notes come
// on top.
int64_t ExpectedTemplateBytes(const std::vector<StringOccurrence>& strings,
                              const std::string& referenceName) {
  int64_t expected = 1024;
  for (const StringOccurrence& string : strings) {
    expected += (string.end - string.start) + 72 + static_cast<int64_t>(referenceName.size());
  }
  return expected;
}

}  // namespace

ExportResult WriteTemplate(const ByteBuffer& binary, const std::vector<StringOccurrence>& strings,
                           const TextPartTranslations& translations, const ExportOptions& options,
                           const std::function<void(std::string_view)>& write, int threads) {
  ExportResult result;
  const TemplatePlan plan = PlanTemplate(binary, strings, translations, options, result, threads);
  std::string header;
  AppendPoEntry(header, TemplateHeader(options), true);
  write(header);
  // The entries are formatted a piece at a time, each piece on a thread of its own when there
  // are several, and the pieces are written in their order as they are ready, so that the
  // template is never held whole: enough entries that a piece is worth a thread's turn, few
  // enough that the pieces waiting are a small part of the template.
  constexpr size_t kEntriesPerPiece = 512;
  const size_t entries = plan.firstString.size();
  const auto pieces = static_cast<int>((entries + kEntriesPerPiece - 1) / kEntriesPerPiece);
  // Room for what the estimate gives a piece, and as much again for the notes.
  const auto pieceRoom = static_cast<size_t>(
      2 * ExpectedTemplateBytes(strings, plan.referenceName) / std::max(pieces, 1));
  constexpr int kPiecesAheadPerThread = 2;
  RunInOrder<std::string>(
      pieces, {threads, threads * kPiecesAheadPerThread},
      [&](int p) {
        const size_t begin = static_cast<size_t>(p) * kEntriesPerPiece;
        const size_t end = std::min(entries, begin + kEntriesPerPiece);
        std::string piece;
        piece.reserve(pieceRoom);
        EntryParts parts;
        for (size_t i = begin; i < end; ++i) {
          AppendPlannedEntry(piece, binary, strings, plan, i, options, parts);
        }
        return piece;
      },
      [&](int, std::string& piece) { write(piece); });
  return result;
}

ExportResult WriteTemplate(const ByteBuffer& binary, const std::vector<StringOccurrence>& strings,
                           const TextPartTranslations& translations, const ExportOptions& options,
                           ByteBuffer& pot, int threads) {
  pot.Clear();
  pot.Reserve(static_cast<int32_t>(std::min<int64_t>(
      ExpectedTemplateBytes(strings, ReferenceName(options.scriptName)), kByteBufferMaxSize)));
  ExportResult result = WriteTemplate(
      binary, strings, translations, options,
      [&](std::string_view piece) { pot.Write(piece.data(), static_cast<int32_t>(piece.size())); },
      threads);
  pot.SetCursor(0);
  return result;
}

void WriteTemplate(const ExportOptions& options, std::deque<PoEntry>& entries, ByteBuffer& pot) {
  // Room for the texts and their references.
  int64_t expected = 1024;
  for (const PoEntry& entry : entries) {
    expected += 48 + static_cast<int64_t>(entry.id.size());
    for (const std::string& reference : entry.references) {
      expected += 1 + static_cast<int64_t>(reference.size());
    }
  }
  TemplateWriter writer(options, expected, pot);
  for (; !entries.empty(); entries.pop_front()) {
    writer.Add(entries.front());
  }
  writer.Finish();
}

}  // namespace jot
