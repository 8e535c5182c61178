// gettext PO files: reading what gettext's tools, Poedit and Weblate write, and writing entries
// the way gettext's tools write them.
//
// The reader takes UTF-8 (or ASCII) files with LF or CR LF line ends and an optional byte order
// mark; strings split over several lines; the escapes \n \t \r \" \\ \a \b \f \v, octal (one to
// three digits) and hexadecimal; translator (#), extracted (#.), reference (#:) and flag (#,)
// comments; previous strings (#|) and obsolete entries (#~), which it skips (counting the
// obsolete entries). It refuses, with the
// line, everything else: another charset, plural entries, an unclosed string, an unknown
// keyword, an escape gettext does not define, invalid UTF-8, a NUL, entries out of shape and a
// second entry with the same (msgctxt, msgid).
//
// The writer writes what `msgcat --no-wrap` writes for the same entries: strings are split after
// each "\n" and never at a width, reference comments are wrapped at 79 columns.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"

namespace jot {

// A refusal of a PO file: which file, which line (from 1), and why.
class PoFileError : public Failure {
 public:
  PoFileError(std::string file, int line, const std::string& reason)
      : Failure(FailureKind::kPoFile, file + ":" + std::to_string(line) + ": " + reason),
        file_(std::move(file)),
        line_(line),
        reason_(reason) {}
  const std::string& File() const { return file_; }
  int Line() const { return line_; }
  const std::string& Reason() const { return reason_; }

 private:
  std::string file_;
  int line_;
  std::string reason_;
};

struct PoEntry {
  std::optional<std::string> context;           // msgctxt
  std::string id;                               // msgid
  std::string translation;                      // msgstr
  std::vector<std::string> translatorComments;  // "# " lines, without the "# "
  std::vector<std::string> extractedComments;   // "#." lines, without the "#. "
  std::vector<std::string> references;          // the words of "#:" lines
  std::vector<std::string> flags;               // the words of "#," lines
  int line = 0;             // where the entry's msgctxt or msgid stands (0 for an entry not read)
  int translationLine = 0;  // where its msgstr keyword stands (0 for an entry not read)

  bool IsFuzzy() const;
};

struct PoFile {
  std::optional<PoEntry> header;  // the entry with an empty msgid and no msgctxt
  std::vector<PoEntry> entries;   // every other entry that is not obsolete, in the file's order
  int64_t obsoleteEntries = 0;    // the "#~" entries, which carry no translation that is used
};

// Reads a whole PO file. `fileName` is named in every refusal (PoFileError).
PoFile ReadPoFile(std::string_view bytes, const std::string& fileName);

// As ReadPoFile, checking everything alike, but keeping of the comments only the flags: what an
// import needs, in less memory.
PoFile ReadPoTranslations(std::string_view bytes, const std::string& fileName);

// As ReadPoTranslations, refusing alike, but hands every entry but the header to `take` as soon
// as it is read (to be copied: it is reused) instead of keeping it, and leaves the check for a
// second entry with the same msgctxt and msgid to the taker. Gives the header and the count of
// obsolete entries, with no entries.
PoFile ReadPoEntries(std::string_view bytes, const std::string& fileName,
                     const std::function<void(PoEntry&)>& take);

// How many entries a PO file may hold, from above (the lines that begin with "msgid"): room to
// reserve at once.
size_t CountPoEntriesAtMost(std::string_view bytes);

// The value of a header field ("Content-Type" and so on), when the header holds it.
std::optional<std::string> HeaderField(const PoEntry& header, std::string_view field);

// The charset that a header's Content-Type line names: the name as written ("UTF-8") and where
// it begins in the header's msgstr.
struct HeaderCharset {
  std::string_view name;
  size_t offset = 0;

  // UTF-8 by either name, or the placeholder "CHARSET" of a template that nobody has set yet,
  // whose bytes are read as UTF-8 all the same.
  bool IsUtf8() const;
};

// The charset of the header's msgstr, or nothing when its Content-Type names none.
std::optional<HeaderCharset> FindHeaderCharset(std::string_view headerText);

// The text in double quotes with gettext's escapes, as it stands in a PO file.
std::string QuotePoString(std::string_view text);

// Appends one entry as gettext writes it, with the empty line before it unless `first`.
void AppendPoEntry(std::string& out, const PoEntry& entry, bool first);

}  // namespace jot
