#include "game_folder.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "byte_buffer.h"
#include "file_names.h"
#include "input_error.h"
#include "ordered_pool.h"
#include "platform.h"
#include "po_catalogue.h"
#include "po_entry_table.h"
#include "script_codec.h"
#include "script_input.h"
#include "script_slots.h"
#include "string_source.h"

namespace jot {

namespace {

// How many scripts per thread may be started beyond the last one merged, the finished ones
// waiting for the merge: enough that a long script holding the merge up does not leave the other
// threads idle. With one per thread, 8 threads on scripts of 50 KiB to 2 MiB (as many short as
// long) would be busy only about half the time; with 2 about four fifths, with 4 nearly all of
// it. An import's waiting result is a file on the disk and some counts; an export's is the
// entries of a script, held in memory, so the export keeps fewer.
constexpr int kExportAheadPerThread = 2;
constexpr int kImportAheadPerThread = 4;

// Runs one script's work and names the script in any failure, so that a stop says where. A
// failure to create or write an output names that output already, never the script read.
template <typename Work>
auto NamingTheScript(const ScriptInFolder& script, Work work) -> decltype(work()) {
  try {
    return work();
  } catch (const InputError&) {
    throw;
  } catch (const OutOfMemoryError&) {
    throw InputError(script.path, 0, kOutOfMemoryReason, true);
  } catch (const FileCreateError&) {
    throw;
  } catch (const StreamWriteError&) {
    throw;
  } catch (const Failure& failure) {
    throw InputError(script.path, 0, failure.Message());
  } catch (const std::bad_alloc&) {
    throw InputError(script.path, 0, kOutOfMemoryReason, true);
  }
}

// Failures that mean the script itself cannot be read or decompressed, which --keep-going skips.
// Memory that runs out is no fault of the script: it stops the run.
bool IsUnreadableScript(const Failure& failure) {
  if (const auto* input = dynamic_cast<const InputError*>(&failure)) {
    return !input->OutOfMemory();
  }
  return dynamic_cast<const FileOpenError*>(&failure) != nullptr ||
         dynamic_cast<const StreamReadError*>(&failure) != nullptr;
}

void ShowProgress(const FolderWork& work, const std::vector<ScriptInFolder>& scripts, int done,
                  int64_t bytesDone, int64_t bytesTotal) {
  if (work.progress == nullptr) {
    return;
  }
  const size_t next = static_cast<size_t>(done);
  work.progress->Show(
      {done, static_cast<int>(scripts.size()), bytesDone, bytesTotal,
       next < scripts.size() ? std::string_view(scripts[next].relative) : std::string_view()});
}

void ClearProgress(const FolderWork& work) {
  if (work.progress != nullptr) {
    work.progress->Clear();
  }
}

int64_t TotalSize(const std::vector<ScriptInFolder>& scripts) {
  int64_t total = 0;
  for (const ScriptInFolder& script : scripts) {
    total += script.size;
  }
  return total;
}

bool SameBytes(const ByteBuffer& a, const ByteBuffer& b) {
  return a.Size() == b.Size() &&
         (a.Size() == 0 || std::memcmp(a.Data(), b.Data(), static_cast<size_t>(a.Size())) == 0);
}

// A msgid with its hash, made once on the thread that read the script, so that the merge (on one
// thread) never hashes a text.
struct HashedText {
  std::string_view text;
  size_t hash;
  bool operator==(const HashedText& other) const { return text == other.text; }
};
struct StoredHash {
  size_t operator()(const HashedText& key) const noexcept { return key.hash; }
};

// A script's template entries, or why the script was skipped.
struct ScriptTemplate {
  std::vector<PoEntry> entries;
  std::vector<size_t> idHashes;  // the hash of each entry's msgid, made on the script's thread
  std::vector<EntryNotes> entryNotes;  // by entry: its extracted comments, capped after the merge
  ExportResult counts;
  int64_t leftOutByClass[kStringClassCount] = {};
  int64_t dropped = 0;
  // Why the binary part does not read as a pickle; for a container, a line for each slot
  // left as it is.
  std::vector<std::string> notes;
  std::string trailing;  // the note on bytes after a bare script's pickle, or empty
  std::optional<std::string> skipped;
};

void TemplateOfBareScript(const ScriptInFolder& script, const ExportOptions& folderOptions,
                          const ByteBuffer& binary, ScriptTemplate& result) {
  const ScriptStrings strings = ReadScriptStrings(binary, &folderOptions.selection);
  ExportOptions options = folderOptions;
  options.scriptName = script.relative;  // references name it by its path in the folder
  result.entries =
      TemplateEntries(binary, strings.strings, {}, options, result.counts, &result.entryNotes);
  std::copy(std::begin(strings.leftOutByClass), std::end(strings.leftOutByClass),
            std::begin(result.leftOutByClass));
  result.dropped = strings.dropped;
  if (!strings.ReadAsPickle()) {
    result.notes.push_back(NotAPickleNote(strings.reading));
  }
  result.trailing = TrailingBytesNote(strings.reading, binary);
}

ScriptTemplate TemplateOfScript(const ScriptInFolder& script, const ExportOptions& folderOptions,
                                bool keepGoing) {
  ScriptTemplate result;
  try {
    LoadedScript loaded;
    LoadScript(script.path, loaded);
    if (loaded.container) {
      ExportOptions options = folderOptions;
      options.scriptName = script.relative;
      // The slot is part of the name, so that blanks put the whole of it between isolates (the
      // template writes every name through ReferenceName).
      SlotsTemplate slots = ContainerTemplateEntries(
          loaded, [&](uint32_t slot) { return SlotReferenceName(script.relative, slot); }, options,
          folderOptions.selection);
      result.entries = std::move(slots.entries);
      result.counts.listed = slots.listed;
      result.counts.entries = static_cast<int64_t>(result.entries.size());
      result.counts.leftOut = std::move(slots.leftOut);
      std::copy(std::begin(slots.leftOutByClass), std::end(slots.leftOutByClass),
                std::begin(result.leftOutByClass));
      result.dropped = slots.dropped;
      result.notes = std::move(slots.notes);
      result.entryNotes = std::move(slots.entryNotes);
    } else {
      TemplateOfBareScript(script, folderOptions, loaded.binary, result);
    }
    result.idHashes.reserve(result.entries.size());
    for (const PoEntry& entry : result.entries) {
      result.idHashes.push_back(std::hash<std::string_view>{}(entry.id));
    }
  } catch (const Failure& failure) {
    if (!keepGoing || !IsUnreadableScript(failure)) {
      throw;
    }
    result.skipped = failure.Message();
  }
  return result;
}

// A compressed script written beside its target and not yet in place: removed unless committed.
class PendingFile {
 public:
  PendingFile() = default;
  explicit PendingFile(platform::PreparedFile file) : file_(std::move(file)), pending_(true) {}
  PendingFile(PendingFile&& other) noexcept
      : file_(std::move(other.file_)), pending_(std::exchange(other.pending_, false)) {}
  PendingFile& operator=(PendingFile&& other) noexcept {
    Discard();
    file_ = std::move(other.file_);
    pending_ = std::exchange(other.pending_, false);
    return *this;
  }
  ~PendingFile() { Discard(); }

  bool Exists() const { return pending_; }
  void Commit() {
    pending_ = false;
    platform::CommitPreparedFile(file_);
  }

 private:
  void Discard() {
    if (pending_) {
      pending_ = false;
      platform::DiscardPreparedFile(file_);
    }
  }
  platform::PreparedFile file_;
  bool pending_ = false;
};

struct ScriptImport {
  ImportResult counts;
  PendingFile file;
  std::string notPickle;               // the fallback's note, or empty
  std::optional<std::string> skipped;  // why the script was left out (--keep-going)
};

ScriptImport ImportIntoScript(const ScriptInFolder& script, const PoCatalogue& catalogue,
                              OutputFolder& output, bool allScripts, bool keepGoing) {
  ScriptImport result;
  ByteBuffer compressed;
  LoadedScript loaded;
  try {
    LoadScript(script.path, loaded);
  } catch (const Failure& failure) {
    if (!keepGoing || !IsUnreadableScript(failure)) {
      throw;
    }
    result.skipped = failure.Message();
    return result;
  }
  if (loaded.container) {
    bool changed = false;
    result.counts = ImportIntoContainer(loaded, catalogue, compressed, changed);
    if (!allScripts && !changed) {
      return result;
    }
  } else {
    const ByteBuffer& binary = loaded.binary;
    const ScriptStrings strings = ReadScriptStrings(binary, nullptr);
    if (!strings.ReadAsPickle()) {
      result.notPickle = NotAPickleImportNote(strings.reading);
    }
    ByteBuffer newBinary;
    result.counts =
        ImportTranslations(binary, strings.strings, catalogue, newBinary, strings.reading.frames);
    if (!allScripts && SameBytes(binary, newBinary)) {
      return result;
    }
    CompressScript(newBinary, compressed);
  }
  output.CreateDirectoriesFor(script.relative);
  result.file = PendingFile(
      platform::PrepareFileReplacing(platform::PathInDirectory(output.Directory(), script.relative),
                                     compressed.Data(), compressed.Size()));
  return result;
}

// Where a piece of a PO file may begin at or after `from`: the start of a line that begins an
// entry ("#", "msgctxt", "msgid") right after an empty line that follows the end of a msgstr (a
// "msgstr" line or a string continuing it). Gives the end of the file when there is none.
size_t NextPieceStart(std::string_view bytes, size_t from) {
  size_t line = bytes.find('\n', from);
  std::string_view previous;
  while (line != std::string_view::npos && line + 1 < bytes.size()) {
    const size_t start = line + 1;
    size_t end = bytes.find('\n', start);
    std::string_view text = bytes.substr(start, end == std::string_view::npos ? end : end - start);
    if (!text.empty() && text.back() == '\r') {
      text.remove_suffix(1);
    }
    if (text.empty() && end != std::string_view::npos &&
        (previous.rfind("msgstr", 0) == 0 || previous.rfind("\"", 0) == 0)) {
      const std::string_view next = bytes.substr(end + 1);
      if (next.rfind("#", 0) == 0 || next.rfind("msgid", 0) == 0 || next.rfind("msgctxt", 0) == 0) {
        return end + 1;
      }
    }
    if (!text.empty()) {
      previous = text;
    }
    line = end;
  }
  return bytes.size();
}

bool DeclaresUtf8(const std::optional<PoEntry>& header) {
  if (!header) {
    return false;
  }
  const std::optional<std::string> type = HeaderField(*header, "Content-Type");
  if (!type) {
    return false;
  }
  std::string lower = *type;
  for (char& c : lower) {
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  for (const char* charset : {"charset=utf-8", "charset=utf8", "charset=charset"}) {
    const size_t at = lower.find(charset);
    if (at != std::string::npos && at + std::strlen(charset) == lower.size()) {
      return true;
    }
  }
  return false;
}

// Ends the reading of the pieces when they cannot decide about the file alone.
struct Undecided : std::exception {};

struct PoPiece {
  PoFile file;
  int64_t lines = 0;  // line ends in the piece
};

}  // namespace

PoFile ReadPoFileOnThreads(std::string_view bytes, const std::string& fileName, int threads,
                           size_t smallestPiece, bool translationsOnly) {
  const auto readWhole = [&](std::string_view piece) {
    return translationsOnly ? ReadPoTranslations(piece, fileName) : ReadPoFile(piece, fileName);
  };
  const size_t pieceCount = std::min<size_t>(static_cast<size_t>(std::max(threads, 1)),
                                             bytes.size() / std::max<size_t>(smallestPiece, 1));
  std::vector<size_t> starts{0};
  for (size_t k = 1; k < pieceCount; ++k) {
    const size_t start =
        NextPieceStart(bytes, std::max(starts.back(), bytes.size() * k / pieceCount));
    if (start >= bytes.size()) {
      break;
    }
    starts.push_back(start);
  }
  if (starts.size() < 2) {
    return readWhole(bytes);
  }
  starts.push_back(bytes.size());
  PoFile whole;
  int64_t linesBefore = 0;
  bool decided = true;
  try {
    RunInOrder<PoPiece>(
        static_cast<int>(starts.size() - 1), {threads, threads},
        [&](int k) {
          const std::string_view piece = bytes.substr(starts[k], starts[k + 1] - starts[k]);
          PoPiece read{readWhole(piece), 0};
          read.lines = std::count(piece.begin(), piece.end(), '\n');
          return read;
        },
        [&](int k, PoPiece& piece) {
          // Only the first piece may hold the header, and only a UTF-8 one: the charset decides
          // how the bytes of every other piece are to be read.
          if (k == 0 ? !DeclaresUtf8(piece.file.header) : piece.file.header.has_value()) {
            throw Undecided{};
          }
          if (k == 0) {
            whole.header = std::move(piece.file.header);
            // Room for every piece's entries at once (an estimate from above), so that the
            // array never grows while the pieces are still held.
            whole.entries.reserve(
                static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n') / 3 + 1));
          }
          for (PoEntry& entry : piece.file.entries) {
            entry.line += static_cast<int>(linesBefore);
            entry.translationLine += static_cast<int>(linesBefore);
            whole.entries.push_back(std::move(entry));
          }
          whole.obsoleteEntries += piece.file.obsoleteEntries;
          // Each piece is released once merged: the pieces and the whole are never held twice.
          std::vector<PoEntry>().swap(piece.file.entries);
          linesBefore += piece.lines;
        });
  } catch (const PoFileError&) {
    decided = false;  // the whole file decides how to refuse it
  } catch (const Undecided&) {
    decided = false;
  }
  if (!decided) {
    return readWhole(bytes);
  }
  // A second entry with the same msgctxt and msgid in another piece: the whole file is read
  // again, to be refused with both lines.
  PoEntryTable seen(whole.entries);
  for (size_t i = 0; i < whole.entries.size(); ++i) {
    if (seen.Insert(i) != PoEntryTable::kNone) {
      return readWhole(bytes);
    }
  }
  return whole;
}

namespace {

struct CataloguePiece {
  std::optional<PoEntry> header;
  PoCatalogue catalogue;
  int64_t lines = 0;
};

}  // namespace

PoCatalogue ReadPoCatalogueOnThreads(std::string_view bytes, const std::string& fileName,
                                     int threads, size_t smallestPiece) {
  const size_t pieceCount = std::min<size_t>(static_cast<size_t>(std::max(threads, 1)),
                                             bytes.size() / std::max<size_t>(smallestPiece, 1));
  std::vector<size_t> starts{0};
  for (size_t k = 1; k < pieceCount; ++k) {
    const size_t start =
        NextPieceStart(bytes, std::max(starts.back(), bytes.size() * k / pieceCount));
    if (start >= bytes.size()) {
      break;
    }
    starts.push_back(start);
  }
  if (starts.size() < 2) {
    return ReadPoCatalogue(bytes, fileName);
  }
  starts.push_back(bytes.size());
  PoCatalogue whole;
  int64_t linesBefore = 0;
  bool decided = true;
  try {
    RunInOrder<CataloguePiece>(
        static_cast<int>(starts.size() - 1), {threads, threads},
        [&](int k) {
          const std::string_view piece = bytes.substr(starts[k], starts[k + 1] - starts[k]);
          CataloguePiece read;
          read.catalogue.Reserve(CountPoEntriesAtMost(piece));
          PoFile rest =
              ReadPoEntries(piece, fileName, [&](PoEntry& entry) { read.catalogue.Add(entry); });
          read.header = std::move(rest.header);
          read.catalogue.AddObsoleteEntries(rest.obsoleteEntries);
          read.lines = std::count(piece.begin(), piece.end(), '\n');
          return read;
        },
        [&](int k, CataloguePiece& piece) {
          // As for ReadPoFileOnThreads: only the first piece may hold the header, a UTF-8 one.
          if (k == 0 ? !DeclaresUtf8(piece.header) : piece.header.has_value()) {
            throw Undecided{};
          }
          if (k == 0) {
            whole.Reserve(CountPoEntriesAtMost(bytes));
          }
          whole.Append(std::move(piece.catalogue), static_cast<int>(linesBefore));
          linesBefore += piece.lines;
        });
  } catch (const PoFileError&) {
    decided = false;  // the whole file decides how to refuse it
  } catch (const Undecided&) {
    decided = false;
  }
  // A second entry with the same msgctxt and msgid, in one piece or two, is refused by the
  // index with both lines, as the whole file refuses it.
  return decided ? std::move(whole) : ReadPoCatalogue(bytes, fileName);
}

std::vector<ScriptInFolder> CompiledScriptsUnder(const std::string& folder) {
  std::vector<ScriptInFolder> scripts;
  for (platform::FileInTree& file : platform::RegularFilesUnder(folder)) {
    if (IsCompiledScriptName(file.path)) {
      std::string path = platform::PathInDirectory(folder, file.path);
      scripts.push_back({std::move(file.path), std::move(path), file.size, file.modified});
    }
  }
  return scripts;
}

std::string FolderName(const std::string& folder) {
  std::string name = folder;
  while (name.size() > 1 && platform::DirectoryPartLength(name) == name.size()) {
    name.pop_back();
  }
  std::string final = name.substr(platform::DirectoryPartLength(name));
  if (final.empty() || final == "." || final == "..") {
    name = platform::AbsolutePath(name);
    final = name.substr(platform::DirectoryPartLength(name));
  }
  return final;
}

std::string FolderTemplateName(const std::string& folder) {
  std::string name = folder;
  while (name.size() > 1 && platform::DirectoryPartLength(name) == name.size()) {
    name.pop_back();
  }
  const std::string final = name.substr(platform::DirectoryPartLength(name));
  if (final.empty() || final == "." || final == "..") {
    name = platform::AbsolutePath(name);
  }
  if (FolderName(folder).empty()) {
    throw InputError(folder, 0, "a folder without a name: give the template's name with -o");
  }
  return name + ".pot";
}

FolderTemplate ExportFolder(
    const std::vector<ScriptInFolder>& scripts, const ExportOptions& options, bool keepGoing,
    const FolderWork& work,
    const std::function<void(const ScriptInFolder&, const std::string&)>& skip) {
  FolderTemplate merged;
  // Entries stay where they are in the deque, so the keys can be views of their msgids.
  std::unordered_map<HashedText, size_t, StoredHash> entryOfText;
  std::deque<EntryNotes> entryNotes;  // by merged entry
  const int64_t bytesTotal = TotalSize(scripts);
  // About one distinct text per 250 compressed bytes in the generated game: a guess that spares
  // most of the rehashing (a guess too large costs only empty buckets).
  entryOfText.reserve(static_cast<size_t>(bytesTotal / 256));
  int64_t bytesDone = 0;
  ShowProgress(work, scripts, 0, 0, bytesTotal);
  RunInOrder<ScriptTemplate>(
      static_cast<int>(scripts.size()), {work.threads, work.threads * kExportAheadPerThread},
      [&](int item) {
        const ScriptInFolder& script = scripts[static_cast<size_t>(item)];
        return NamingTheScript(script,
                               [&] { return TemplateOfScript(script, options, keepGoing); });
      },
      [&](int item, ScriptTemplate& result) {
        const ScriptInFolder& script = scripts[static_cast<size_t>(item)];
        if (result.skipped) {
          ++merged.skipped;
          ClearProgress(work);
          skip(script, *result.skipped);
        } else {
          ++merged.scriptsRead;
          merged.listed += result.counts.listed;
          for (int c = 0; c < kStringClassCount; ++c) {
            merged.leftOutByClass[c] += result.leftOutByClass[c];
          }
          merged.dropped += result.dropped;
          for (std::string& note : result.notes) {
            merged.notPickles.emplace_back(&script, std::move(note));
          }
          if (!result.trailing.empty()) {
            merged.trailingBytes.emplace_back(&script, std::move(result.trailing));
          }
          for (const LeftOutString& left : result.counts.leftOut) {
            ++merged.leftOut[static_cast<int>(left.reason)];
            merged.leftOutStrings.emplace_back(
                ReferenceName(left.slot == 0 ? script.relative
                                             : SlotReferenceName(script.relative, left.slot)),
                left);
          }
          for (size_t i = 0; i < result.entries.size(); ++i) {
            PoEntry& entry = result.entries[i];
            const size_t hash = result.idHashes[i];
            EntryNotes& scriptNotes = result.entryNotes[i];
            for (auto& uses : scriptNotes.usesByScript) {
              uses.first = item;
            }
            auto found = entryOfText.find(HashedText{entry.id, hash});
            if (found == entryOfText.end()) {
              merged.entries.push_back(std::move(entry));
              entryNotes.push_back(std::move(scriptNotes));
              entryOfText.emplace(HashedText{merged.entries.back().id, hash},
                                  merged.entries.size() - 1);
              continue;
            }
            PoEntry& first = merged.entries[found->second];
            first.references.insert(first.references.end(),
                                    std::make_move_iterator(entry.references.begin()),
                                    std::make_move_iterator(entry.references.end()));
            entryNotes[found->second].Add(std::move(scriptNotes));
          }
        }
        bytesDone += script.size;
        ShowProgress(work, scripts, item + 1, bytesDone, bytesTotal);
      });
  // The lines are chosen once every script's uses are in, each entry's notes released then.
  entryOfText.clear();
  for (PoEntry& entry : merged.entries) {
    entry.extractedComments = entryNotes.front().Lines();
    entryNotes.pop_front();
  }
  ClearProgress(work);
  return merged;
}

void ImportFolder(const std::vector<ScriptInFolder>& scripts, const PoCatalogue& catalogue,
                  OutputFolder& output, bool allScripts, bool keepGoing, const FolderWork& work,
                  const std::function<void(const ScriptInFolder&, const ImportResult&)>& written,
                  const std::function<void(const ScriptInFolder&, const std::string&)>& skip,
                  FolderImport& result) {
  result.used.assign(catalogue.Size(), false);
  std::vector<bool> warned(catalogue.Size(), false);
  const int64_t bytesTotal = TotalSize(scripts);
  int64_t bytesDone = 0;
  ShowProgress(work, scripts, 0, 0, bytesTotal);
  try {
    RunInOrder<ScriptImport>(
        static_cast<int>(scripts.size()), {work.threads, work.threads * kImportAheadPerThread},
        [&](int item) {
          const ScriptInFolder& script = scripts[static_cast<size_t>(item)];
          return NamingTheScript(script, [&] {
            return ImportIntoScript(script, catalogue, output, allScripts, keepGoing);
          });
        },
        [&](int item, ScriptImport& imported) {
          const ScriptInFolder& script = scripts[static_cast<size_t>(item)];
          if (imported.skipped) {
            ++result.skipped;
            ClearProgress(work);
            skip(script, *imported.skipped);
            bytesDone += script.size;
            ShowProgress(work, scripts, item + 1, bytesDone, bytesTotal);
            return;
          }
          const ImportResult& counts = imported.counts;
          ++result.scriptsRead;
          if (!imported.notPickle.empty()) {
            result.notPickles.emplace_back(&script, std::move(imported.notPickle));
          }
          result.translated += counts.translated;
          result.changed += counts.changed;
          result.untranslated += counts.untranslated;
          result.fuzzy += counts.fuzzy;
          result.leftOut += counts.leftOut;
          for (size_t i = 0; i < counts.used.size(); ++i) {
            if (counts.used[i]) {
              result.used[i] = true;
            }
          }
          for (const size_t i : counts.longEntries) {
            if (!warned[i]) {
              warned[i] = true;
              result.longTranslations.push_back(i);
            }
          }
          if (imported.file.Exists()) {
            NamingTheScript(script, [&] {
              imported.file.Commit();
              return 0;
            });
            output.Written(script.relative);
            ++result.written;
            ClearProgress(work);
            written(script, counts);
          }
          bytesDone += script.size;
          ShowProgress(work, scripts, item + 1, bytesDone, bytesTotal);
        });
  } catch (...) {
    ClearProgress(work);
    throw;
  }
  ClearProgress(work);
}

}  // namespace jot
