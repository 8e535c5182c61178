// jotpo on a whole game folder: every compiled script under a directory into one template, and
// a translation into every script that it changes. The scripts are independent, so a pool of
// threads reads, decompresses and compresses them while their results are merged in the order of
// their paths: what is written does not depend on the number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output_folder.h"
#include "po_catalogue.h"
#include "po_export.h"
#include "po_file.h"
#include "po_import.h"
#include "progress_line.h"

namespace jot {

// A compiled script of the folder: its path relative to the folder with "/" separators (as the
// references name it), the name by which the system opens it, its size in bytes and when it was
// last modified (seconds since 1970 in UTC).
struct ScriptInFolder {
  std::string relative;
  std::string path;
  int64_t size = 0;
  int64_t modified = 0;
};

// Every compiled script (".rpyc" or ".rpymc" in any case) under the folder whose relative path
// matches none of the `excluded` patterns, in byte order of the relative paths; symbolic links
// are not followed.
std::vector<ScriptInFolder> CompiledScriptsUnder(const std::string& folder,
                                                 const std::vector<std::string>& excluded = {});

// A glob over a relative path with "/" separators: "*" matches a run of characters within one
// component, "?" one character but "/", "[...]" one character of a set; "**" matches any run,
// across components, and "**/" also none ("tl/**" is everything under tl, "**/old.rpyc" an
// old.rpyc in any folder). The whole path must match.
bool PathMatches(std::string_view pattern, std::string_view path);

// The default template name of a folder: its name with ".pot", beside it. Raises InputError for
// a folder without a name of its own (the root).
std::string FolderTemplateName(const std::string& folder);

// The name of the folder itself, for the template's header.
std::string FolderName(const std::string& folder);

struct FolderWork {
  int threads = 1;
  ProgressLine* progress = nullptr;  // shows how far the run is, when given
};

struct FolderTemplate {
  // Where a template entry stands: the entry of the first script whose text it is, to which
  // the later scripts' references and notes for the text are added.
  struct EntryPlace {
    uint32_t script;
    uint32_t entry;
  };
  // By script: its entries, and the notes of their uses (which make an entry's "#." lines when
  // it is written, on the thread that writes it). They stay where each script's thread made them,
  // so that the merge, on one thread, moves and allocates nothing for a new text.
  std::vector<std::vector<PoEntry>> scriptEntries;
  std::vector<std::vector<EntryNotes>> scriptNotes;
  std::vector<EntryPlace> entries;  // one per distinct text, in the order of first occurrence

  PoEntry& Entry(size_t i) { return scriptEntries[entries[i].script][entries[i].entry]; }
  EntryNotes& Notes(size_t i) { return scriptNotes[entries[i].script][entries[i].entry]; }
  int scriptsRead = 0;
  int64_t listed = 0;
  int64_t leftOut[3] = {0, 0, 0};                                     // by LeftOutReason
  std::vector<std::pair<std::string, LeftOutString>> leftOutStrings;  // script's relative path
  int64_t leftOutByClass[kStringClassCount] = {};  // real strings the selection left out
  int64_t dropped = 0;
  // The scripts whose binary part does not read as a pickle, with the reason.
  std::vector<std::pair<const ScriptInFolder*, std::string>> notPickles;
  // The scripts whose pickle other bytes follow, with the note on them.
  std::vector<std::pair<const ScriptInFolder*, std::string>> trailingBytes;
  int skipped = 0;
};

// The merged template of the scripts: an entry per distinct text over all of them, with the
// references of every script in the scripts' order. A script that cannot be read or
// decompressed raises InputError naming it; with `keepGoing` it is handed to `skip` (with the
// reason) and left out instead.
// `options` (their selection too) apply to every script, each under its own reference name; the
// places are decided over the whole folder, once, before any script's entries are made.
// The places of every script's strings, added up in the scripts' order (with `details`, their
// texts and examples too). A script that cannot be read raises InputError naming it, unless
// `keepGoing`, which leaves it out (the export then reports it).
PlaceTable FolderPlaces(const std::vector<ScriptInFolder>& scripts, bool details, bool keepGoing,
                        const FolderWork& work);

FolderTemplate ExportFolder(
    const std::vector<ScriptInFolder>& scripts, const ExportOptions& options, bool keepGoing,
    const FolderWork& work,
    const std::function<void(const ScriptInFolder&, const std::string&)>& skip);

// Writes the template: `header`, then every entry with the lines of its notes, as gettext writes
// them. Chunks of entries are formatted on `work.threads` threads and handed to `write` in the
// entries' order, each as soon as it and those before it are ready, so that what takes the chunks
// works while the rest are formatted. The entries and their notes are left as they are.
void WriteFolderTemplate(const PoEntry& header, FolderTemplate& merged, const FolderWork& work,
                         const std::function<void(std::string_view)>& write);

struct FolderImport : StringCounts {
  int scriptsRead = 0;
  int written = 0;
  std::vector<bool> used;                // by entry: applied to a string of some script
  std::vector<size_t> longTranslations;  // each applied entry of kLongTranslation or more
  // The scripts whose binary part does not read as a pickle, with the note on the fallback.
  std::vector<std::pair<const ScriptInFolder*, std::string>> notPickles;
  int skipped = 0;  // scripts left out with keepGoing
  // Translations that literals inside code cannot hold: when there are any, nothing is written.
  std::vector<ImportResult::Refusal> refusals;
};

// Puts the translations into every script and writes each one that they change (every one with
// `allScripts`) to the same relative path under the output directory (prepared), creating
// directories as needed, each file atomically, and tells `output` of each. `written` learns of each
// written script, in order, after its file is in place. A script that fails raises InputError
// naming it, after every script before it is written; `result` then holds what was done until
// there. With `keepGoing` a script that cannot be read or decompressed is handed to `skip` (with
// the reason) in its turn and left out, and the others are done; memory that runs out still stops
// the run. Only the strings that an export of the folder with `selection` lists are changed: the
// places are decided over the whole folder first, as the export decides them. Before anything is
// written, the translations are checked against the literals inside code that they would go
// into: when one cannot hold its translation, the refusals are in `result` and nothing is
// written.
void ImportFolder(const std::vector<ScriptInFolder>& scripts, const PoCatalogue& catalogue,
                  const StringSelection& selection, OutputFolder& output, bool allScripts,
                  bool keepGoing, const FolderWork& work,
                  const std::function<void(const ScriptInFolder&, const ImportResult&)>& written,
                  const std::function<void(const ScriptInFolder&, const std::string&)>& skip,
                  FolderImport& result);

}  // namespace jot
