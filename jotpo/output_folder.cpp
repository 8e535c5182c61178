#include "output_folder.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "byte_buffer.h"
#include "game_folder.h"

namespace jot {

namespace {

// A relative path on one line of the manifest: names may hold any byte but "/" and NUL.
std::string ManifestLine(const std::string& relative) {
  std::string line;
  for (char c : relative) {
    switch (c) {
      case '\\':
        line += "\\\\";
        break;
      case '\n':
        line += "\\n";
        break;
      case '\r':
        line += "\\r";
        break;
      default:
        line += c;
    }
  }
  return line;
}

// The paths of a manifest's lines, or false when the bytes are no manifest jotpo wrote.
bool ReadManifest(std::string_view bytes, std::set<std::string>& listed) {
  const std::string_view header = kManifestHeader;
  if (bytes.substr(0, header.size()) != header || bytes.substr(header.size(), 1) != "\n") {
    return false;
  }
  bytes.remove_prefix(header.size() + 1);
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      return false;  // every line ends with LF: a file cut short is not taken for a list
    }
    std::string path;
    for (size_t i = 0; i < end; ++i) {
      if (bytes[i] != '\\') {
        path += bytes[i];
        continue;
      }
      const char escaped = i + 1 < end ? bytes[++i] : '\0';
      if (escaped == '\\') {
        path += '\\';
      } else if (escaped == 'n') {
        path += '\n';
      } else if (escaped == 'r') {
        path += '\r';
      } else {
        return false;
      }
    }
    if (path.empty()) {
      return false;
    }
    listed.insert(std::move(path));
    bytes.remove_prefix(end + 1);
  }
  return true;
}

}  // namespace

OutputFolder::OutputFolder(std::string outdir) : outdir_(std::move(outdir)) {}

OutputFolder::~OutputFolder() {
  Abandon();
}

namespace {

// A game folder may have a folder named as the manifest (or the lock's file): its scripts' output
// paths would need a directory where that file stands.
void RefuseScriptsUnderOwnFiles(const std::vector<ScriptInFolder>& scripts,
                                const std::string& outdir, const std::string& lockFile,
                                std::vector<OutputRefusal>& refusals) {
  for (const ScriptInFolder& script : scripts) {
    const std::string_view first =
        std::string_view(script.relative).substr(0, script.relative.find('/'));
    if (first == kManifestName || (!lockFile.empty() && first == lockFile)) {
      refusals.push_back(
          {script.path, "its output path " + platform::PathInDirectory(outdir, script.relative) +
                            " lies under " + platform::PathInDirectory(outdir, std::string(first)) +
                            ", the file where jotpo keeps its list of what it "
                            "wrote there; a folder import cannot write it"});
    }
  }
}

// What the output directory holds already, besides the lock's file.
struct ExistingOutput {
  bool manifestFound = false;
  std::vector<std::string> files;  // regular files but the manifest, by relative path
};

// Refuses what no import can have written there (a link, a socket, the translations themselves)
// and gives the rest.
ExistingOutput ExistingEntries(const std::string& outdir, const std::string& lockFile,
                               const std::string& poName, std::vector<OutputRefusal>& refusals) {
  ExistingOutput existing;
  for (const platform::FileInTree& entry : platform::EntriesUnder(outdir)) {
    const std::string name = platform::PathInDirectory(outdir, entry.path);
    if (entry.path == lockFile) {
      continue;
    }
    if (entry.kind == platform::EntryKind::kLink) {
      refusals.push_back({name,
                          "a link in the output directory, which an import would follow out of "
                          "it; remove it or give another directory"});
    } else if (entry.kind == platform::EntryKind::kOther) {
      refusals.push_back({name,
                          "no regular file (a socket, a FIFO or a device), so no import wrote it; "
                          "remove it or give another directory"});
    } else if (platform::IsSameFile(name, poName)) {
      refusals.push_back({poName, "the translations lie in the output directory " + outdir +
                                      ", where the import writes; move them or give another "
                                      "directory"});
    } else if (entry.path == kManifestName) {
      existing.manifestFound = true;
    } else {
      existing.files.push_back(entry.path);
    }
  }
  return existing;
}

}  // namespace

std::vector<OutputRefusal> OutputFolder::Prepare(const std::vector<ScriptInFolder>& scripts,
                                                 const std::string& poName) {
  std::vector<OutputRefusal> refusals;
  created_ = platform::CreateDirectories(outdir_);
  lock_ = std::make_unique<platform::DirectoryLock>(outdir_);
  if (!lock_->Held()) {
    // The directory is the other import's now, however it came to be.
    created_.clear();
    refusals.push_back(
        {outdir_, "another jotpo import is writing into this directory; wait until it ends"});
    return refusals;
  }
  RefuseScriptsUnderOwnFiles(scripts, outdir_, lock_->FileName(), refusals);
  ExistingOutput existing = ExistingEntries(outdir_, lock_->FileName(), poName, refusals);
  std::set<std::string> listed;
  if (existing.manifestFound) {
    const std::string manifestName = platform::PathInDirectory(outdir_, kManifestName);
    ByteBuffer bytes;
    jot::platform::ReadWholeFile(manifestName, bytes);
    if (!ReadManifest(
            {reinterpret_cast<const char*>(bytes.Data()), static_cast<size_t>(bytes.Size())},
            listed)) {
      refusals.push_back({manifestName,
                          "not the list of files that jotpo writes under this name; remove it or "
                          "give another directory"});
      existing.files.clear();  // without the list, which file is whose cannot be told
    }
  }
  for (const std::string& relative : existing.files) {
    if (listed.count(relative) != 0) {
      earlier_.insert(relative);
    } else {
      refusals.push_back({platform::PathInDirectory(outdir_, relative),
                          std::string("a file that jotpo did not write (") + kManifestName +
                              " does not list it); move it away or give another directory"});
    }
  }
  std::sort(refusals.begin(), refusals.end(),
            [](const OutputRefusal& a, const OutputRefusal& b) { return a.name < b.name; });
  if (!refusals.empty()) {
    return refusals;
  }
  prepared_ = true;
  if (!scripts.empty()) {
    std::set<std::string> ahead = earlier_;
    for (const ScriptInFolder& script : scripts) {
      ahead.insert(script.relative);
    }
    WriteManifest(ahead);
  }
  return refusals;
}

void OutputFolder::CreateDirectoriesFor(const std::string& relative) {
  const size_t slash = relative.rfind('/');
  // A link made meanwhile would lead the directories, or the file, elsewhere.
  const auto refuseLinks = [&] {
    const std::string link = platform::FirstLinkBelow(outdir_, relative);
    if (!link.empty()) {
      throw InputError(link, 0,
                       "a link in the output directory, which an import would follow out of it; "
                       "remove it or give another directory");
    }
  };
  refuseLinks();
  if (slash == std::string::npos) {
    return;  // in the output directory itself, made by Prepare
  }
  std::vector<std::string> made =
      platform::CreateDirectories(platform::PathInDirectory(outdir_, relative.substr(0, slash)));
  if (!made.empty()) {
    std::lock_guard<std::mutex> guard(createdMutex_);
    created_.insert(created_.end(), std::make_move_iterator(made.begin()),
                    std::make_move_iterator(made.end()));
  }
  refuseLinks();
}

void OutputFolder::Written(const std::string& relative) {
  written_.insert(relative);
}

std::vector<std::string> OutputFolder::Stale() const {
  std::vector<std::string> stale;
  std::set_difference(earlier_.begin(), earlier_.end(), written_.begin(), written_.end(),
                      std::back_inserter(stale));
  return stale;
}

void OutputFolder::RemoveStale(const std::string& relative) {
  platform::RemoveFile(platform::PathInDirectory(outdir_, relative));
  earlier_.erase(relative);
  // The directories that held only it, up to the output directory.
  std::string directory = relative;
  for (size_t slash = directory.rfind('/'); slash != std::string::npos;
       slash = directory.rfind('/')) {
    directory.resize(slash);
    if (!platform::RemoveEmptyDirectory(platform::PathInDirectory(outdir_, directory))) {
      break;
    }
  }
}

void OutputFolder::WriteManifest(const std::set<std::string>& listed) {
  std::string text = std::string(kManifestHeader) + "\n";
  for (const std::string& relative : listed) {
    text += ManifestLine(relative) + "\n";
  }
  platform::WriteFileReplacing(platform::PathInDirectory(outdir_, kManifestName),
                               reinterpret_cast<const uint8_t*>(text.data()),
                               static_cast<int32_t>(text.size()));
}

void OutputFolder::Abandon() noexcept {
  if (finished_) {
    return;
  }
  finished_ = true;
  try {
    if (prepared_) {
      std::set<std::string> listed = earlier_;
      listed.insert(written_.begin(), written_.end());
      if (listed.empty()) {
        platform::RemoveFile(platform::PathInDirectory(outdir_, kManifestName));
      } else {
        WriteManifest(listed);
      }
    }
  } catch (...) {
    // The run is failing already; what was listed before stays listed.
  }
  lock_.reset();  // on Windows its file stands in the directory
  std::lock_guard<std::mutex> guard(createdMutex_);
  for (auto directory = created_.rbegin(); directory != created_.rend(); ++directory) {
    platform::RemoveEmptyDirectory(*directory);
  }
}

}  // namespace jot
