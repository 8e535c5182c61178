// jotpo import: the translations of a PO file put into the binary part.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_buffer.h"
#include "markup_check.h"
#include "po_catalogue.h"
#include "po_file.h"
#include "string_source.h"

namespace jot {

// A translation this long is written whole, but the scan (jotsplit, and jotpo on a binary part that
// is no pickle) will not list its string again.
inline constexpr size_t kLongTranslation = 5000;

// What an import did to the strings, added up over the slots of a container and the scripts of a
// folder.
struct StringCounts {
  int64_t translated = 0;    // strings given a translation
  int64_t changed = 0;       // of those, the strings whose bytes the translation changes
  int64_t invalid = 0;       // strings whose entry is left out for its markup errors
  int64_t untranslated = 0;  // strings whose entry has an empty msgstr, or that have no entry
  int64_t fuzzy = 0;         // strings whose entry is fuzzy: left alone
  int64_t leftOut = 0;       // strings a PO file cannot carry (empty, not UTF-8, with a NUL)

  void Add(const StringCounts& more);
};

// Marks in `used` (by entry) every entry that `more` used as well.
void AddUsedEntries(std::vector<bool>& used, const std::vector<bool>& more);

struct ImportResult : StringCounts {
  // With a PoFile only: entries that apply to no string here, and applied entries of
  // kLongTranslation bytes or more.
  std::vector<const PoEntry*> notFound;
  std::vector<const PoEntry*> longTranslations;
  std::vector<size_t>
      longEntries;         // the numbers of the applied entries of kLongTranslation or more
  std::vector<bool> used;  // by entry of the file: whether it applies to a string here
  // Translations that a literal inside code cannot hold (a raw literal): by entry, in the order
  // of the code, each entry once. The code strings that hold such a literal are left as they
  // are.
  struct Refusal {
    size_t entry;
    std::string reason;
  };
  std::vector<Refusal> refusals;
};

// The translations of the catalogue that literals of `literals` (of one binary part) cannot hold,
// as ImportTranslations would find them, without making the import.
std::vector<ImportResult::Refusal> LiteralRefusals(const std::vector<CodeTextLiteral>& literals,
                                                   const PoCatalogue& catalogue);

// Whether some translation of the catalogue holds a character that a raw literal may be unable
// to hold (a quote, a backslash, a line break, a NUL): else no literal can refuse any.
bool AnyLiteralMayRefuse(const PoCatalogue& catalogue);

// Adds `more` to `refusals`, each entry once.
void AddRefusals(std::vector<ImportResult::Refusal>& refusals,
                 const std::vector<ImportResult::Refusal>& more);

// The markup of every entry that import would apply (a non-empty msgstr, not fuzzy), its msgstr
// checked against its msgid, on `threads` threads; the same report for any number. The entries
// are those of the catalogue, indexed or not; each finding is reported at the entry's
// TranslationLine.
struct EntryMarkup {
  size_t entry;  // the entry's number in the catalogue
  MarkupFinding finding;
};
struct MarkupReport {
  std::vector<EntryMarkup> findings;  // in the file's order
  std::vector<bool> invalid;          // by entry of the file: it holds an error
  int64_t invalidEntries = 0;
};
MarkupReport CheckTranslationMarkup(const PoCatalogue& catalogue, int threads = 1);

// As above, but hands each finding to `found`, in the file's order, as the pieces of entries are
// checked, instead of keeping it in the report: a file whose every entry has a warning then
// needs no memory for all of them at once.
MarkupReport CheckTranslationMarkup(const PoCatalogue& catalogue, int threads,
                                    const std::function<void(const EntryMarkup&)>& found);

// Marks the entries with markup errors as left out of the import (PoCatalogue::LeaveOut).
void LeaveOutInvalidEntries(PoCatalogue& catalogue, const MarkupReport& report);

// What became of each entry of the file, obsolete ones included; each entry counts once.
struct EntryCounts {
  int64_t applied = 0;       // translated, and applied to a string
  int64_t untranslated = 0;  // an empty msgstr
  int64_t fuzzy = 0;         // translated but fuzzy: skipped
  int64_t invalid = 0;       // translated, but left out for its markup errors
  int64_t notFound = 0;      // applies to no string
  int64_t obsolete = 0;      // "#~" entries: never read
  int64_t Total() const { return applied + untranslated + fuzzy + invalid + notFound + obsolete; }
};

// `used`: by entry, whether it applies to a string. The entries left out are counted as invalid.
EntryCounts CountEntries(const PoCatalogue& catalogue, const std::vector<bool>& used);

// Whether import skips an entry that applies to a string as fuzzy: a translation is there, but
// is marked as not to be used yet.
bool IsSkippedAsFuzzy(const PoCatalogue& catalogue, size_t entry);

// As below, with a catalogue read or made beforehand (it is only read, so threads may share
// it); fills `used` (which of the catalogue's entries apply to a string here) and `longEntries`,
// not `notFound` nor `longTranslations`. The strings of an entry left out keep their text and
// count as `invalid`.
ImportResult ImportTranslations(const ByteBuffer& binary,
                                const std::vector<StringOccurrence>& strings,
                                const PoCatalogue& catalogue, ByteBuffer& newBinary,
                                const std::vector<PickleFrame>& frames = {},
                                const std::vector<CodeTextLiteral>* literals = nullptr);

// Builds the empty `newBinary` from `binary`: every string whose entry (the one with the
// occurrence's msgctxt, when the file has it, else the one without msgctxt) has a non-empty msgstr
// and is not fuzzy gets that msgstr as its text, with its length field rewritten; everything else
// is copied unchanged. Each code string with `literals` that have translations is rewritten
// with every such literal's value replaced inside the code (ReplaceCodeLiterals: the same quotes
// and prefix, every other byte of the code as it was), or left whole when one of them cannot
// hold its translation (a refusal). The length field of every frame (in increasing order of
// offsets, as the pickle reader gives them) that holds a changed string is rewritten by the change
// of length inside it, so that the pickle still loads.
ImportResult ImportTranslations(const ByteBuffer& binary,
                                const std::vector<StringOccurrence>& strings, const PoFile& po,
                                ByteBuffer& newBinary, const std::vector<PickleFrame>& frames = {},
                                const std::vector<CodeTextLiteral>* literals = nullptr);

}  // namespace jot
