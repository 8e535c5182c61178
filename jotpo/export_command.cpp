// jotpo export of one script: a compiled script, a container of slots or a binary part, with the
// translations of a text part when one is given.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>

#include "commands.h"
#include "file_names.h"
#include "freed_aside.h"
#include "input_error.h"
#include "kept_until_exit.h"
#include "platform.h"
#include "po_export.h"
#include "report.h"
#include "script_input.h"
#include "script_slots.h"
#include "string_source.h"

namespace jotpo {

namespace {

// A time in seconds since 1970 as a PO header's date in UTC: "2026-12-24 10:30+0000", without
// the C library's time zones.
std::string HeaderDate(int64_t seconds) {
  using namespace std::chrono;
  // The calendar repeats itself every 400 years, and the years of <chrono> end at 32767: a date
  // further on is found in the first cycle and moved on by whole cycles.
  constexpr int64_t kCycleDays = 146097;
  constexpr int64_t kCycleYears = 400;
  const int64_t dayCount = seconds / 86400;
  const year_month_day date{sys_days{days{dayCount % kCycleDays}}};
  const hh_mm_ss time{std::chrono::seconds{seconds % 86400}};
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02lld:%02lld+0000",
                static_cast<long long>(int{date.year()} + dayCount / kCycleDays * kCycleYears),
                unsigned{date.month()}, unsigned{date.day()},
                static_cast<long long>(time.hours().count()),
                static_cast<long long>(time.minutes().count()));
  return text;
}

// A text part describes one binary part, and a container holds several.
void RefuseTextPartOfAContainer(const CommandLine& line) {
  if (!line.textPart.empty()) {
    throw jot::InputError(line.operands[0], 0,
                          "a container of slots: --from-text-part applies to a bare compiled "
                          "script only");
  }
}

// The export of a container: the strings of all its pickle slots in one template.
void ExportContainer(const CommandLine& line, jot::LoadedScript& loaded,
                     const jot::ExportOptions& options, const std::string& output) {
  RefuseTextPartOfAContainer(line);
  jot::SlotsTemplate merged = jot::ContainerTemplateEntries(
      loaded, [&](uint32_t slot) { return jot::SlotReferenceName(options.scriptName, slot); },
      options, line.selection);
  const auto entryCount = static_cast<int64_t>(merged.entries.size());
  std::deque<jot::PoEntry> entries(std::make_move_iterator(merged.entries.begin()),
                                   std::make_move_iterator(merged.entries.end()));
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].extractedComments = merged.entryNotes[i].Lines();
  }
  jot::ByteBuffer pot;
  jot::WriteTemplate(options, entries, pot);
  SaveOutput(output, pot);

  std::string messages;
  for (const std::string& note : merged.notes) {
    messages += options.scriptName + ": " + note + "\n";
  }
  LeftOutCounts leftOut;
  for (const jot::LeftOutString& left : merged.leftOut) {
    AddLeftOut(options.scriptName, left, line.verbose, leftOut);
  }
  messages += leftOut.lines + ExportSummary(output, merged.listed, entryCount, "",
                                            merged.anyPickle ? &merged.leftOutByClass : nullptr,
                                            merged.dropped, leftOut.byReason);
  ShowMessages(output, messages);
}

// The text part's edits, read against the script's string records, and the warnings of those
// the template cannot carry.
jot::TextPartTranslations ReadTextPart(const CommandLine& line, const jot::ByteBuffer& binary,
                                       const jot::ScriptStrings& strings,
                                       std::vector<jot::ExportWarning>& warnings) {
  jot::ByteBuffer textPart;
  jot::LoadInputFile(line.textPart, textPart);
  // A text part lists every string record, so its records are checked against the scan.
  jot::TextPartTranslations translations = jot::ReadTextPartTranslations(
      binary, jot::ListStringOccurrences(binary), textPart, line.textPart);
  warnings = jot::EditsNotCarriedOver(translations, strings);
  return translations;
}

// Writes the template of a bare script to OUTPUT. A file is written as its pieces are formatted,
// so that the copy into the system's cache goes on beside the formatting and the template is
// never held whole; standard output gets it whole once it is complete, so that nothing is
// written there on a failure.
jot::ExportResult WriteScriptTemplate(const std::string& output, const std::string& script,
                                      const jot::ByteBuffer& binary,
                                      const std::vector<jot::StringOccurrence>& strings,
                                      const jot::TextPartTranslations& translations,
                                      const jot::ExportOptions& options, const CommandLine& line) {
  if (output == kStandardStream) {
    jot::ByteBuffer pot;
    const jot::ExportResult result = jot::NamingOnOutOfMemory(script, [&] {
      return jot::WriteTemplate(binary, strings, translations, options, pot, Threads(line));
    });
    SaveOutput(output, pot);
    return result;
  }
  jot::platform::ReplacingFile file(output);
  const jot::ExportResult result = jot::NamingOnOutOfMemory(script, [&] {
    return jot::WriteTemplate(
        binary, strings, translations, options,
        [&](std::string_view piece) {
          file.Write(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
        },
        Threads(line));
  });
  file.Commit();
  return result;
}

// The notes on the script for standard output: what it is read as, and what follows it.
std::string ScriptNotes(const std::string& name, const jot::LoadedScript& loaded,
                        const jot::ScriptStrings& strings) {
  std::string notes;
  if (!strings.ReadAsPickle()) {
    notes += name + ": " + jot::NotAPickleNote(strings.reading) + "\n";
  }
  for (const std::string& note : {jot::BytesAfterStreamNote(loaded.after),
                                  jot::TrailingBytesNote(strings.reading, loaded.binary)}) {
    if (!note.empty()) {
      notes += name + ": " + note + "\n";
    }
  }
  return notes;
}

}  // namespace

std::string CreationDate(int64_t newestScript) {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch == nullptr) {
    return newestScript > 0 ? HeaderDate(newestScript) : "";
  }
  const std::string value = epoch;
  // Fifteen digits at most: dates up to some thirty million years on, far from any overflow.
  constexpr size_t kMostDigits = 15;
  int64_t seconds = 0;
  if (value.empty() || value.size() > kMostDigits ||
      value.find_first_not_of("0123456789") != std::string::npos) {
    throw jot::InputError("SOURCE_DATE_EPOCH", 0, "not a number of seconds: '" + value + "'");
  }
  std::from_chars(value.data(), value.data() + value.size(), seconds);
  return HeaderDate(seconds);
}

void RefuseOutputOverInput(const std::string& output, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    if (!input.empty() && (output == input || jot::platform::IsSameFile(output, input))) {
      throw jot::InputError(
          output, 0, "the output would replace the input " + input + "; give another output name");
    }
  }
}

void SaveOutput(const std::string& output, const jot::ByteBuffer& bytes) {
  if (output != kStandardStream) {
    jot::platform::WriteFileReplacing(output, bytes);
    return;
  }
  if (bytes.Size() > 0) {
    std::fwrite(bytes.Data(), 1, static_cast<size_t>(bytes.Size()), stdout);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    jot::RaiseStreamWriteError("standard output", std::strerror(errno));
  }
}

void Export(const CommandLine& line) {
  const std::string& script = line.operands[0];
  const std::string output =
      line.output.empty() ? jot::ReplaceExtension(script, ".pot") : line.output;
  if (output != kStandardStream) {
    RefuseOutputOverInput(output, {script, line.textPart});
  }
  jot::ExportOptions options;
  // The file's own name, as the system reads the path (a ":" is part of a name on POSIX).
  options.scriptName = script.substr(jot::platform::DirectoryPartLength(script));
  options.perOccurrence = line.perOccurrence;
  options.creationDate = CreationDate(jot::platform::ModificationTime(script));
  options.sourceLanguage = line.sourceLanguage;
  options.references = line.references;

  jot::LoadedScript loaded;
  jot::LoadScript(script, loaded, WalkAhead(line, jot::PickleDetail::kFull));
  if (loaded.container) {
    jot::NamingOnOutOfMemory(script, [&] { ExportContainer(line, loaded, options, output); });
    return;
  }
  const jot::ByteBuffer& binary = loaded.binary;
  jot::ScriptStrings strings = jot::NamingOnOutOfMemory(script, [&] {
    return jot::ReadScriptStrings(binary, &line.selection, nullptr, jot::PickleDetail::kFull,
                                  &loaded.walkAhead, Threads(line));
  });
  // The walk's model is of no more use: its memory goes back while the template is made.
  const jot::FreedAside walkGone(std::move(loaded.walkAhead));
  std::vector<jot::ExportWarning> warnings;
  const jot::TextPartTranslations translations =
      line.textPart.empty() ? jot::TextPartTranslations()
                            : ReadTextPart(line, binary, strings, warnings);
  const jot::ExportResult result = WriteScriptTemplate(
      output, script, binary, jot::ListedOccurrences(strings), translations, options, line);

  const std::string notes = ScriptNotes(options.scriptName, loaded, strings);
  warnings.insert(warnings.end(), result.warnings.begin(), result.warnings.end());
  std::stable_sort(
      warnings.begin(), warnings.end(),
      [](const jot::ExportWarning& a, const jot::ExportWarning& b) { return a.line < b.line; });
  for (const jot::ExportWarning& warning : warnings) {
    Diagnose(Located(line.textPart, warning.line, "warning: " + warning.text));
  }
  LeftOutCounts leftOut;
  for (const jot::LeftOutString& left : result.leftOut) {
    AddLeftOut(options.scriptName, left, line.verbose, leftOut);
  }
  const std::string filled = line.textPart.empty() ? std::string()
                                                   : ", " + std::to_string(result.filled) +
                                                         " translated from " + line.textPart;
  ShowMessages(output, notes + leftOut.lines +
                           ExportSummary(output, result.listed, result.entries, filled,
                                         strings.ReadAsPickle() ? &strings.leftOutByClass : nullptr,
                                         strings.dropped, leftOut.byReason));
  // Freeing the script's content and its reading would only delay the end.
  jot::KeepUntilExit(std::move(strings));
  jot::KeepUntilExit(std::move(loaded));
}

}  // namespace jotpo
