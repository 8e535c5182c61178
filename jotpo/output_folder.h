// The output directory of a folder import. It must hold nothing but what jotpo wrote there (a
// manifest in it lists that), so that an import can replace or remove every script an earlier
// import left and never touches a file of anyone else; links in it are never followed. One
// import at a time may write into it.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "input_error.h"
#include "platform.h"

namespace jot {

struct ScriptInFolder;

// The manifest's name in the output directory, and its first line, which tells it from any
// other file of that name.
inline constexpr const char* kManifestName = ".jotpo-manifest";
inline constexpr const char* kManifestHeader =
    "# jotpo: the files that folder imports wrote into this directory, one per line "
    "(\\\\, \\n and \\r escaped); the next import replaces or removes them";

// A refusal of the output directory: the entry concerned and why, reported as "NAME: REASON".
struct OutputRefusal {
  std::string name;
  std::string reason;
};

class OutputFolder {
 public:
  explicit OutputFolder(std::string outdir);
  // Removes what an unfinished run made and wrote nothing into (see Abandon).
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  const std::string& Directory() const { return outdir_; }

  // Creates the directory when it is missing, takes its lock, reads its manifest and looks at
  // every entry under it. Gives the reasons to refuse it, before anything else is written:
  // another import holding the lock; a link (on Windows also a junction), which the import would
  // follow; a socket, FIFO or device; a file the manifest does not list, or a manifest that
  // jotpo did not write; the translations file `poName` anywhere under it. When there is none,
  // the manifest is written listing what it did and every path this import may write, so that
  // an import ended by SIGKILL leaves nothing unlisted.
  std::vector<OutputRefusal> Prepare(const std::vector<ScriptInFolder>& scripts,
                                     const std::string& poName);

  // Creates the directories above a script's output path (any thread), remembering the ones it
  // made, and looks again that no link stands on the way, the output path included (one made
  // since Prepare looked): raises InputError naming it.
  void CreateDirectoriesFor(const std::string& relative);

  // A script's file is in place (the merge's thread).
  void Written(const std::string& relative);

  // After a successful run: removes every file an earlier import wrote that this one did not
  // (and the directories that leaves empty), telling `removed` the name of each, then writes the
  // manifest of exactly what this run wrote.
  template <typename Removed>
  void Finish(Removed removed) {
    for (const std::string& relative : Stale()) {
      RemoveStale(relative);
      removed(platform::PathInDirectory(outdir_, relative));
    }
    WriteManifest(written_);
    finished_ = true;
  }

  // After a failure: the manifest lists what earlier imports and this one wrote (it is removed
  // when that is nothing), and the directories this run made are removed where they are empty.
  void Abandon() noexcept;

 private:
  std::vector<std::string> Stale() const;
  void RemoveStale(const std::string& relative);
  void WriteManifest(const std::set<std::string>& listed);

  std::string outdir_;
  std::unique_ptr<platform::DirectoryLock> lock_;
  bool prepared_ = false;
  bool finished_ = false;
  std::set<std::string> earlier_;  // listed by the manifest and found as regular files
  std::set<std::string> written_;
  std::mutex createdMutex_;
  std::vector<std::string> created_;  // directories made by this run, outermost first
};

}  // namespace jot
