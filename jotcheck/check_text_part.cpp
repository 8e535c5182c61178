#include "check_text_part.h"

#include <algorithm>
#include <cstdio>

#include "failure.h"
#include "pickle_reader.h"
#include "string_places.h"
#include "string_record.h"
#include "string_scan.h"
#include "text_part.h"
#include "utf8.h"

namespace jot {

namespace {

constexpr uint8_t kLineFeed = '\n';
constexpr uint8_t kCarriageReturn = '\r';
// How much of a damaged header line a message shows.
constexpr size_t kShownLineBytes = 40;
// A line that begins with "<" and holds at least this many hexadecimal digits, which make at
// least half of its bytes, is taken for a damaged header rather than a line of a text.
constexpr int kHeaderLikeDigits = 6;
// The line ends that follow a text as written: its own, and that of the empty line after it.
constexpr int kLayoutLineEnds = 2;

// The string records of the binary part, as the unpacker lists them, and for each whether a
// record of the text part names it.
struct StringList {
  std::vector<TextRecordOffsets> strings;
  std::vector<bool> named;
};

// A record of the text part as far as the order of records is concerned.
struct PlacedRecord {
  int32_t start;
  int32_t end;
  int32_t line;
};

// Everything a run of the checks shares.
struct CheckState {
  const ByteBuffer& binary;
  const ByteBuffer& textPart;
  std::vector<int32_t> lineFeeds;  // positions of every LF in the text part
  StringList strings;
  // The binary part read as a pickle: which string records are strings of the script, their
  // classes and the frames. When it does not read as one, only the scan's records count.
  PickleReading pickle;
  // The verdict of each of the pickle's places, decided by the strings of this script, as jotpo
  // decides them for a single script.
  std::vector<PlaceVerdict> verdicts;
  std::vector<PlacedRecord> placed;  // records within the binary part, in the text part's order
  int32_t lastRecordLine = 0;        // the header line of the record read last; 0 before any
  CheckResult result;
};

// One record as read, with what the checks need to know about it.
struct RecordUnderCheck {
  TextRecordOffsets offsets;
  TextRecordPlace place;
  int32_t line;           // of its header
  bool withinBinary;      // 0 <= start <= end <= the binary part's size
  bool namesString;       // its offsets are those of a string record of the binary part
  bool edited;            // jotpack would write its text in place of the string
  std::string_view text;  // as read: without the line breaks at its end
};

std::string_view Bytes(const ByteBuffer& buffer) {
  return {reinterpret_cast<const char*>(buffer.Data()), static_cast<size_t>(buffer.Size())};
}

// The record header as the unpacker writes it for these offsets.
std::string HeaderText(TextRecordOffsets offsets) {
  char header[kRecordHeaderSize];
  FormatRecordHeader(offsets, header);
  return std::string(header, sizeof header);
}

std::string Counted(int64_t count, const char* singular, const char* plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

void Report(CheckState& state, int32_t line, Severity severity, std::string message) {
  state.result.findings.push_back({line, severity, std::move(message)});
}

std::vector<int32_t> LineFeedPositions(const ByteBuffer& textPart) {
  std::vector<int32_t> positions;
  std::string_view bytes = Bytes(textPart);
  for (size_t at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
    positions.push_back(static_cast<int32_t>(at));
  }
  return positions;
}

// The line on which the byte at `position` stands: one more than the LFs before it.
int32_t LineAt(const CheckState& state, int32_t position) {
  auto before = std::lower_bound(state.lineFeeds.begin(), state.lineFeeds.end(), position);
  return static_cast<int32_t>(before - state.lineFeeds.begin()) + 1;
}

// Where the line that holds `position` ends: at its LF, or at the end of the text part.
int32_t LineEnd(const CheckState& state, int32_t position) {
  auto feed = std::lower_bound(state.lineFeeds.begin(), state.lineFeeds.end(), position);
  return feed == state.lineFeeds.end() ? state.textPart.Size() : *feed;
}

// The offset of the first byte of `bytes` that is no part of a UTF-8 character; npos when
// there is none.
size_t FirstInvalidUtf8(std::string_view bytes) {
  const size_t valid = ValidUtf8Prefix(bytes);
  return valid == bytes.size() ? std::string_view::npos : valid;
}

// Where Python's unpickler would stop decoding `bytes` as a string: the first byte that is no
// part of a UTF-8 character, where an encoded surrogate (ED A0..BF 80..BF), which it takes, counts
// as a character; npos when there is none.
size_t FirstByteThePickleRefuses(std::string_view bytes) {
  size_t at = 0;
  for (;;) {
    const size_t invalid = FirstInvalidUtf8(bytes.substr(at));
    if (invalid == std::string_view::npos) {
      return invalid;
    }
    at += invalid;
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[at + i]); };
    const bool surrogate = bytes.size() - at >= 3 && byte(0) == 0xED && byte(1) >= 0xA0 &&
                           byte(1) <= 0xBF && byte(2) >= 0x80 && byte(2) <= 0xBF;
    if (!surrogate) {
      return at;
    }
    at += 3;
  }
}

// The bytes of a line for a message, without its line end, cut at kShownLineBytes bytes:
// control bytes and bytes that are no UTF-8 as \xNN.
std::string ShowLine(const CheckState& state, int32_t from) {
  std::string_view line = Bytes(state.textPart).substr(static_cast<size_t>(from));
  line = line.substr(0, static_cast<size_t>(LineEnd(state, from) - from));
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  const bool cut = line.size() > kShownLineBytes;
  std::string_view rest = line.substr(0, kShownLineBytes);
  std::string shown;
  while (!rest.empty()) {
    const size_t valid = ValidUtf8Prefix(rest);
    for (size_t at = 0; at < std::max<size_t>(valid, 1); ++at) {
      const uint8_t byte = static_cast<uint8_t>(rest[at]);
      if (valid == 0 || byte < 0x20 || byte == 0x7F) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        shown += escaped;
      } else {
        shown += rest[at];
      }
    }
    rest.remove_prefix(std::max<size_t>(valid, 1));
  }
  return cut ? shown + "..." : shown;
}

StringList ListStrings(const ByteBuffer& binary) {
  StringList list;
  ScanForStringRecords(binary.Data(), binary.Size(), [&](int32_t start, int32_t end) {
    list.strings.push_back({start, end});
  });
  list.named.assign(list.strings.size(), false);
  return list;
}

// Marks the string record with these offsets as named; false when there is none.
bool NameString(StringList& list, TextRecordOffsets offsets) {
  auto found = std::lower_bound(
      list.strings.begin(), list.strings.end(), offsets.start,
      [](const TextRecordOffsets& string, int32_t start) { return string.start < start; });
  if (found == list.strings.end() || found->start != offsets.start || found->end != offsets.end) {
    return false;
  }
  list.named[static_cast<size_t>(found - list.strings.begin())] = true;
  return true;
}

bool IsHexDigit(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// "<", 8 hexadecimal digits, ":", 8 hexadecimal digits, ">", then CR LF, LF or the end.
bool IsWellFormedHeaderLine(const CheckState& state, int32_t header) {
  std::string_view rest = Bytes(state.textPart).substr(static_cast<size_t>(header));
  if (rest.size() < static_cast<size_t>(kRecordHeaderSize)) {
    return false;
  }
  for (int32_t i = 0; i < kRecordHeaderSize; ++i) {
    const uint8_t c = static_cast<uint8_t>(rest[static_cast<size_t>(i)]);
    const bool fits = i == 0                       ? c == '<'
                      : i == 1 + kOffsetFieldSize  ? c == ':'
                      : i == kRecordHeaderSize - 1 ? c == '>'
                                                   : IsHexDigit(c);
    if (!fits) {
      return false;
    }
  }
  std::string_view lineEnd = rest.substr(static_cast<size_t>(kRecordHeaderSize), 2);
  return lineEnd.empty() || lineEnd == "\r" || lineEnd == "\r\n" || lineEnd[0] == '\n';
}

// A line that begins with "<" and consists mostly of hexadecimal digits, enough of them: a header
// that was damaged, rather than a line of a text.
bool LooksLikeAHeader(const CheckState& state, int32_t header) {
  std::string_view line = Bytes(state.textPart).substr(static_cast<size_t>(header) + 1);
  line = line.substr(0, static_cast<size_t>(LineEnd(state, header) - header - 1));
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  const auto digits = std::count_if(line.begin(), line.end(),
                                    [](char c) { return IsHexDigit(static_cast<uint8_t>(c)); });
  return digits >= kHeaderLikeDigits && 2 * static_cast<size_t>(digits) >= line.size();
}

void ReportDamagedHeader(CheckState& state, int32_t header) {
  Report(state, LineAt(state, header), Severity::kError,
         "damaged record header \"" + ShowLine(state, header) +
             "\": a header is \"<\", 8 hexadecimal digits, \":\", 8 hexadecimal digits and \">\" "
             "alone on its line; restore it as jotsplit wrote it");
}

// A "<" whose offset fields do not convert: jotpack would fail on it.
void ReportUnreadableHeader(CheckState& state, int32_t header) {
  const int32_t line = LineAt(state, header);
  if (LooksLikeAHeader(state, header)) {
    ReportDamagedHeader(state, header);
  } else if (state.lastRecordLine > 0) {
    Report(state, line, Severity::kError,
           "a line of a text may not begin with '<': this line belongs to the text under the "
           "header at line " +
               std::to_string(state.lastRecordLine) +
               ", but jotpack would read it as a record header; move the '<' away from the start "
               "of the line");
  } else {
    Report(state, line, Severity::kError,
           "a note before the first record header may not hold '<': jotpack would read it as a "
           "record header; remove the '<' or the note");
  }
}

void CheckHeaderLine(CheckState& state, const RecordUnderCheck& record) {
  if (!IsWellFormedHeaderLine(state, record.place.header)) {
    ReportDamagedHeader(state, record.place.header);
  }
}

void CheckOffsets(CheckState& state, const RecordUnderCheck& record) {
  const TextRecordOffsets offsets = record.offsets;
  const uint32_t size = static_cast<uint32_t>(state.binary.Size());
  const char* restore = ": the header was changed, or the text part belongs to another script";
  if (offsets.start == kNoRecord) {
    Report(state, record.line, Severity::kError,
           "start offset FFFFFFFF marks the end of the records: jotpack would leave this record "
           "and every record after it out; restore the header as jotsplit wrote it");
  } else if (static_cast<uint32_t>(offsets.start) > size ||
             static_cast<uint32_t>(offsets.end) > size) {
    Report(state, record.line, Severity::kError,
           std::string("the ") + (static_cast<uint32_t>(offsets.start) > size ? "start" : "end") +
               " offset of " + HeaderText(offsets) + " lies past the end of the binary part (" +
               std::to_string(state.binary.Size()) + " bytes)" + restore);
  } else if (offsets.start > offsets.end) {
    Report(state, record.line, Severity::kError,
           "the start offset of " + HeaderText(offsets) +
               " lies after its end offset: the header was changed; restore it as jotsplit "
               "wrote it");
  } else if (!record.namesString) {
    Report(state, record.line, Severity::kError,
           HeaderText(offsets) + " names no string record of the binary part" + restore);
  }
}

// Against the record before it: jotpack passes through the binary part once, forward.
void CheckOrder(CheckState& state, const RecordUnderCheck& record) {
  if (!record.withinBinary) {
    return;
  }
  const PlacedRecord here{record.offsets.start, record.offsets.end, record.line};
  if (!state.placed.empty()) {
    const PlacedRecord& before = state.placed.back();
    const std::string other = " the record at line " + std::to_string(before.line);
    if (here.start < before.start) {
      Report(state, here.line, Severity::kError,
             "records out of order: this record comes before" + other +
                 " in the binary part; keep the records in the order jotsplit wrote them");
    } else if (here.start == before.start && here.end == before.end) {
      Report(state, here.line, Severity::kError,
             "this record repeats" + other + "; a record may stand only once");
    } else if (int64_t{here.start} < int64_t{before.end} + kStringRecordHeaderSize) {
      Report(state, here.line, Severity::kError,
             "this record overlaps" + other +
                 ": the header was changed; restore it as jotsplit wrote it");
    }
  }
  state.placed.push_back(here);
}

bool IsLineBreak(uint8_t c) {
  return c == kCarriageReturn || c == kLineFeed;
}

// The line ends in the run of CR and LF bytes that ends the text area, the LF that ends the
// area included: CR LF counts as one.
int CountTrailingLineEnds(const CheckState& state, const TextRecordPlace& place) {
  const uint8_t* data = state.textPart.Data();
  int32_t end =
      place.textAreaEnd < state.textPart.Size() ? place.textAreaEnd + 1 : place.textAreaEnd;
  int32_t from = end;
  while (from > place.textArea && IsLineBreak(data[from - 1])) {
    --from;
  }
  int count = 0;
  for (int32_t at = from; at < end; ++at) {
    if (!(data[at] == kCarriageReturn && at + 1 < end && data[at + 1] == kLineFeed)) {
      ++count;
    }
  }
  return count;
}

void CheckTrailingLineBreaks(CheckState& state, const RecordUnderCheck& record) {
  const bool originalEnds = record.withinBinary && record.offsets.end > record.offsets.start &&
                            IsLineBreak(state.binary.Data()[record.offsets.end - 1]);
  if (originalEnds) {
    Report(state, record.line, Severity::kWarning,
           "the original of this edited text ends in a line break, which will be dropped: "
           "jotpack keeps no line break at the end of an edited text");
  } else if (CountTrailingLineEnds(state, record.place) > kLayoutLineEnds) {
    Report(state, record.line, Severity::kWarning,
           "the empty lines at the end of this edited text will be dropped: jotpack keeps no "
           "line break at the end of an edited text");
  }
}

// The string of the script that the record names, when the binary part reads as a pickle and
// the record names one of its strings: nullptr for a record whose bytes are other data.
const PickleString* RealString(const CheckState& state, const RecordUnderCheck& record) {
  const PickleString* string = FindPickleString(state.pickle, record.offsets.start);
  return string != nullptr && string->end == record.offsets.end ? string : nullptr;
}

bool IsRealString(const CheckState& state, const RecordUnderCheck& record) {
  return state.pickle.ok && record.namesString && RealString(state, record) != nullptr;
}

// The markup the game reads, against the original string. A line break at the end is told of by
// CheckTrailingLineBreaks, in the text part's own terms: an edited text cannot end in one.
void CheckMarkupOfText(CheckState& state, const RecordUnderCheck& record) {
  // Bytes that are no string of the script have their error already.
  if (!record.namesString || (state.pickle.ok && RealString(state, record) == nullptr)) {
    return;
  }
  const std::string_view original =
      Bytes(state.binary)
          .substr(static_cast<size_t>(record.offsets.start),
                  static_cast<size_t>(record.offsets.end - record.offsets.start));
  for (MarkupFinding& finding : CheckMarkup(original, record.text)) {
    if (finding.rule != MarkupRule::kTrailingLineBreak) {
      Report(state, record.line, finding.severity, std::move(finding.message));
    }
  }
}

void CheckEditedText(CheckState& state, const RecordUnderCheck& record) {
  CheckTrailingLineBreaks(state, record);
  CheckMarkupOfText(state, record);
  if (record.text.size() >= kRecordLengthLimit) {
    Report(state, record.line, Severity::kWarning,
           "this edited text is " + std::to_string(record.text.size()) +
               " bytes long: jotpack packs it whole, but jotsplit lists no text of " +
               std::to_string(kRecordLengthLimit) +
               " bytes or more, so it cannot be edited again with these tools");
  }
  const size_t invalid = FirstInvalidUtf8(record.text);
  if (invalid == std::string_view::npos) {
    return;
  }
  // A string of the pickle is decoded as UTF-8 when the script loads; other bytes reach the game
  // as they are.
  const size_t refusedAt =
      IsRealString(state, record) ? FirstByteThePickleRefuses(record.text) : std::string_view::npos;
  const bool refused = refusedAt != std::string_view::npos;
  const size_t shown = refused ? refusedAt : invalid;
  // The text as read is its text area without the line breaks at its end, so its bytes stand in
  // the text part from the text area on.
  const int32_t line = LineAt(state, record.place.textArea + static_cast<int32_t>(shown));
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", static_cast<uint8_t>(record.text[shown]));
  const std::string what =
      std::string("this line of an edited text is not valid UTF-8 (byte ") + byte + "): ";
  if (refused) {
    Report(state, line, Severity::kError,
           what +
               "the script would no longer load, as Python's unpickler refuses a string that "
               "is not UTF-8; save the text part as UTF-8");
  } else {
    Report(state, line, Severity::kWarning,
           what + "the game will show broken characters; save the text part as UTF-8");
  }
}

// The first place where the string stands, and how many more there are: contexts are kept for
// the first uses only, so the count of uses gives the rest.
std::string WhereItStands(const PickleString& string) {
  if (string.contexts.empty()) {
    return "";
  }
  const int64_t places =
      std::max<int64_t>(string.uses, static_cast<int64_t>(string.contexts.size()));
  const int64_t more = places - 1;
  return "; where it stands: " + std::string(string.contexts.front()) +
         (more == 0 ? "" : " (and " + Counted(more, "more place", "more places") + ")");
}

// With the script's structure: an edit of bytes that are no string of the script corrupts other
// data; an edit of a name, key, path or code may break the game; a string of another length in
// a frame leaves the frame's length field wrong, which jotpack does not rewrite.
void CheckScriptStructure(CheckState& state, const RecordUnderCheck& record) {
  if (!state.pickle.ok || !record.edited || !record.namesString) {
    return;
  }
  const PickleString* string = RealString(state, record);
  if (string == nullptr) {
    Report(state, record.line, Severity::kError,
           "this record is not a string of the script: its bytes are other data; restore the "
           "original text or delete the record");
    return;
  }
  const int32_t originalLength = string->end - string->start;
  const auto newLength = static_cast<int64_t>(record.text.size());
  if (FindPickleFrame(state.pickle, string->start) != nullptr && newLength != originalLength) {
    Report(state, record.line, Severity::kError,
           "this string stands inside a frame of the pickle (protocol 4 and later), whose length "
           "jotpack does not rewrite: a text of " +
               Counted(newLength, "byte", "bytes") + " in place of " +
               std::to_string(originalLength) +
               " leaves the frame's length wrong, and the script may no longer load (Python's "
               "unpicklers stop on it with \"pickle data was truncated\" or \"pickle exhausted "
               "before end of frame\"); make the text exactly " +
               Counted(originalLength, "byte", "bytes") + " long, or restore the original");
  }
  // A string that export would not list stands in a place that is not text; code in a place of
  // code is run by the game, so an edit there is an error.
  int32_t place = -1;
  const StringClass stringClass = SelectionClass(*string, state.pickle, state.verdicts, &place);
  if (stringClass != StringClass::kText && stringClass != StringClass::kBlank) {
    const bool code = stringClass == StringClass::kCode && place >= 0 &&
                      state.verdicts[static_cast<size_t>(place)].byPlace;
    Report(state, record.line, code ? Severity::kError : Severity::kWarning,
           std::string(StringClassName(stringClass)) +
               (place >= 0 ? " in the place " + state.pickle.placeNames[static_cast<size_t>(place)]
                           : std::string()) +
               (code ? ", which the game runs: translating it breaks the game"
                     : ": translating it may break the game") +
               WhereItStands(*string));
  }
}

void CheckRecord(CheckState& state, const RecordUnderCheck& record) {
  CheckHeaderLine(state, record);
  CheckOffsets(state, record);
  CheckOrder(state, record);
  CheckScriptStructure(state, record);
  if (record.edited) {
    CheckEditedText(state, record);
  }
}

// One line for all string records that no record of the text part names.
void CheckLeftOutStrings(CheckState& state) {
  const StringList& list = state.strings;
  auto firstLeftOut = std::find(list.named.begin(), list.named.end(), false);
  if (firstLeftOut == list.named.end()) {
    return;
  }
  const TextRecordOffsets first =
      list.strings[static_cast<size_t>(firstLeftOut - list.named.begin())];
  const int64_t count = std::count(list.named.begin(), list.named.end(), false);
  // The place where it would stand: before the first record that follows it in the binary part,
  // or at the last line.
  const int32_t size = state.textPart.Size();
  int32_t line = size > 0 ? LineAt(state, size - 1) : 1;
  std::string where = "after the last record";
  for (const PlacedRecord& record : state.placed) {
    if (record.start > first.start) {
      line = record.line;
      where = "before this line";
      break;
    }
  }
  Report(state, line, Severity::kWarning,
         Counted(count, "string record", "string records") + " of the binary part " +
             (count == 1 ? "is" : "are") + " not in the text part (" +
             (count == 1 ? "" : "the first: ") + HeaderText(first) + ", " + where +
             "): deleted records leave their strings unchanged");
}

bool HasForeignByteOrderMark(std::string_view bytes) {
  return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF") ||
         bytes.starts_with(std::string_view("\x00\x00\xFE\xFF", 4));
}

// A text part from which not one record could be read, that holds NUL bytes or is no UTF-8: the
// file is no text part at all, or was saved in another encoding.
bool IsUnreadableAsText(const CheckState& state) {
  std::string_view bytes = Bytes(state.textPart);
  return state.result.records == 0 && (bytes.find('\0') != std::string_view::npos ||
                                       FirstInvalidUtf8(bytes) != std::string_view::npos);
}

void ReportNotUtf8(CheckState& state, const char* what) {
  state.result = CheckResult{};
  Report(state, 1, Severity::kError,
         std::string("the text part is ") + what + "; save it as UTF-8");
}

void Finish(CheckState& state) {
  state.result.readAsPickle = state.pickle.ok;
  state.result.pickleFailure = state.pickle.ok ? "" : state.pickle.FailureMessage();
  std::stable_sort(state.result.findings.begin(), state.result.findings.end(),
                   [](const Finding& a, const Finding& b) { return a.line < b.line; });
  for (const Finding& finding : state.result.findings) {
    ++(finding.severity == Severity::kError ? state.result.errors : state.result.warnings);
  }
}

}  // namespace

CheckResult CheckTextPart(const ByteBuffer& binary, ByteBuffer& textPart, ByteBuffer& textBuffer) {
  CheckState state{binary,
                   textPart,
                   LineFeedPositions(textPart),
                   ListStrings(binary),
                   ReadPickleStrings(binary.Data(), binary.Size()),
                   {},
                   {},
                   0,
                   {}};
  if (state.pickle.ok) {
    PlaceTable table;
    table.Add(state.pickle, binary.Data(), false);
    state.verdicts = PlaceClasses::Decide(table).ForReading(state.pickle);
  }
  if (HasForeignByteOrderMark(Bytes(textPart))) {
    ReportNotUtf8(state, "saved as UTF-16 (or UTF-32), as its byte order mark shows");
    Finish(state);
    return state.result;
  }
  textPart.SetCursor(0);
  for (;;) {
    RecordUnderCheck record{};
    try {
      record.offsets = ReadTextRecord(textPart, textBuffer, record.place);
    } catch (const ConversionError&) {
      ReportUnreadableHeader(state, record.place.header);
      // Go on where the reading would look for the next record after this one's text area.
      textPart.SetCursor(TextAreaEnd(textPart, record.place.header + 1));
      continue;
    }
    if (record.place.header == textPart.Size()) {
      break;  // no record left
    }
    ++state.result.records;
    const TextRecordOffsets offsets = record.offsets;
    record.line = LineAt(state, record.place.header);
    record.withinBinary =
        offsets.start >= 0 && offsets.start <= offsets.end && offsets.end <= binary.Size();
    record.namesString = record.withinBinary && NameString(state.strings, offsets);
    record.edited = offsets.start != kNoRecord && textBuffer.Size() > 0 &&
                    !IsUneditedText(binary, offsets, textBuffer);
    record.text = Bytes(textBuffer);
    state.result.edited += record.edited ? 1 : 0;
    CheckRecord(state, record);
    state.lastRecordLine = record.line;
  }
  if (IsUnreadableAsText(state)) {
    ReportNotUtf8(state, "not UTF-8 text and holds no record header that can be read");
  } else {
    CheckLeftOutStrings(state);
  }
  Finish(state);
  textPart.SetCursor(0);
  return state.result;
}

std::string FormatFinding(std::string_view name, const Finding& finding) {
  return std::string(name) + ":" + std::to_string(finding.line) +
         (finding.severity == Severity::kError ? ": error: " : ": warning: ") + finding.message;
}

std::string FormatPickleNote(std::string_view name, const CheckResult& result) {
  if (result.readAsPickle) {
    return "";
  }
  return std::string(name) + ": note: the binary part does not read as a pickle (" +
         result.pickleFailure +
         "): its records are checked as the scan finds them, without telling strings of the "
         "script from other data";
}

std::string FormatSummary(std::string_view name, const CheckResult& result) {
  return std::string(name) + ": " + Counted(result.records, "record", "records") + ", " +
         std::to_string(result.edited) + " edited, " + Counted(result.errors, "error", "errors") +
         ", " + Counted(result.warnings, "warning", "warnings");
}

}  // namespace jot
