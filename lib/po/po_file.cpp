#include "po_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

#include "ascii.h"
#include "hex_digit.h"
#include "po_entry_table.h"
#include "utf8.h"

namespace jot {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// gettext's tools wrap reference comments at this many columns, also with --no-wrap.
constexpr size_t kReferenceWidth = 79;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// The words of a comment line: separated by blanks (and CRs, which could not be written back
// at a line's end), or also by commas for flags.
std::vector<std::string> Words(std::string_view text, bool commas) {
  auto separates = [commas](char c) { return IsBlank(c) || c == '\r' || (commas && c == ','); };
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && separates(text[at])) {
      ++at;
    }
    size_t end = at;
    while (end < text.size() && !separates(text[end])) {
      ++end;
    }
    if (end > at) {
      words.emplace_back(text.substr(at, end - at));
    }
    at = end;
  }
  return words;
}

// Which string the lines being read add to.
enum class Part { kNone, kContext, kId, kTranslation };

// Reads a PO file line by line into entries. Every refusal names the file and the line.
class PoReader {
 public:
  PoReader(std::string_view bytes, const std::string& fileName, bool keepComments,
           const std::function<void(PoEntry&)>* take = nullptr)
      : bytes_(bytes), file_(fileName), keepComments_(keepComments), take_(take) {}

  PoFile Read() {
    if (bytes_.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
      bytes_.remove_prefix(kByteOrderMark.size());
    }
    // Room for every entry at once: growing by doubling would hold the old and the new array
    // together, and a catalogue of millions of entries is most of what an import holds.
    if (take_ == nullptr) {
      file_contents_.entries.reserve(CountPoEntriesAtMost(bytes_));
    }
    size_t at = 0;
    while (at < bytes_.size()) {
      size_t end = bytes_.find('\n', at);
      if (end == std::string_view::npos) {
        end = bytes_.size();
      }
      std::string_view line = bytes_.substr(at, end - at);
      // CR LF line ends. Blanks and CRs at the end of a line carry nothing (outside strings they
      // could not be written back into a comment), so they go too.
      while (!line.empty() && (line.back() == '\r' || IsBlank(line.back()))) {
        line.remove_suffix(1);
      }
      ++lineNumber_;
      CheckBytes(line);
      ReadLine(line);
      at = end + 1;
    }
    FinishEntry();
    CheckCharset();
    if (firstInvalidLine_ != 0) {
      Refuse(firstInvalidLine_, "invalid UTF-8");
    }
    if (take_ == nullptr) {
      CheckDuplicates();
    }
    return std::move(file_contents_);
  }

 private:
  [[noreturn]] void Refuse(int line, const std::string& reason) const {
    throw PoFileError(file_, line, reason);
  }
  [[noreturn]] void Refuse(const std::string& reason) const { Refuse(lineNumber_, reason); }

  void CheckBytes(std::string_view line) {
    if (line.find('\0') != std::string_view::npos) {
      Refuse("a NUL byte, which a PO file cannot hold");
    }
    // Reported at the end, after the charset: a file in another charset is told to convert.
    if (firstInvalidLine_ == 0 && !IsValidUtf8(line)) {
      firstInvalidLine_ = lineNumber_;
    }
    if (firstNonAsciiLine_ == 0 &&
        std::any_of(line.begin(), line.end(), [](char c) { return (c & 0x80) != 0; })) {
      firstNonAsciiLine_ = lineNumber_;
    }
  }

  void ReadLine(std::string_view line) {
    std::string_view rest = TrimBlanks(line);
    if (rest.empty()) {
      return;
    }
    if (rest.front() == '#') {
      ReadComment(rest);
    } else if (rest.front() == '"') {
      ReadContinuation(rest);
    } else {
      ReadKeyword(rest);
    }
  }

  void ReadComment(std::string_view comment) {
    // Obsolete entries and previous strings carry nothing that is used.
    const char kind = comment.size() > 1 ? comment[1] : ' ';
    if (kind == '~') {
      CountObsoleteEntry(comment.substr(2));
      return;
    }
    if (part_ == Part::kTranslation) {
      FinishEntry();
    } else if (part_ != Part::kNone) {
      Refuse("a comment inside an entry, before its msgstr");
    }
    if (kind == '|' || (!keepComments_ && kind != ',')) {
      return;
    }
    std::string_view text = comment.substr(comment.size() > 1 ? 2 : 1);
    switch (kind) {
      case ',':
        for (std::string& flag : Words(text, true)) {
          entry_.flags.push_back(std::move(flag));
        }
        break;
      case ':':
        for (std::string& reference : Words(text, false)) {
          entry_.references.push_back(std::move(reference));
        }
        break;
      case '.':
        entry_.extractedComments.emplace_back(TrimBlanks(text));
        break;
      default:
        // "# text": the text after the one blank that follows "#".
        text = comment.substr(1);
        if (!text.empty() && text.front() == ' ') {
          text.remove_prefix(1);
        }
        entry_.translatorComments.emplace_back(text);
        break;
    }
  }

  // Every obsolete entry has one msgid line, "#~ msgid ...", whatever else it holds (a
  // msgctxt, previous strings "#~| msgid").
  void CountObsoleteEntry(std::string_view text) {
    text = TrimBlanks(text);
    constexpr std::string_view kKeyword = "msgid";
    if (text.substr(0, kKeyword.size()) == kKeyword &&
        (text.size() == kKeyword.size() || IsBlank(text[kKeyword.size()]) ||
         text[kKeyword.size()] == '"')) {
      ++file_contents_.obsoleteEntries;
    }
  }

  void ReadContinuation(std::string_view rest) {
    if (part_ == Part::kNone || target_ == nullptr) {
      Refuse("a string without a keyword before it");
    }
    ReadStrings(rest, *target_);
  }

  void ReadKeyword(std::string_view rest) {
    size_t end = 0;
    while (end < rest.size() && !IsBlank(rest[end]) && rest[end] != '"') {
      ++end;
    }
    const std::string keyword(rest.substr(0, end));
    std::string_view strings = TrimBlanks(rest.substr(end));
    if (keyword == "msgid_plural" || keyword.rfind("msgstr[", 0) == 0) {
      Refuse("plural entries (" + keyword + ") are not supported");
    }
    if (keyword != "msgctxt" && keyword != "msgid" && keyword != "msgstr") {
      Refuse("unknown keyword '" + keyword + "'");
    }
    if (strings.empty() || strings.front() != '"') {
      Refuse("a string in double quotes must follow " + keyword);
    }
    if (keyword == "msgctxt") {
      StartEntry();
      if (part_ != Part::kNone) {
        Refuse("msgctxt must come before msgid");
      }
      part_ = Part::kContext;
      spareContext_.clear();
      entry_.context.emplace(std::move(spareContext_));
      target_ = &*entry_.context;
    } else if (keyword == "msgid") {
      StartEntry();
      if (part_ != Part::kNone && part_ != Part::kContext) {
        Refuse("a second msgid in one entry");
      }
      part_ = Part::kId;
      target_ = &entry_.id;
    } else {
      if (part_ != Part::kId) {
        Refuse(part_ == Part::kTranslation ? "a second msgstr in one entry"
                                           : "msgstr without a msgid before it");
      }
      part_ = Part::kTranslation;
      target_ = &entry_.translation;
      translationLine_ = lineNumber_;
      translationLines_.clear();
      entry_.translationLine = lineNumber_;
    }
    ReadStrings(strings, *target_);
  }

  // A msgctxt or msgid after a complete entry starts the next one.
  void StartEntry() {
    if (part_ == Part::kTranslation) {
      FinishEntry();
    }
    if (entry_.line == 0) {
      entry_.line = lineNumber_;
    }
  }

  // Reads one or more strings in double quotes, separated by blanks, onto the end of `value`.
  void ReadStrings(std::string_view rest, std::string& value) {
    if (target_ == &entry_.translation) {
      translationLines_.push_back({value.size(), lineNumber_});
    }
    size_t at = 0;
    while (at < rest.size()) {
      if (rest[at] != '"') {
        Refuse("unexpected text after a string: '" + std::string(rest.substr(at)) + "'");
      }
      at = ReadOneString(rest, at + 1, value);
      while (at < rest.size() && IsBlank(rest[at])) {
        ++at;
      }
    }
  }

  // Reads the string whose first byte is at `at` up to its closing quote; gives the offset
  // after that quote.
  size_t ReadOneString(std::string_view rest, size_t at, std::string& value) {
    for (;;) {
      size_t stop = at;
      while (stop < rest.size() && rest[stop] != '"' && rest[stop] != '\\') {
        ++stop;
      }
      if (stop == rest.size()) {
        Refuse("a string that is not closed before the end of the line");
      }
      value.append(rest.substr(at, stop - at));
      if (rest[stop] == '"') {
        return stop + 1;
      }
      at = ReadEscape(rest, stop + 1, value);
    }
  }

  // Decodes the escape whose letter or digit is at `at`; gives the offset after it.
  size_t ReadEscape(std::string_view rest, size_t at, std::string& value) {
    if (at >= rest.size()) {
      Refuse("a string that is not closed before the end of the line");
    }
    const char c = rest[at];
    static constexpr std::string_view kLetters = "ntrabfv\"\\";
    static constexpr std::string_view kBytes = "\n\t\r\a\b\f\v\"\\";
    if (size_t which = kLetters.find(c); which != std::string_view::npos) {
      value += kBytes[which];
      return at + 1;
    }
    unsigned code = 0;
    size_t end = at;
    if (c >= '0' && c <= '7') {
      while (end < rest.size() && end < at + 3 && rest[end] >= '0' && rest[end] <= '7') {
        code = code * 8 + static_cast<unsigned>(rest[end] - '0');
        ++end;
      }
    } else if (c == 'x' && at + 1 < rest.size() &&
               HexDigitValue(static_cast<unsigned char>(rest[at + 1])) >= 0) {
      end = at + 1;
      while (end < rest.size() && HexDigitValue(static_cast<unsigned char>(rest[end])) >= 0) {
        code = std::min(
            code * 16 + static_cast<unsigned>(HexDigitValue(static_cast<unsigned char>(rest[end]))),
            0x1000u);
        ++end;
      }
    } else {
      Refuse(std::string("invalid escape sequence '\\") + c + "'");
    }
    if (code > 0xFF) {
      Refuse("an escape for a value above one byte: '\\" + std::string(rest.substr(at, end - at)) +
             "'");
    }
    if (code == 0) {
      Refuse("an escape for a NUL character, which a PO string cannot hold");
    }
    escapedHighByte_ = escapedHighByte_ || code > 0x7F;
    value += static_cast<char>(code);
    return end;
  }

  void FinishEntry() {
    if (part_ == Part::kContext || part_ == Part::kId) {
      Refuse(entry_.line, "an entry without msgstr");
    }
    if (part_ == Part::kNone) {
      // Comments that no entry follows (at the end, or before obsolete entries) are dropped.
      entry_ = PoEntry{};
      return;
    }
    // Invalid bytes in the lines themselves are reported with their line at the end; the lines
    // were valid, so only an escape for a byte above 0x7F can have broken a value.
    if (escapedHighByte_ && firstInvalidLine_ == 0 &&
        (!IsValidUtf8(entry_.id) || !IsValidUtf8(entry_.translation) ||
         (entry_.context && !IsValidUtf8(*entry_.context)))) {
      Refuse(entry_.line, "an escape that makes invalid UTF-8");
    }
    escapedHighByte_ = false;
    if (entry_.id.empty() && !entry_.context && file_contents_.header) {
      Refuse(entry_.line, "a second header entry (the first is on line " +
                              std::to_string(file_contents_.header->line) + ")");
    }
    if (entry_.id.empty() && !entry_.context) {
      headerTranslationLines_ = translationLines_;
      headerTranslationLine_ = translationLine_;
      file_contents_.header = std::move(entry_);
      entry_ = PoEntry{};
    } else if (take_ != nullptr) {
      (*take_)(entry_);
      ClearEntry();
    } else {
      file_contents_.entries.push_back(std::move(entry_));
      entry_ = PoEntry{};
    }
    part_ = Part::kNone;
    target_ = nullptr;
  }

  // Empties the entry that was handed to the taker, keeping the room its strings had: the next
  // entry's texts go there, so that reading entries one by one asks for no memory at all once
  // the longest have been seen (on several threads at once, asking is what costs).
  void ClearEntry() {
    if (entry_.context) {
      spareContext_ = std::move(*entry_.context);
      entry_.context.reset();
    }
    entry_.id.clear();
    entry_.translation.clear();
    entry_.translatorComments.clear();
    entry_.extractedComments.clear();
    entry_.references.clear();
    entry_.flags.clear();
    entry_.line = 0;
    entry_.translationLine = 0;
  }

  // Refuses the first entry whose (msgctxt, msgid) an earlier entry has already. Done once all
  // entries stand still in memory, so the check keeps no copy of any text.
  void CheckDuplicates() const {
    PoEntryTable seen(file_contents_.entries);
    for (size_t i = 0; i < file_contents_.entries.size(); ++i) {
      const size_t earlier = seen.Insert(i);
      if (earlier != PoEntryTable::kNone) {
        Refuse(file_contents_.entries[i].line,
               "a second entry with the same msgctxt and msgid (the first is on line " +
                   std::to_string(file_contents_.entries[earlier].line) + ")");
      }
    }
  }

  // The line of the header on which the byte at `offset` of its msgstr stands.
  int HeaderLineOf(size_t offset) const {
    int line = headerTranslationLine_;
    for (const auto& [start, number] : headerTranslationLines_) {
      if (start <= offset) {
        line = number;
      }
    }
    return line;
  }

  void CheckCharset() const {
    if (!file_contents_.header) {
      return;
    }
    const std::optional<HeaderCharset> found =
        FindHeaderCharset(file_contents_.header->translation);
    if (!found || found->IsUtf8()) {
      return;
    }
    const std::string charset(found->name);
    const std::string name = AsciiLowerCase(charset);
    if (name == "ascii" || name == "us-ascii" || name == "ansi_x3.4-1968") {
      if (firstNonAsciiLine_ != 0) {
        Refuse(firstNonAsciiLine_, "text outside ASCII in a file whose header says charset=" +
                                       charset + "; make it say charset=UTF-8");
      }
      return;
    }
    Refuse(HeaderLineOf(found->offset), "the charset " + charset +
                                            " is not supported; convert the file to UTF-8 with "
                                            "msgconv --to-code=UTF-8");
  }

  std::string_view bytes_;
  const std::string& file_;
  int lineNumber_ = 0;
  int firstNonAsciiLine_ = 0;
  int firstInvalidLine_ = 0;
  PoFile file_contents_;
  PoEntry entry_;
  std::string spareContext_;  // the room of the last msgctxt handed over, for the next one
  Part part_ = Part::kNone;
  std::string* target_ = nullptr;
  // Where each line of the current msgstr begins in its value, for messages about the header.
  int translationLine_ = 0;
  std::vector<std::pair<size_t, int>> translationLines_;
  int headerTranslationLine_ = 0;
  std::vector<std::pair<size_t, int>> headerTranslationLines_;
  bool keepComments_ = true;
  const std::function<void(PoEntry&)>* take_;  // where each entry goes, when not kept
  bool escapedHighByte_ = false;
};

// The escape letter of each byte that gettext writes escaped, or 0 for a byte that stands as it is.
struct EscapeTable {
  char letter[256] = {};
  constexpr EscapeTable() {
    letter[static_cast<unsigned char>('\n')] = 'n';
    letter[static_cast<unsigned char>('\t')] = 't';
    letter[static_cast<unsigned char>('\r')] = 'r';
    letter[static_cast<unsigned char>('\a')] = 'a';
    letter[static_cast<unsigned char>('\b')] = 'b';
    letter[static_cast<unsigned char>('\f')] = 'f';
    letter[static_cast<unsigned char>('\v')] = 'v';
    letter[static_cast<unsigned char>('"')] = '"';
    letter[static_cast<unsigned char>('\\')] = '\\';
  }
};
constexpr EscapeTable kEscapes;

// True when one of the eight bytes may need an escape: a byte below 0x0E, '"' or '\\'. Most
// words of a text hold none, and are passed over whole.
bool MayNeedEscape(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  auto hasZeroByte = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return (((word - kOnes * 0x0E) & ~word & kHighs) | hasZeroByte(word ^ (kOnes * '"')) |
          hasZeroByte(word ^ (kOnes * '\\'))) != 0;
}

// Appends the string in double quotes with gettext's escapes; other bytes stand as they are.
void AppendQuoted(std::string& out, std::string_view text) {
  // Room for the worst case (every byte escaped), written through a pointer, then cut to size.
  const size_t start = out.size();
  out.resize(start + 2 * text.size() + 2);
  char* to = out.data() + start;
  *to++ = '"';
  const char* from = text.data();
  const char* const end = from + text.size();
  while (from < end) {
    if (end - from >= 8) {
      uint64_t word;
      std::memcpy(&word, from, sizeof word);
      if (!MayNeedEscape(word)) {
        std::memcpy(to, from, sizeof word);
        to += sizeof word;
        from += sizeof word;
        continue;
      }
    }
    for (const char* wordEnd = std::min(from + 8, end); from < wordEnd; ++from) {
      const char letter = kEscapes.letter[static_cast<unsigned char>(*from)];
      if (letter != 0) {
        *to++ = '\\';
        *to++ = letter;
      } else {
        *to++ = *from;
      }
    }
  }
  *to++ = '"';
  out.resize(static_cast<size_t>(to - out.data()));
}

}  // namespace

void AppendPoKeyword(std::string& out, std::string_view keyword, std::string_view value) {
  out += keyword;
  out += ' ';
  size_t firstBreak = value.find('\n');
  if (firstBreak == std::string_view::npos || firstBreak + 1 == value.size()) {
    AppendQuoted(out, value);
    out += '\n';
    return;
  }
  out += "\"\"\n";
  size_t at = 0;
  while (at < value.size()) {
    size_t end = value.find('\n', at);
    end = end == std::string_view::npos ? value.size() : end + 1;
    AppendQuoted(out, value.substr(at, end - at));
    out += '\n';
    at = end;
  }
}

namespace {

void AppendComments(std::string& out, std::string_view marker,
                    const std::vector<std::string>& comments) {
  for (const std::string& comment : comments) {
    out += marker;
    if (!comment.empty()) {
      out += ' ';
      out += comment;
    }
    out += '\n';
  }
}

}  // namespace

void PoReferenceLines::Add(std::string& out, std::string_view name, std::string_view suffix) {
  const size_t width = name.size() + suffix.size();
  if (column_ == 0) {
    out += "#:";
    column_ = 2;
  } else if (column_ > 2 && column_ + 1 + width > kReferenceWidth) {
    out += "\n#:";
    column_ = 2;
  }
  out += ' ';
  out += name;
  out += suffix;
  column_ += 1 + width;
}

void PoReferenceLines::End(std::string& out) {
  if (column_ != 0) {
    out += '\n';
    column_ = 0;
  }
}

namespace {

void AppendReferences(std::string& out, const std::vector<std::string>& references) {
  PoReferenceLines lines;
  for (const std::string& reference : references) {
    lines.Add(out, reference);
  }
  lines.End(out);
}

void AppendFlags(std::string& out, const std::vector<std::string>& flags) {
  if (flags.empty()) {
    return;
  }
  // gettext puts "fuzzy" first.
  std::vector<const std::string*> ordered;
  for (const std::string& flag : flags) {
    if (flag == "fuzzy") {
      ordered.insert(ordered.begin(), &flag);
    } else {
      ordered.push_back(&flag);
    }
  }
  out += "#,";
  for (size_t i = 0; i < ordered.size(); ++i) {
    out += i == 0 ? " " : ", ";
    out += *ordered[i];
  }
  out += '\n';
}

}  // namespace

std::string QuotePoString(std::string_view text) {
  std::string quoted;
  AppendQuoted(quoted, text);
  return quoted;
}

bool PoEntry::IsFuzzy() const {
  return std::find(flags.begin(), flags.end(), "fuzzy") != flags.end();
}

PoFile ReadPoFile(std::string_view bytes, const std::string& fileName) {
  return PoReader(bytes, fileName, true).Read();
}

PoFile ReadPoTranslations(std::string_view bytes, const std::string& fileName) {
  return PoReader(bytes, fileName, false).Read();
}

PoFile ReadPoEntries(std::string_view bytes, const std::string& fileName,
                     const std::function<void(PoEntry&)>& take) {
  return PoReader(bytes, fileName, false, &take).Read();
}

size_t CountPoEntriesAtMost(std::string_view bytes) {
  constexpr std::string_view kKeyword = "msgid";
  size_t count = bytes.substr(0, kKeyword.size()) == kKeyword ? 1 : 0;
  for (size_t at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
    if (bytes.compare(at + 1, kKeyword.size(), kKeyword) == 0) {
      ++count;
    }
  }
  return count;
}

bool HeaderCharset::IsUtf8() const {
  const std::string lower = AsciiLowerCase(name);
  return lower == "utf-8" || lower == "utf8" || lower == "charset";
}

std::optional<HeaderCharset> FindHeaderCharset(std::string_view text) {
  const std::string lower = AsciiLowerCase(text);
  size_t at = lower.find("content-type:");
  if (at == std::string::npos) {
    return std::nullopt;
  }
  const size_t lineEnd = lower.find('\n', at);
  at = lower.find("charset=", at);
  if (at == std::string::npos || (lineEnd != std::string::npos && at > lineEnd)) {
    return std::nullopt;
  }
  const size_t start = at + std::string_view("charset=").size();
  size_t end = start;
  while (end < text.size() && text[end] != ';' && text[end] != '\n' && !IsBlank(text[end])) {
    ++end;
  }
  return HeaderCharset{text.substr(start, end - start), start};
}

std::optional<std::string> HeaderField(const PoEntry& header, std::string_view field) {
  const std::string wanted = AsciiLowerCase(field) + ":";
  std::string_view text = header.translation;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (AsciiLowerCase(line.substr(0, wanted.size())) == wanted) {
      return std::string(TrimBlanks(line.substr(wanted.size())));
    }
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

void AppendPoEntry(std::string& out, const PoEntry& entry, bool first) {
  if (!first) {
    out += '\n';
  }
  for (const std::string& comment : entry.translatorComments) {
    out += comment.empty() ? "#" : "# " + comment;
    out += '\n';
  }
  AppendComments(out, "#.", entry.extractedComments);
  AppendReferences(out, entry.references);
  AppendFlags(out, entry.flags);
  if (entry.context) {
    AppendPoKeyword(out, "msgctxt", *entry.context);
  }
  AppendPoKeyword(out, "msgid", entry.id);
  AppendPoKeyword(out, "msgstr", entry.translation);
}

}  // namespace jot
