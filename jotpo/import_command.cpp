// jotpo import into one script, and the steps of an import that a folder's import takes too.
#include <algorithm>
#include <utility>

#include "commands.h"
#include "file_names.h"
#include "freed_aside.h"
#include "game_folder.h"
#include "input_error.h"
#include "kept_until_exit.h"
#include "markup_check.h"
#include "platform.h"
#include "po_threads.h"
#include "report.h"
#include "script_codec.h"
#include "script_input.h"
#include "script_slots.h"
#include "string_source.h"

namespace jotpo {

namespace {

// Reports a markup finding at its entry's msgstr line.
void ReportMarkup(const std::string& poName, const jot::PoCatalogue& catalogue,
                  const jot::EntryMarkup& found) {
  Diagnose(Located(poName, catalogue.TranslationLine(found.entry),
                   (found.finding.severity == jot::Severity::kError ? "error: " : "warning: ") +
                       found.finding.message));
}

// The last line of an import stopped by its translations' errors.
void SayNothingWritten(const std::string& poName, int64_t invalidEntries) {
  Diagnose(Located(poName, 0,
                   Counted(invalidEntries, "entry", "entries") +
                       " with errors; nothing written: correct the translations, or import the "
                       "others with --skip-invalid"));
}

// Puts the translations into the script (`loaded`): `compressed` gets the new compiled script,
// `notes` the notes on it for standard output.
jot::ImportResult ImportIntoScript(const CommandLine& line, const jot::PoCatalogue& catalogue,
                                   jot::LoadedScript loaded, jot::ByteBuffer& compressed,
                                   std::vector<std::string>& notes) {
  const std::string& script = line.operands[0];
  jot::ImportResult result;
  if (loaded.container) {
    jot::NamingOnOutOfMemory(script, [&] {
      bool changed = false;
      result = jot::ImportIntoContainer(loaded, catalogue, line.selection, nullptr, compressed,
                                        changed, &notes);
    });
    return result;
  }
  jot::ByteBuffer newBinary;
  jot::NamingOnOutOfMemory(script, [&] {
    const jot::ByteBuffer& binary = loaded.binary;
    // The strings that an export with the same selection lists, and no others.
    const jot::ScriptStrings strings = jot::ReadScriptStrings(
        binary, &line.selection, nullptr, jot::PickleDetail::kOffsetsOnly, &loaded.walkAhead);
    // The walk's model is of no more use: its memory goes back while the strings are spliced.
    const jot::FreedAside walkGone(std::move(loaded.walkAhead));
    if (!strings.ReadAsPickle()) {
      notes.push_back(jot::NotAPickleImportNote(strings.reading));
    }
    result = jot::ImportTranslations(binary, strings.strings, catalogue, newBinary,
                                     strings.reading.frames, &strings.literals);
  });
  jot::NamingOnOutOfMemory(script, [&] {
    jot::CompressScript(newBinary, compressed);
    jot::AppendBytesAfterStream(loaded, compressed);
  });
  const std::string after = jot::BytesAfterStreamNote(loaded.after);
  if (!after.empty()) {
    notes.push_back(after);
  }
  return result;
}

}  // namespace

jot::PoCatalogue ReadCatalogue(const std::string& poName, int threads) {
  jot::PoCatalogue catalogue = [&] {
    jot::ByteBuffer poBytes;
    jot::LoadInputFile(poName, poBytes);
    return jot::NamingOnOutOfMemory(poName, [&] {
      return jot::ReadPoCatalogueOnThreads(
          {reinterpret_cast<const char*>(poBytes.Data()), static_cast<size_t>(poBytes.Size())},
          poName, threads);
    });
  }();
  jot::NamingOnOutOfMemory(poName, [&] { jot::IndexPoCatalogue(catalogue, poName, threads); });
  return catalogue;
}

bool CheckMarkupOf(const CommandLine& line, const std::string& poName, int threads,
                   jot::PoCatalogue& catalogue) {
  const jot::MarkupReport markup = jot::NamingOnOutOfMemory(poName, [&] {
    return jot::CheckTranslationMarkup(catalogue, threads, [&](const jot::EntryMarkup& found) {
      ReportMarkup(poName, catalogue, found);
    });
  });
  if (markup.invalidEntries > 0 && !line.skipInvalid) {
    // After every finding: what stops the import, and what to do.
    SayNothingWritten(poName, markup.invalidEntries);
    return false;
  }
  jot::LeaveOutInvalidEntries(catalogue, markup);
  return true;
}

bool RefuseLiteralTranslations(const CommandLine& line, const std::string& poName,
                               const std::vector<jot::ImportResult::Refusal>& refusals,
                               jot::PoCatalogue& catalogue) {
  std::vector<jot::ImportResult::Refusal> ordered = refusals;
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.entry < b.entry; });
  for (const jot::ImportResult::Refusal& refusal : ordered) {
    Diagnose(Located(poName, catalogue.TranslationLine(refusal.entry),
                     "error: inside code: " + refusal.reason));
  }
  if (!line.skipInvalid) {
    SayNothingWritten(poName, static_cast<int64_t>(ordered.size()));
    return false;
  }
  for (const jot::ImportResult::Refusal& refusal : ordered) {
    catalogue.LeaveOut(refusal.entry);
  }
  return true;
}

bool ImportInRounds(const CommandLine& line, const std::string& poName, jot::PoCatalogue& catalogue,
                    const std::function<std::vector<jot::ImportResult::Refusal>()>& round) {
  // A second round only when --skip-invalid has left out the entries that literals refused.
  for (;;) {
    const std::vector<jot::ImportResult::Refusal> refusals = round();
    if (refusals.empty()) {
      return true;
    }
    if (!RefuseLiteralTranslations(line, poName, refusals, catalogue)) {
      return false;
    }
  }
}

void WarnOfLongTranslations(const std::string& poName, const jot::PoCatalogue& catalogue,
                            const std::vector<size_t>& entries, const std::string& written) {
  for (const size_t entry : entries) {
    Diagnose(Located(poName, catalogue.Line(entry),
                     "warning: a translation of " +
                         std::to_string(catalogue.Translation(entry).size()) +
                         " bytes; jotsplit will not list its string in " + written + " again"));
  }
}

std::string EntryLines(const CommandLine& line, const std::string& poName,
                       const jot::PoCatalogue& catalogue, const std::vector<bool>& used,
                       const std::string& notFound) {
  std::string listed;
  if (!line.verbose) {
    return listed;
  }
  for (size_t i = 0; i < catalogue.Size(); ++i) {
    // As counted: a fuzzy entry is skipped as fuzzy, found in a script or not.
    if (jot::IsSkippedAsFuzzy(catalogue, i)) {
      listed +=
          Located(poName, catalogue.Line(i), "fuzzy, skipped: " + Excerpt(catalogue.Id(i))) + "\n";
    } else if (!used[i]) {
      listed +=
          Located(poName, catalogue.Line(i), notFound + ": " + Excerpt(catalogue.Id(i))) + "\n";
    }
  }
  return listed;
}

std::string EntrySummary(const CommandLine& line, const std::string& poName,
                         const jot::PoCatalogue& catalogue, const std::vector<bool>& used,
                         const std::string& notFound) {
  const jot::EntryCounts counts = jot::CountEntries(catalogue, used);
  return "from " + poName + ", " + Counted(counts.Total(), "entry", "entries") + ": " +
         std::to_string(counts.applied) + " translated and applied, " +
         std::to_string(counts.untranslated) + " untranslated, " + std::to_string(counts.fuzzy) +
         " fuzzy skipped, " +
         (line.skipInvalid ? std::to_string(counts.invalid) + " left out for errors, " : "") +
         std::to_string(counts.notFound) + " " + notFound + ", " + std::to_string(counts.obsolete) +
         " obsolete ignored";
}

int Import(const CommandLine& line) {
  const std::string& script = line.operands[0];
  const std::string& poName = line.operands[1];
  RefuseOutputOverInput(line.output, {script, poName});

  // Each buffer is released as soon as the next step no longer needs it; the catalogue keeps
  // only what an import needs of the PO file.
  // A large PO file is read on the threads as for a folder: the script's own work has no use
  // for them yet. (Loading the script beside it would save little of the time and hold the
  // PO file's bytes and the script's content at once.)
  jot::PoCatalogue catalogue = ReadCatalogue(poName, Threads(line));
  if (!CheckMarkupOf(line, poName, Threads(line), catalogue)) {
    return kFailure;
  }
  jot::ImportResult result;
  jot::ByteBuffer compressed;
  std::vector<std::string> notes;
  if (!ImportInRounds(line, poName, catalogue, [&] {
        notes.clear();
        jot::LoadedScript loaded;
        jot::LoadScript(script, loaded, WalkAhead(line, jot::PickleDetail::kOffsetsOnly));
        result = ImportIntoScript(line, catalogue, std::move(loaded), compressed, notes);
        return result.refusals;
      })) {
    return kFailure;
  }
  jot::platform::WriteFileReplacing(line.output, compressed);

  WarnOfLongTranslations(poName, catalogue, result.longEntries, line.output);
  std::string messages;
  for (const std::string& note : notes) {
    messages += std::string(jot::FinalComponent(script)) + ": " + note + "\n";
  }
  const std::string notFound = "not found in " + std::string(jot::FinalComponent(script));
  messages += EntryLines(line, poName, catalogue, result.used, notFound) + line.output + ": " +
              Counted(result.changed, "string", "strings") + " changed; " +
              EntrySummary(line, poName, catalogue, result.used, notFound) + "\n";
  WriteOut(messages);
  // Freeing the catalogue would only delay the end.
  jot::KeepUntilExit(std::move(catalogue));
  return kSuccess;
}

}  // namespace jotpo
