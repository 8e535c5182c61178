// jotpo's commands, each run on the command line it was given, and the steps more than one of
// them takes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "byte_buffer.h"
#include "options.h"
#include "po_catalogue.h"
#include "po_import.h"

namespace jotpo {

// export and import of one script (a compiled script, a container or a binary part).
void Export(const CommandLine& line);
int Import(const CommandLine& line);

// export and import of a game folder.
int RunOnFolder(const CommandLine& line);

// places, of a script or a folder.
int ListPlaces(const CommandLine& line);

// ---- Shared by the exports ----

// The POT-Creation-Date: SOURCE_DATE_EPOCH (seconds since 1970 in UTC) when it is set, as
// reproducible builds ask, refusing a value that is not such a number; otherwise the time the
// newest script was modified, so that the same game gives the same template. Empty when neither
// is known.
std::string CreationDate(int64_t newestScript);

// Refuses, before anything is read, an output that would replace one of the inputs.
void RefuseOutputOverInput(const std::string& output, const std::vector<std::string>& inputs);

// Writes the template to the file, or to standard output for "-".
void SaveOutput(const std::string& output, const jot::ByteBuffer& bytes);

// ---- Shared by the imports ----

// Checks the markup of the catalogue's translations on `threads` threads and reports each
// finding as it comes; leaves out the entries with errors when the import goes on. Gives false
// when an error stops the import: then a last line says that nothing is written and what to do.
bool CheckMarkupOf(const CommandLine& line, const std::string& poName, int threads,
                   jot::PoCatalogue& catalogue);

// Reports each translation that a literal inside code cannot hold at its entry's msgstr line.
// Gives false when that stops the import (then a last line says that nothing is written);
// with --skip-invalid, leaves those entries out for the import to be made again.
bool RefuseLiteralTranslations(const CommandLine& line, const std::string& poName,
                               const std::vector<jot::ImportResult::Refusal>& refusals,
                               jot::PoCatalogue& catalogue);

// Runs an import's `round` (which gives the translations that literals inside code refused)
// once, or, when --skip-invalid leaves the refused entries out, once more without them. Gives
// false when the refusals stop the import (RefuseLiteralTranslations has said so).
bool ImportInRounds(const CommandLine& line, const std::string& poName, jot::PoCatalogue& catalogue,
                    const std::function<std::vector<jot::ImportResult::Refusal>()>& round);

// Warns of each translation that jotsplit will not list again in `written`, at its entry's line.
void WarnOfLongTranslations(const std::string& poName, const jot::PoCatalogue& catalogue,
                            const std::vector<size_t>& entries, const std::string& written);

// An import's last lines after its own: with -v, the entries skipped as fuzzy and those that
// apply to no string, in the file's order; then "from fr.po, 28 entries: 1 translated and
// applied, ..., 1 obsolete ignored", every entry of the file counted once.
std::string EntryLines(const CommandLine& line, const std::string& poName,
                       const jot::PoCatalogue& catalogue, const std::vector<bool>& used,
                       const std::string& notFound);
std::string EntrySummary(const CommandLine& line, const std::string& poName,
                         const jot::PoCatalogue& catalogue, const std::vector<bool>& used,
                         const std::string& notFound);

// Reads the whole PO file into a catalogue (on `threads` threads), releasing its bytes before
// the index is made: a whole game's translations are large, and the catalogue keeps only what an
// import needs of them.
jot::PoCatalogue ReadCatalogue(const std::string& poName, int threads);

}  // namespace jotpo
