// jotpo export and import of a whole game folder: one template for every script, one import
// into every script.
#include <algorithm>
#include <string_view>
#include <utility>

#include "commands.h"
#include "folder_overlap.h"
#include "game_folder.h"
#include "input_error.h"
#include "kept_until_exit.h"
#include "output_folder.h"
#include "platform.h"
#include "progress_line.h"
#include "report.h"

namespace jotpo {

namespace {

// Refuses, before anything is read or written, an output directory that overlaps the folder.
void RefuseOutputFolder(const std::string& outdir, const std::string& folder) {
  const char* where = nullptr;
  switch (jot::OverlapOf(outdir, folder)) {
    case jot::FolderOverlap::kSame:
      where = "is the game folder ";
      break;
    case jot::FolderOverlap::kInside:
      where = "lies inside the game folder ";
      break;
    case jot::FolderOverlap::kContains:
      where = "contains the game folder ";
      break;
    case jot::FolderOverlap::kSeparate:
      return;
  }
  throw jot::InputError(
      outdir, 0,
      std::string("the output directory ") + where + folder + "; give a directory outside it");
}

void SaySkipped(const jot::ScriptInFolder& script, const std::string& reason) {
  Diagnose(Located(script.path, 0, reason + "; skipped"));
}

// The export's options for every script of the folder.
jot::ExportOptions FolderExportOptions(const CommandLine& line,
                                       const std::vector<jot::ScriptInFolder>& scripts) {
  int64_t newest = 0;
  for (const jot::ScriptInFolder& script : scripts) {
    newest = std::max(newest, script.modified);
  }
  jot::ExportOptions options;
  options.scriptName = jot::FolderName(line.operands[0]);
  options.creationDate = CreationDate(newest);
  options.sourceLanguage = line.sourceLanguage;
  options.references = line.references;
  options.selection = line.selection;
  return options;
}

int ExportGameFolder(const CommandLine& line) {
  const std::string& folder = line.operands[0];
  const std::string output = line.output.empty() ? jot::FolderTemplateName(folder) : line.output;
  const std::vector<jot::ScriptInFolder> scripts = jot::CompiledScriptsUnder(folder, line.excluded);
  if (output != kStandardStream) {
    std::vector<std::string> inputs;
    for (const jot::ScriptInFolder& script : scripts) {
      inputs.push_back(script.path);
    }
    RefuseOutputOverInput(output, inputs);
  }
  const jot::ExportOptions options = FolderExportOptions(line, scripts);
  jot::ProgressLine progress;
  jot::FolderTemplate merged =
      jot::ExportFolder(scripts, options, line.keepGoing, {Threads(line), &progress}, SaySkipped);
  const auto entries = static_cast<int64_t>(merged.entries.size());
  jot::ByteBuffer pot;
  if (output == kStandardStream) {
    // Standard output gets the template whole once it is complete: nothing on a failure.
    jot::WriteFolderTemplate(jot::TemplateHeader(options), merged, {Threads(line)},
                             [&](std::string_view chunk) {
                               pot.Write(chunk.data(), static_cast<int32_t>(chunk.size()));
                             });
    SaveOutput(output, pot);
  } else {
    // A file is written chunk by chunk as they are ready, so that the copy into the system's
    // cache goes on beside the formatting rather than after it.
    jot::platform::ReplacingFile file(output);
    jot::WriteFolderTemplate(
        jot::TemplateHeader(options), merged, {Threads(line)}, [&](std::string_view chunk) {
          file.Write(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
        });
    file.Commit();
  }

  std::string messages;
  for (const auto& [script, note] : merged.notPickles) {
    messages += script->path + ": " + note + "\n";
  }
  for (const auto& [script, note] : merged.trailingBytes) {
    messages += script->path + ": " + note + "\n";
  }
  LeftOutCounts leftOut;
  for (const auto& [name, left] : merged.leftOutStrings) {
    AddLeftOut(name, left, line.verbose, leftOut);
  }
  const std::string scriptsRead =
      " from " + Counted(merged.scriptsRead, "script", "scripts") +
      (merged.skipped > 0 ? " (" + std::to_string(merged.skipped) + " skipped)" : "");
  ShowMessages(output, messages + leftOut.lines +
                           ExportSummary(output, merged.listed, entries, scriptsRead,
                                         &merged.leftOutByClass, merged.dropped, merged.leftOut));
  // Freeing the entries one by one would only delay the end.
  jot::KeepUntilExit(std::move(merged.scriptEntries));
  jot::KeepUntilExit(std::move(merged.scriptNotes));
  jot::KeepUntilExit(std::move(pot));
  return merged.skipped > 0 ? kFailure : kSuccess;
}

// Prepares the output directory for the scripts; false, after a line for each, when something
// in it stops the import.
bool PrepareOutput(jot::OutputFolder& output, const std::vector<jot::ScriptInFolder>& scripts,
                   const std::string& poName) {
  const std::vector<jot::OutputRefusal> refusals = output.Prepare(scripts, poName);
  for (const jot::OutputRefusal& refusal : refusals) {
    Diagnose(refusal.name + ": " + refusal.reason);
  }
  return refusals.empty();
}

// How far a folder import got: "3 scripts read (1 skipped), 2 written, 7 strings changed".
std::string FolderProgress(const jot::FolderImport& result) {
  return Counted(result.scriptsRead, "script", "scripts") + " read" +
         (result.skipped > 0 ? " (" + std::to_string(result.skipped) + " skipped)" : "") + ", " +
         std::to_string(result.written) + " written, " +
         Counted(result.changed, "string", "strings") + " changed";
}

// The lines after a folder import: its notes, then the entries and the summary.
std::string FolderImportMessages(const CommandLine& line, const jot::PoCatalogue& catalogue,
                                 const jot::FolderImport& result) {
  const std::string& poName = line.operands[1];
  std::string messages;
  for (const auto& [script, note] : result.notPickles) {
    messages += script->path + ": " + note + "\n";
  }
  return messages + EntryLines(line, poName, catalogue, result.used, "found in no script") +
         line.output + ": " + FolderProgress(result) + "; " +
         EntrySummary(line, poName, catalogue, result.used, "found in no script") + "\n";
}

int ImportGameFolder(const CommandLine& line) {
  const std::string& folder = line.operands[0];
  const std::string& poName = line.operands[1];
  const std::string& outdir = line.output;
  RefuseOutputFolder(outdir, folder);

  jot::PoCatalogue catalogue = ReadCatalogue(poName, Threads(line));
  if (!CheckMarkupOf(line, poName, Threads(line), catalogue)) {
    return kFailure;
  }
  const std::vector<jot::ScriptInFolder> scripts = jot::CompiledScriptsUnder(folder, line.excluded);
  // Removes, should the run fail, the directories it made and left empty.
  jot::OutputFolder output(outdir);
  if (!PrepareOutput(output, scripts, poName)) {
    return kFailure;
  }
  jot::ProgressLine progress;
  jot::FolderImport result;
  const auto round = [&] {
    result = jot::FolderImport();
    jot::ImportFolder(
        scripts, catalogue, line.selection, output, line.allScripts, line.keepGoing,
        {Threads(line), &progress},
        [&](const jot::ScriptInFolder& script, const jot::ImportResult& counts) {
          WriteOut(jot::platform::PathInDirectory(outdir, script.relative) + ": " +
                   Counted(counts.changed, "string", "strings") + " changed\n");
        },
        SaySkipped, result);
    return result.refusals;
  };
  try {
    if (!ImportInRounds(line, poName, catalogue, round)) {
      return kFailure;
    }
  } catch (const jot::Failure&) {
    WriteOut(outdir + ": stopped, " + FolderProgress(result) + "\n");
    throw;
  }
  output.Finish([](const std::string& name) {
    WriteOut(name + ": removed: an earlier import wrote it, this one does not\n");
  });
  WarnOfLongTranslations(poName, catalogue, result.longTranslations, "the scripts under " + outdir);
  WriteOut(FolderImportMessages(line, catalogue, result));
  // Freeing the catalogue would only delay the end.
  jot::KeepUntilExit(std::move(catalogue));
  return result.skipped > 0 ? kFailure : kSuccess;
}

}  // namespace

int RunOnFolder(const CommandLine& line) {
  // The scripts in work at once share one bound, so that several large ones cannot together
  // take more than the machine has.
  const int64_t budget = jot::platform::MemoryForBuffers();
  if (budget > 0) {
    jot::ByteBuffer::SetSharedBudget(budget);
  }
  try {
    return line.command == Command::kExport ? ExportGameFolder(line) : ImportGameFolder(line);
  } catch (const jot::InputError& error) {
    // A folder run whose memory ran out says that the threads share it, and how to need less.
    if (!error.OutOfMemory() || Threads(line) == 1) {
      throw;
    }
    const std::string jobs = std::to_string(Threads(line));
    throw jot::InputError(error.File(), error.Line(),
                          error.Message() + " (with -j " + jobs + ", " + jobs +
                              " scripts are worked on at a time and share it: try a smaller -j)",
                          true);
  }
}

}  // namespace jotpo
