// jotpo export: the PO template of a binary part, optionally with the translations a text part
// already holds.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "byte_buffer.h"
#include "po_file.h"
#include "string_source.h"

namespace jot {

// How references name a string's place, as xgettext's --add-location: "NAME:OFFSET", the
// script's name alone (once per entry), or not at all.
enum class ReferenceForm { kFull, kFile, kNever };

// How the template writes a name (of a script, its path in a folder, or a folder): as it is,
// except for what would break a line of the file or its UTF-8, or split the name where a PO
// reader reads it. Every byte of a control character (C0, DEL, C1), of U+2028 and U+2029, of the
// isolate marks U+2068 and U+2069, every byte that is not part of valid UTF-8, and "%" itself
// are written as "%" and two upper-case hexadecimal digits, as in a URL: "a<LF>b.rpyc" is
// written "a%0Ab.rpyc", "100%.rpyc" "100%25.rpyc". In the header's Project-Id-Version a ":" is
// written "%3A" as well.
std::string TemplateName(std::string_view name);

// A script's name in a reference: its TemplateName, and when that holds a blank, between U+2068
// FIRST STRONG ISOLATE and U+2069 POP DIRECTIONAL ISOLATE, as gettext (from 0.22 on) writes
// such names so that its tools read them as one.
std::string ReferenceName(std::string_view name);

struct ExportOptions {
  std::string scriptName;      // the script's name as found (written through ReferenceName and,
                               // in Project-Id-Version, through TemplateName)
  bool perOccurrence = false;  // an entry of its own, with a msgctxt, for every occurrence
  std::string creationDate;    // the POT-Creation-Date, or empty for none
  std::string sourceLanguage;  // the X-Source-Language, or empty for none
  ReferenceForm references = ReferenceForm::kFull;
  StringSelection selection;  // which real strings are listed (a whole folder)
  // The verdicts of the places over the whole folder, or null: each script decides alone.
  const PlaceClasses* classes = nullptr;
};

struct LeftOutString {
  int32_t start;
  LeftOutReason reason;
  uint32_t slot = 0;  // the container's slot it stands in; 0 for a bare script
};

// A translation that a hand-edited text part holds for the string at some start offset, with the
// line of its record header.
struct TextPartTranslation {
  std::string text;
  int line;
};
using TextPartTranslations = std::unordered_map<int32_t, TextPartTranslation>;

// A note for standard error about the text part: "FILE:LINE: warning: ...".
struct ExportWarning {
  int line;
  std::string text;
};

struct ExportResult {
  int64_t listed = 0;   // strings that stand in an entry
  int64_t entries = 0;  // entries, the header not counted
  int64_t filled = 0;   // entries whose msgstr came from the text part
  std::vector<LeftOutString> leftOut;
  std::vector<ExportWarning> warnings;
};

// At most this many "#." lines describe an entry; one more then says how many uses are left,
// however often its text is used in a game (a "..." may stand in thousands of places).
inline constexpr size_t kNoteLines = 8;

// At most this many "in code:" lines show the code a literal stands in.
inline constexpr size_t kCodeNotes = 2;

// What an entry's extracted comments are made of, kept apart while the entries of several
// scripts merge, so that the lines are chosen and capped for the whole entry.
struct EntryNotes {
  std::string previous;             // the text said before the first use that has one, quoted
  std::string speaker;              // the speaker of the first use that names one
  std::vector<std::string> places;  // where the first uses stand, at most kNoteLines
  // How many uses each script holds, in the order of the uses: (script, uses); one script, 0,
  // for a single script's entries.
  std::vector<std::pair<int32_t, int64_t>> usesByScript;
  std::vector<std::string> placeNames;  // the places of every use, each once (string_places.h)
  // For a literal inside code: the code around it, for the first kCodeNotes different codes.
  std::vector<std::string> inCode;

  void AddPlaceName(std::string_view name);

  // Adds the uses of a later occurrence or script, which come after these. With
  // `distinctPlaces` (another form of the same script), a place already held is neither shown
  // again nor counted as a use again.
  void Add(EntryNotes&& later, bool distinctPlaces = false);
  // The "#." lines: `previous: "…"`, `speaker: NAME`, `place: NAME; NAME`, `in code: CODE`
  // for each code shown, then one place per use
  // while there is room in kNoteLines, then "and N more uses in M scripts" for the uses whose place
  // is not shown.
  std::vector<std::string> Lines() const;
};

// The msgctxt of an occurrence in per-occurrence entries.
std::string OccurrenceContext(int32_t start);
// The msgctxt of a literal inside the code string at `start`, the code's literal `number` (from
// 0): "offset 120, literal 2".
std::string LiteralOccurrenceContext(int32_t start, int32_t number);

// Reads the records of a text part of this binary part and keeps every edited text: one that is
// not empty and differs from its string (trailing line breaks aside, as jotpack sees it).
// Refuses (InputError with the line) a record that names no listed string, a broken record
// header, and an edited text that a PO file cannot carry.
TextPartTranslations ReadTextPartTranslations(const ByteBuffer& binary,
                                              const std::vector<StringOccurrence>& strings,
                                              ByteBuffer& textPart,
                                              const std::string& textPartName);

// A warning for every edit of the text part that the template cannot carry, in the order of
// the lines: a record that is no real string of the script (its bytes are other data), and a
// string that the selection leaves out.
std::vector<ExportWarning> EditsNotCarriedOver(const TextPartTranslations& translations,
                                               const ScriptStrings& strings);

// The entries of the template without the header: one per distinct text in the order of first
// occurrence (or one per occurrence), each occurrence a reference "NAME:START" (as
// `options.references` asks). Fills the counts of `result` (not its `po`). With `notes`, the
// notes of each entry go there, one per entry, and the entries' extracted comments stay empty;
// otherwise the entries hold their lines. With `idHashes`, the hash of each entry's msgid
// (std::hash of its text) goes there, one per entry, as the plan made it.
std::vector<PoEntry> TemplateEntries(const ByteBuffer& binary,
                                     const std::vector<StringOccurrence>& strings,
                                     const TextPartTranslations& translations,
                                     const ExportOptions& options, ExportResult& result,
                                     std::vector<EntryNotes>* notes = nullptr,
                                     std::vector<size_t>* idHashes = nullptr);

// The template's header entry: Project-Id-Version from the script's name, and so on.
PoEntry TemplateHeader(const ExportOptions& options);

// Writes a template, the one way every export writes one: the header, then each entry as it
// comes, into a buffer made room for once (an estimate), so that the file grows in one step and
// nothing is kept of an entry once written.
class TemplateWriter {
 public:
  // Starts the empty `pot` with the header of `options`.
  TemplateWriter(const ExportOptions& options, int64_t expectedBytes, ByteBuffer& pot);
  void Add(const PoEntry& entry);
  // Writes what is left; the cursor of `pot` then stands at 0.
  void Finish();

 private:
  ByteBuffer& pot_;
  std::string written_;
};

// The header, then the entries of TemplateEntries, handed to `write` a piece at a time in their
// order, as they are formatted on up to `threads` threads: the template is the same whatever
// their number, and never held whole.
ExportResult WriteTemplate(const ByteBuffer& binary, const std::vector<StringOccurrence>& strings,
                           const TextPartTranslations& translations, const ExportOptions& options,
                           const std::function<void(std::string_view)>& write, int threads = 1);

// The same, written into the empty `pot`.
ExportResult WriteTemplate(const ByteBuffer& binary, const std::vector<StringOccurrence>& strings,
                           const TextPartTranslations& translations, const ExportOptions& options,
                           ByteBuffer& pot, int threads = 1);

// The header, then `entries` (their extracted comments filled in), each released once written:
// the template of a container, whose entries are merged before any is written (a folder's, of
// many more, is written in chunks on the threads: WriteFolderTemplate).
void WriteTemplate(const ExportOptions& options, std::deque<PoEntry>& entries, ByteBuffer& pot);

}  // namespace jot
