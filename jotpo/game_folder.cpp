#include "game_folder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string_view>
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
#include "utf8.h"

namespace jot {

namespace {

// How many scripts per thread may be started beyond the last one merged, the finished ones
// waiting for the merge, where the scripts are started in their own order: enough that a long
// script holding the merge up does not leave the other threads idle. With one per thread, 8
// threads on scripts of 50 KiB to 2 MiB (as many short as long) would be busy only about half the
// time; with 2 about four fifths, with 4 nearly all of it; but when the merge itself falls behind
// for a while, or several long scripts come one after another, the threads still wait. The
// passes over every script start them in StartingOrder instead, with no limit: every waiting
// result is small beside a script in work (an import's is a file on the disk and some counts, an
// export's the entries of a script, which the merged template holds until the end anyway, and the
// places pass keeps a script's content only when it is kept for the second pass, within
// kKeptBytes however many are waiting).
constexpr int kExportAheadPerThread = 8;
constexpr int kImportAheadPerThread = 8;
// The template's chunks are of like size, and a waiting one is some tens of KiB of text.
constexpr int kWriteAheadPerThread = 4;

// The first pass over a folder (its places) keeps the scripts it decompressed and read, up to
// this many bytes in all, for the second pass, which then decompresses and reads only the
// others: a game of up to about this size is inflated and walked once.
constexpr int64_t kKeptBytes = int64_t{256} << 20;

// A script as the first pass left it: decompressed, and for a bare script its strings as read.
struct KeptScript {
  LoadedScript loaded;
  std::optional<ScriptStrings> strings;
};

// The scripts the first pass kept, by their index in the folder (null for the others); each is
// taken out by the one thread that works on it in the second pass.
using KeptScripts = std::vector<std::unique_ptr<KeptScript>>;

// What a kept script holds in memory, near enough.
int64_t KeptBytes(const KeptScript& kept) {
  const LoadedScript& loaded = kept.loaded;
  int64_t bytes = loaded.binary.Size() + (loaded.file ? loaded.file->Size() : 0);
  for (const DecompressedSlot& slot : loaded.slots) {
    bytes += slot.binary.Size();
  }
  if (kept.strings) {
    const PickleReading& reading = kept.strings->reading;
    bytes += static_cast<int64_t>(reading.strings.size() * sizeof(PickleString) +
                                  kept.strings->strings.size() * sizeof(StringOccurrence));
    if (reading.contextBlock != nullptr) {
      bytes +=
          static_cast<int64_t>((reading.contextBlock->chunks.size() << 20) +
                               reading.contextBlock->contexts.size() * sizeof(std::string_view) +
                               reading.contextBlock->places.size() * sizeof(int32_t));
    }
  }
  return bytes;
}

// The script as the first pass kept it, or read now.
std::unique_ptr<KeptScript> TakeOrLoad(const ScriptInFolder& script, KeptScripts* kept,
                                       size_t item) {
  if (kept != nullptr && (*kept)[item] != nullptr) {
    return std::move((*kept)[item]);
  }
  auto loaded = std::make_unique<KeptScript>();
  LoadScript(script.path, loaded->loaded);
  return loaded;
}

// Runs one script's work and names the script in any failure, so that a stop says where. A
// failure to create or write an output names that output already, never the script read.
template <typename Work>
auto NamingTheScript(const ScriptInFolder& script, Work work) -> decltype(work()) {
  try {
    return work();
  } catch (const Failure& failure) {
    switch (failure.KindId()) {
      case FailureKind::kInput:
      case FailureKind::kFileCreate:
      case FailureKind::kStreamWrite:
        throw;
      case FailureKind::kOutOfMemory:
        throw InputError(script.path, 0, kOutOfMemoryReason, true);
      default:
        throw InputError(script.path, 0, failure.Message());
    }
  } catch (const std::bad_alloc&) {
    throw InputError(script.path, 0, kOutOfMemoryReason, true);
  }
}

// Failures that mean the script itself cannot be read or decompressed, which --keep-going skips.
// Memory that runs out is no fault of the script: it stops the run.
bool IsUnreadableScript(const Failure& failure) {
  switch (failure.KindId()) {
    case FailureKind::kInput:
      return !static_cast<const InputError&>(failure).OutOfMemory();
    case FailureKind::kFileOpen:
    case FailureKind::kStreamRead:
    case FailureKind::kInputChanged:
      return true;
    default:
      return false;
  }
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

// The order in which the threads start the scripts: the largest few first (twice as many as
// there are threads), then the others, each part in the folder's order. Started where the order
// of the paths puts them, a few long scripts that come late would still run when every other
// thread has ended; started first, they run beside the rest, which the merge follows as before.
std::vector<int> StartingOrder(const std::vector<ScriptInFolder>& scripts, int threads) {
  std::vector<int> bySize(scripts.size());
  for (size_t i = 0; i < bySize.size(); ++i) {
    bySize[i] = static_cast<int>(i);
  }
  const size_t first = std::min(bySize.size(), static_cast<size_t>(std::max(threads, 1)) * 2);
  std::partial_sort(bySize.begin(), bySize.begin() + static_cast<std::ptrdiff_t>(first),
                    bySize.end(), [&](int a, int b) {
                      const int64_t sizeA = scripts[static_cast<size_t>(a)].size;
                      const int64_t sizeB = scripts[static_cast<size_t>(b)].size;
                      return sizeA != sizeB ? sizeA > sizeB : a < b;
                    });
  std::vector<bool> early(scripts.size(), false);
  for (size_t i = 0; i < first; ++i) {
    early[static_cast<size_t>(bySize[i])] = true;
  }
  std::vector<int> order;
  order.reserve(scripts.size());
  for (const bool wanted : {true, false}) {
    for (size_t i = 0; i < scripts.size(); ++i) {
      if (early[i] == wanted) {
        order.push_back(static_cast<int>(i));
      }
    }
  }
  return order;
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

// The merged entries by msgid, for the merge on one thread: open addressing over the hashes made
// on the scripts' threads (their low 32 bits, which place a key in any table of up to 2^32 slots)
// and the entries' numbers, so that a search touches one slot and, only when the hashes agree,
// one msgid. Grows by doubling, from the stored hashes alone.
class MergedTexts {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  explicit MergedTexts(size_t expected) {
    size_t size = 16;
    while (size < expected * 2) {
      size *= 2;
    }
    slots_.assign(size, Slot{0, kNone});
  }

  // Asks for the slot of the hash to be brought into the cache: the slots of the entries after
  // the one being merged arrive while it is, rather than one miss after another.
  void Prefetch(size_t hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }

  // The number of the entry whose msgid is `text`, `idOf` giving each entry's msgid; kNone when
  // there is none yet, after entering `entry` for the text.
  template <typename IdOf>
  uint32_t FindOrAdd(std::string_view text, size_t fullHash, uint32_t entry, const IdOf& idOf) {
    if ((count_ + 1) * 2 > slots_.size()) {
      Grow();
    }
    const uint32_t hash = static_cast<uint32_t>(fullHash);
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.entry == kNone) {
        slot = Slot{hash, entry};
        ++count_;
        return kNone;
      }
      if (slot.hash == hash && idOf(slot.entry) == text) {
        return slot.entry;
      }
    }
  }

 private:
  struct Slot {
    uint32_t hash;
    uint32_t entry;
  };

  void Grow() {
    std::vector<Slot> old(slots_.size() * 2, Slot{0, kNone});
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.entry == kNone) {
        continue;
      }
      size_t at = slot.hash & mask;
      while (slots_[at].entry != kNone) {
        at = (at + 1) & mask;
      }
      slots_[at] = slot;
    }
  }

  std::vector<Slot> slots_;
  size_t count_ = 0;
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
                          const ByteBuffer& binary, std::optional<ScriptStrings>& read,
                          ScriptTemplate& result) {
  ScriptStrings strings;
  if (read && folderOptions.classes != nullptr) {
    strings = std::move(*read);
    SelectStrings(strings, binary, folderOptions.selection, *folderOptions.classes);
  } else {
    strings = ReadScriptStrings(binary, &folderOptions.selection, folderOptions.classes);
  }
  ExportOptions options = folderOptions;
  options.scriptName = script.relative;  // references name it by its path in the folder
  result.entries = TemplateEntries(binary, ListedOccurrences(strings), {}, options, result.counts,
                                   &result.entryNotes);
  std::copy(std::begin(strings.leftOutByClass), std::end(strings.leftOutByClass),
            std::begin(result.leftOutByClass));
  result.dropped = strings.dropped;
  if (!strings.ReadAsPickle()) {
    result.notes.push_back(NotAPickleNote(strings.reading));
  }
  result.trailing = TrailingBytesNote(strings.reading, binary);
}

ScriptTemplate TemplateOfScript(const ScriptInFolder& script, const ExportOptions& folderOptions,
                                bool keepGoing, KeptScripts* kept, size_t item) {
  ScriptTemplate result;
  try {
    const std::unique_ptr<KeptScript> held = TakeOrLoad(script, kept, item);
    LoadedScript& loaded = held->loaded;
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
      TemplateOfBareScript(script, folderOptions, loaded.binary, held->strings, result);
      const std::string after = BytesAfterStreamNote(loaded.after);
      if (!after.empty()) {
        result.notes.push_back(after);
      }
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

struct ScriptImport {
  ImportResult counts;  // but `used`, which usedEntries lists instead
  // The entries that apply to a string of the script, listed on its thread: the merge, on one
  // thread, then sets their flags alone rather than reading a flag for every entry of the
  // catalogue in every script.
  std::vector<size_t> usedEntries;
  platform::PendingFile file;          // written beside its target, not yet in place
  std::vector<std::string> notes;      // the fallback's note, the bytes kept after a stream
  std::optional<std::string> skipped;  // why the script was left out (--keep-going)
};

ScriptImport ImportIntoScript(const ScriptInFolder& script, const PoCatalogue& catalogue,
                              const StringSelection& selection, const PlaceClasses* classes,
                              OutputFolder& output, bool allScripts, bool keepGoing,
                              KeptScripts* kept, size_t item) {
  ScriptImport result;
  ByteBuffer compressed;
  std::unique_ptr<KeptScript> held;
  try {
    held = TakeOrLoad(script, kept, item);
  } catch (const Failure& failure) {
    if (!keepGoing || !IsUnreadableScript(failure)) {
      throw;
    }
    result.skipped = failure.Message();
    return result;
  }
  LoadedScript& loaded = held->loaded;
  if (loaded.container) {
    bool changed = false;
    result.counts = ImportIntoContainer(loaded, catalogue, selection, classes, compressed, changed,
                                        &result.notes);
    if (!allScripts && !changed) {
      return result;
    }
  } else {
    const ByteBuffer& binary = loaded.binary;
    ScriptStrings strings;
    if (held->strings && classes != nullptr) {
      strings = std::move(*held->strings);
      SelectStrings(strings, binary, selection, *classes);
    } else {
      strings = ReadScriptStrings(binary, &selection, classes, PickleDetail::kOffsetsOnly);
    }
    if (!strings.ReadAsPickle()) {
      result.notes.push_back(NotAPickleImportNote(strings.reading));
    }
    ByteBuffer newBinary;
    result.counts = ImportTranslations(binary, strings.strings, catalogue, newBinary,
                                       strings.reading.frames, &strings.literals);
    if (!allScripts && SameBytes(binary, newBinary)) {
      return result;
    }
    const std::string after = BytesAfterStreamNote(loaded.after);
    if (!after.empty()) {
      result.notes.push_back(after);
    }
    CompressScript(newBinary, compressed);
    AppendBytesAfterStream(loaded, compressed);
  }
  output.CreateDirectoriesFor(script.relative);
  result.file =
      platform::PendingFile(platform::PathInDirectory(output.Directory(), script.relative),
                            compressed.Data(), compressed.Size());
  return result;
}

}  // namespace

namespace {

// Matches pattern[p...] against path[t...]; `**` tries every length, so a pattern of k stars
// takes at most (path length)^k steps, and patterns are short.
bool PathMatchesFrom(std::string_view pattern, size_t p, std::string_view path, size_t t) {
  while (p < pattern.size()) {
    const char c = pattern[p];
    if (c == '*') {
      if (p + 1 < pattern.size() && pattern[p + 1] == '*') {
        size_t next = p + 2;
        // "**/" also matches no folder at all.
        if (next < pattern.size() && pattern[next] == '/' &&
            PathMatchesFrom(pattern, next + 1, path, t)) {
          return true;
        }
        for (size_t end = t; end <= path.size(); ++end) {
          if (PathMatchesFrom(pattern, next, path, end)) {
            return true;
          }
        }
        return false;
      }
      for (size_t end = t; end <= path.size(); ++end) {
        if (PathMatchesFrom(pattern, p + 1, path, end)) {
          return true;
        }
        if (end < path.size() && path[end] == '/') {
          break;
        }
      }
      return false;
    }
    if (t >= path.size()) {
      return false;
    }
    if (c == '?') {
      if (path[t] == '/') {
        return false;
      }
      t += CharacterLength(path, t);
      ++p;
      continue;
    }
    if (c == '[') {
      const size_t close = pattern.find(']', p + 2);
      if (close != std::string_view::npos && path[t] != '/') {
        // The set alone, matched as a context pattern matches it.
        const size_t size = CharacterLength(path, t);
        if (!ContextMatches(pattern.substr(p, close + 1 - p), path.substr(t, size))) {
          return false;
        }
        p = close + 1;
        t += size;
        continue;
      }
    }
    if (c == '\\' && p + 1 < pattern.size()) {
      ++p;
    }
    if (pattern[p] != path[t]) {
      return false;
    }
    ++p;
    ++t;
  }
  return t == path.size();
}

}  // namespace

bool PathMatches(std::string_view pattern, std::string_view path) {
  return PathMatchesFrom(pattern, 0, path, 0);
}

std::vector<ScriptInFolder> CompiledScriptsUnder(const std::string& folder,
                                                 const std::vector<std::string>& excluded) {
  std::vector<ScriptInFolder> scripts;
  for (platform::FileInTree& file : platform::RegularFilesUnder(folder)) {
    if (!IsCompiledScriptName(file.path) ||
        std::any_of(excluded.begin(), excluded.end(),
                    [&](const std::string& pattern) { return PathMatches(pattern, file.path); })) {
      continue;
    }
    std::string path = platform::PathInDirectory(folder, file.path);
    scripts.push_back({std::move(file.path), std::move(path), file.size, file.modified});
  }
  return scripts;
}

namespace {

struct ScriptPlaces {
  std::optional<PlaceTable> table;  // none: the script cannot be read
  std::unique_ptr<KeptScript> loaded;
};

// The places of every script, merged in order; with `kept`, the scripts decompressed on the way
// (and the bare ones read, as `keptDetail` says) are kept for the next pass while they fit in
// kKeptBytes.
PlaceTable PlacesKeeping(const std::vector<ScriptInFolder>& scripts, bool details, bool keepGoing,
                         const FolderWork& work, KeptScripts* kept,
                         PickleDetail keptDetail = PickleDetail::kPlaces) {
  PlaceTable merged;
  // Claimed by each script as it is read, so that one not kept is released on its thread at once
  // rather than held until its merge. Which scripts fit depends on the threads' timing; what the
  // second pass makes of a script does not depend on whether it was kept.
  std::atomic<int64_t> keptBytes{0};
  if (kept != nullptr) {
    kept->clear();
    kept->resize(scripts.size());
  }
  auto claim = [&keptBytes](const KeptScript& script) {
    const int64_t bytes = KeptBytes(script);
    int64_t before = keptBytes.load();
    while (before + bytes <= kKeptBytes &&
           !keptBytes.compare_exchange_weak(before, before + bytes)) {
    }
    return before + bytes <= kKeptBytes;
  };
  RunInOrder<ScriptPlaces>(
      static_cast<int>(scripts.size()), {work.threads, work.threads * kExportAheadPerThread},
      [&](int item) {
        const ScriptInFolder& script = scripts[static_cast<size_t>(item)];
        return NamingTheScript(script, [&]() {
          ScriptPlaces result;
          try {
            result.loaded = std::make_unique<KeptScript>();
            LoadScript(script.path, result.loaded->loaded);
            result.table.emplace();
            if (kept != nullptr && !result.loaded->loaded.container) {
              // Read once, for its places now and for its strings in the next pass.
              result.loaded->strings =
                  ReadAllScriptStrings(result.loaded->loaded.binary, keptDetail);
              result.table->Add(result.loaded->strings->reading,
                                result.loaded->loaded.binary.Data(), details);
            } else {
              AddScriptPlaces(result.loaded->loaded, details, *result.table);
            }
          } catch (const Failure& failure) {
            if (!keepGoing || !IsUnreadableScript(failure)) {
              throw;
            }
            result.table.reset();
            result.loaded.reset();
          }
          if (result.loaded != nullptr && !(kept != nullptr && claim(*result.loaded))) {
            result.loaded.reset();
          }
          return result;
        });
      },
      [&](int item, ScriptPlaces& result) {
        if (result.table) {
          merged.Merge(std::move(*result.table));
        }
        if (result.loaded != nullptr) {
          (*kept)[static_cast<size_t>(item)] = std::move(result.loaded);
        }
      },
      StartingOrder(scripts, work.threads));
  return merged;
}

}  // namespace

PlaceTable FolderPlaces(const std::vector<ScriptInFolder>& scripts, bool details, bool keepGoing,
                        const FolderWork& work) {
  return PlacesKeeping(scripts, details, keepGoing, work, nullptr);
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
    const std::vector<ScriptInFolder>& scripts, const ExportOptions& folderOptions, bool keepGoing,
    const FolderWork& folderWork,
    const std::function<void(const ScriptInFolder&, const std::string&)>& skip) {
  FolderTemplate merged;
  // The places first, over every script; then each script's entries with their verdicts.
  ExportOptions options = folderOptions;
  std::optional<PlaceClasses> classes;
  KeptScripts kept;
  if (options.classes == nullptr && !options.selection.ListsEveryString()) {
    // A script that cannot be read is left to the second pass, which reports it in order.
    classes = PlaceClasses::Decide(
        PlacesKeeping(scripts, false, true, {folderWork.threads}, &kept, PickleDetail::kFull));
    options.classes = &*classes;
  }
  const FolderWork& work = folderWork;
  const int64_t bytesTotal = TotalSize(scripts);
  // About one distinct text per 250 compressed bytes in the generated game: a guess that spares
  // most of the growing (a guess too large costs only empty slots).
  MergedTexts entryOfText(static_cast<size_t>(bytesTotal / 256));
  merged.scriptEntries.resize(scripts.size());
  merged.scriptNotes.resize(scripts.size());
  int64_t bytesDone = 0;
  ShowProgress(work, scripts, 0, 0, bytesTotal);
  RunInOrder<ScriptTemplate>(
      static_cast<int>(scripts.size()), {work.threads, work.threads * kExportAheadPerThread},
      [&](int item) {
        const ScriptInFolder& script = scripts[static_cast<size_t>(item)];
        return NamingTheScript(script, [&] {
          ScriptTemplate made =
              TemplateOfScript(script, options, keepGoing, kept.empty() ? nullptr : &kept,
                               static_cast<size_t>(item));
          for (EntryNotes& notes : made.entryNotes) {
            for (auto& uses : notes.usesByScript) {
              uses.first = item;
            }
          }
          return made;
        });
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
            merged.leftOutStrings.emplace_back(script.relative, left);
          }
          const size_t at = static_cast<size_t>(item);
          merged.scriptEntries[at] = std::move(result.entries);
          merged.scriptNotes[at] = std::move(result.entryNotes);
          std::vector<PoEntry>& entries = merged.scriptEntries[at];
          std::vector<EntryNotes>& notes = merged.scriptNotes[at];
          constexpr size_t kPrefetchAhead = 8;
          for (size_t i = 0; i < entries.size(); ++i) {
            if (i + kPrefetchAhead < entries.size()) {
              entryOfText.Prefetch(result.idHashes[i + kPrefetchAhead]);
            }
            PoEntry& entry = entries[i];
            const uint32_t found = entryOfText.FindOrAdd(
                entry.id, result.idHashes[i], static_cast<uint32_t>(merged.entries.size()),
                [&](uint32_t e) { return std::string_view(merged.Entry(e).id); });
            if (found == MergedTexts::kNone) {
              merged.entries.push_back({static_cast<uint32_t>(item), static_cast<uint32_t>(i)});
              continue;
            }
            PoEntry& first = merged.Entry(found);
            first.references.insert(first.references.end(),
                                    std::make_move_iterator(entry.references.begin()),
                                    std::make_move_iterator(entry.references.end()));
            merged.Notes(found).Add(std::move(notes[i]));
          }
        }
        bytesDone += script.size;
        ShowProgress(work, scripts, item + 1, bytesDone, bytesTotal);
      },
      StartingOrder(scripts, work.threads));
  // The lines are chosen once every script's uses are in, as each entry is written.
  ClearProgress(work);
  return merged;
}

void WriteFolderTemplate(const PoEntry& header, FolderTemplate& merged, const FolderWork& work,
                         const std::function<void(std::string_view)>& write) {
  std::string first;
  AppendPoEntry(first, header, true);
  write(first);
  // Enough entries that a chunk is worth a thread's turn, few enough that the first is soon
  // ready and the chunks in work or waiting are a small part of the template.
  constexpr size_t kEntriesPerChunk = 512;
  const size_t chunks = (merged.entries.size() + kEntriesPerChunk - 1) / kEntriesPerChunk;
  // The chunks' texts go back to be filled again once written: after the first few, formatting
  // asks for no memory, which on many threads at once would wait for the system's lock on the
  // process's memory map.
  std::mutex spareMutex;
  std::vector<std::string> spare;
  RunInOrder<std::string>(
      static_cast<int>(chunks), {work.threads, work.threads * kWriteAheadPerThread},
      [&](int chunk) {
        std::string text;
        {
          std::lock_guard<std::mutex> lock(spareMutex);
          if (!spare.empty()) {
            text = std::move(spare.back());
            spare.pop_back();
          }
        }
        text.clear();
        const size_t begin = static_cast<size_t>(chunk) * kEntriesPerChunk;
        const size_t end = std::min(merged.entries.size(), begin + kEntriesPerChunk);
        for (size_t i = begin; i < end; ++i) {
          PoEntry& entry = merged.Entry(i);
          // Made and released here, so that the room is used again for the next entry's lines.
          entry.extractedComments = merged.Notes(i).Lines();
          AppendPoEntry(text, entry, false);
          std::vector<std::string>().swap(entry.extractedComments);
        }
        return text;
      },
      [&](int, std::string& text) {
        write(text);
        std::lock_guard<std::mutex> lock(spareMutex);
        spare.push_back(std::move(text));
      });
}

// The translations that literals inside the script's code cannot hold. A script that cannot be
// read has none here: the import reports it.
std::vector<ImportResult::Refusal> RefusalsInScript(const ScriptInFolder& script,
                                                    const PoCatalogue& catalogue,
                                                    const StringSelection& selection,
                                                    const PlaceClasses& classes,
                                                    const KeptScripts& kept, size_t item) {
  std::unique_ptr<KeptScript> own;
  const KeptScript* held = kept.empty() ? nullptr : kept[item].get();
  if (held == nullptr) {
    own = std::make_unique<KeptScript>();
    try {
      LoadScript(script.path, own->loaded);
    } catch (const Failure&) {
      return {};
    }
    held = own.get();
  }
  std::vector<ImportResult::Refusal> refusals;
  auto check = [&](const ByteBuffer& binary) {
    const ScriptStrings strings =
        ReadScriptStrings(binary, &selection, &classes, PickleDetail::kOffsetsOnly);
    AddRefusals(refusals, LiteralRefusals(strings.literals, catalogue));
  };
  if (!held->loaded.container) {
    check(held->loaded.binary);
    return refusals;
  }
  for (const DecompressedSlot& slot : held->loaded.slots) {
    if (slot.failure.empty()) {
      check(slot.binary);
    }
  }
  return refusals;
}

void ImportFolder(const std::vector<ScriptInFolder>& scripts, const PoCatalogue& catalogue,
                  const StringSelection& selection, OutputFolder& output, bool allScripts,
                  bool keepGoing, const FolderWork& work,
                  const std::function<void(const ScriptInFolder&, const ImportResult&)>& written,
                  const std::function<void(const ScriptInFolder&, const std::string&)>& skip,
                  FolderImport& result) {
  std::optional<PlaceClasses> classes;
  KeptScripts kept;
  if (!selection.ListsEveryString()) {
    // A script that cannot be read is left to the second pass, which reports it in order.
    classes = PlaceClasses::Decide(
        PlacesKeeping(scripts, false, true, {work.threads}, &kept, selection.Detail()));
  }
  if (classes && AnyLiteralMayRefuse(catalogue)) {
    RunInOrder<std::vector<ImportResult::Refusal>>(
        static_cast<int>(scripts.size()), {work.threads, work.threads * kImportAheadPerThread},
        [&](int item) {
          const ScriptInFolder& script = scripts[static_cast<size_t>(item)];
          return NamingTheScript(script, [&] {
            return RefusalsInScript(script, catalogue, selection, *classes, kept,
                                    static_cast<size_t>(item));
          });
        },
        [&](int, std::vector<ImportResult::Refusal>& found) {
          AddRefusals(result.refusals, found);
        });
    if (!result.refusals.empty()) {
      return;
    }
  }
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
            ScriptImport imported = ImportIntoScript(
                script, catalogue, selection, classes ? &*classes : nullptr, output, allScripts,
                keepGoing, kept.empty() ? nullptr : &kept, static_cast<size_t>(item));
            const std::vector<bool>& used = imported.counts.used;
            for (size_t i = 0; i < used.size(); ++i) {
              if (used[i]) {
                imported.usedEntries.push_back(i);
              }
            }
            std::vector<bool>().swap(imported.counts.used);
            return imported;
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
          for (std::string& note : imported.notes) {
            result.notPickles.emplace_back(&script, std::move(note));
          }
          result.Add(counts);
          for (const size_t i : imported.usedEntries) {
            result.used[i] = true;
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
        },
        StartingOrder(scripts, work.threads));
  } catch (...) {
    ClearProgress(work);
    throw;
  }
  ClearProgress(work);
}

}  // namespace jot
