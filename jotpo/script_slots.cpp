/*
 * Loads a script as one binary part or as a container of numbered slots, exports a container's
 * strings as one template and imports translations back into it. LoadScript fills a LoadedScript,
 * which the other functions read. A slot that does not inflate or is no pickle is noted and left
 * as it is, except slot 1, which must inflate and is worked on even when it is no pickle. Export
 * and import each drop a slot's walk ahead after reading its strings, so the place classes, which
 * need the same walk, are decided before their loops start.
 */
#include "script_slots.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

#include "input_error.h"
#include "po_entry_table.h"
#include "script_codec.h"
#include "script_input.h"

namespace jot {

namespace {

bool SameBytes(const ByteBuffer& a, const ByteBuffer& b) {
  // Two empty buffers are equal, and memcmp is then not called, as their data pointers may be
  // null.
  return a.Size() == b.Size() &&
         (a.Size() == 0 || std::memcmp(a.Data(), b.Data(), static_cast<size_t>(a.Size())) == 0);
}

void CopyInto(ByteBuffer& buffer, const uint8_t* bytes, size_t size) {
  // Clearing first lets one buffer serve many slots in turn, and the cursor ends at 0 so that a
  // reader starts at the first byte.
  buffer.Clear();
  if (size > 0) {
    buffer.Write(bytes, static_cast<int32_t>(size));
  }
  buffer.SetCursor(0);
}

void AppendBytes(ByteBuffer& buffer, const ByteBuffer& bytes) {
  if (bytes.Size() > 0) {
    std::memcpy(buffer.AppendSpace(bytes.Size()), bytes.Data(), static_cast<size_t>(bytes.Size()));
    buffer.CommitAppend(bytes.Size());
  }
}

// Merges the entries of every slot, in the slots' order, into `merged`: entries with the same
// msgctxt (or none) and msgid are one, where the first stands. A second form of the script that
// holds the same string in the same place says nothing new: its contexts are shown once, and
// with `fileAlone` the one reference of the first says it all.
void MergeSlotEntries(std::vector<PoEntry>& entries, std::vector<EntryNotes>& notes, bool fileAlone,
                      SlotsTemplate& merged) {
  PoEntryTable table(entries);
  std::vector<size_t> firstOf(entries.size());
  // First pass: find for each entry the first one with the same key. Entries A, B, A give firstOf
  // 0, 1, 0.
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t earlier = table.Insert(i);
    firstOf[i] = earlier == PoEntryTable::kNone ? i : earlier;
  }
  // Only once every entry is in the table may one be moved out of its place.
  std::vector<size_t> mergedAt(entries.size());
  // Second pass: a first entry is moved to `merged` and its new position kept; a later one is
  // folded into it. The first always has the lower index, so its mergedAt is set before a
  // duplicate asks for it. With A, B, A the third entry is folded into merged entry 0.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (firstOf[i] == i) {
      mergedAt[i] = merged.entries.size();
      merged.entries.push_back(std::move(entries[i]));
      merged.entryNotes.push_back(std::move(notes[i]));
      continue;
    }
    const size_t at = mergedAt[firstOf[i]];
    if (!fileAlone) {
      std::vector<std::string>& references = merged.entries[at].references;
      references.insert(references.end(), std::make_move_iterator(entries[i].references.begin()),
                        std::make_move_iterator(entries[i].references.end()));
    }
    merged.entryNotes[at].Add(std::move(notes[i]), true);
  }
}

}  // namespace

std::string BytesAfterStreamNote(const ByteBuffer& after) {
  // An empty note means that there is nothing to say; callers test for that before adding it.
  if (after.Size() == 0) {
    return {};
  }
  return after.Size() == 1 ? "1 byte after the compressed script is kept as it is"
                           : std::to_string(after.Size()) +
                                 " bytes after the compressed script are kept as they are";
}

void AppendBytesAfterStream(const LoadedScript& script, ByteBuffer& compressed) {
  AppendBytes(compressed, script.after);
  compressed.SetCursor(0);
}

void AddScriptPlaces(const LoadedScript& script, bool details, PlaceTable& table) {
  if (!script.container) {
    table.Add(ReadPickleStrings(script.binary, script.walkAhead, PickleDetail::kPlaces),
              script.binary.Data(), details);
    return;
  }
  for (const DecompressedSlot& slot : script.slots) {
    // A slot that failed has an empty binary and no places to give. The others go into one table,
    // so that classes are decided over the whole container and not slot by slot.
    if (slot.failure.empty()) {
      table.Add(ReadPickleStrings(slot.binary, slot.walkAhead, PickleDetail::kPlaces),
                slot.binary.Data(), details);
    }
  }
}

PlaceClasses DecideScriptPlaces(const LoadedScript& script) {
  PlaceTable table;
  AddScriptPlaces(script, false, table);
  return PlaceClasses::Decide(table);
}

std::string SlotReferenceName(const std::string& name, uint32_t slot) {
  return name + ":" + std::to_string(slot);
}

void LoadScript(const std::string& path, LoadedScript& script,
                std::optional<PickleDetail> walkAhead) {
  // A file not named as a compiled script is taken whole as the binary part, with no container and
  // no bytes after it.
  if (!IsCompiledScriptName(path)) {
    LoadBinaryPart(path, script.binary);
    return;
  }
  auto file = std::make_unique<ByteBuffer>();
  LoadInputFile(path, *file);
  const ContainerReading reading = ReadContainer(file->Data(), static_cast<size_t>(file->Size()));
  if (reading.kind == ContainerKind::kDamaged) {
    throw InputError(path, 0, "a damaged container: " + reading.damage);
  }
  if (reading.kind == ContainerKind::kBare) {
    int32_t streamEnd = 0;
    if (walkAhead) {
      script.walkAhead = DecompressWalkingAhead(*file, path, script.binary, &streamEnd, *walkAhead);
    } else {
      DecompressCompiledScript(*file, path, script.binary, &streamEnd);
    }
    // What follows the stream is kept so that AppendBytesAfterStream can put it back. In a file of
    // 1000 bytes whose stream ends at 980, the last 20 go here.
    CopyInto(script.after, file->Data() + streamEnd, static_cast<size_t>(file->Size() - streamEnd));
    return;
  }
  // The file's bytes stay with the script: the layout's offsets point into them, and
  // ImportIntoContainer builds the new container from them.
  script.file = std::move(file);
  script.container = true;
  script.layout = reading.layout;
  // Positions are sorted instead of the slots themselves, so the layout keeps its order and
  // `index` still finds a slot in it. For slots numbered 2, 1 in the layout this gives 1, 0: slot
  // 1 is loaded first, with index 1.
  std::vector<size_t> byNumber(script.layout.slots.size());
  for (size_t i = 0; i < byNumber.size(); ++i) {
    byNumber[i] = i;
  }
  std::sort(byNumber.begin(), byNumber.end(), [&](size_t a, size_t b) {
    return script.layout.slots[a].number < script.layout.slots[b].number;
  });
  ByteBuffer compressed;
  for (size_t i : byNumber) {
    const ContainerSlot& slot = script.layout.slots[i];
    const uint8_t* bytes = script.file->Data() + slot.start;
    if (!BeginsWithZlibHeader(bytes, slot.length)) {
      continue;  // other data, kept as it is
    }
    CopyInto(compressed, bytes, slot.length);
    // The slot is listed before it is inflated, so one that fails still stands in `slots` with its
    // reason and can be noted later.
    DecompressedSlot& decompressed = script.slots.emplace_back();
    decompressed.number = slot.number;
    decompressed.index = i;
    try {
      int32_t streamEnd = 0;
      if (walkAhead) {
        decompressed.walkAhead =
            DecompressWalkingAhead(compressed, path, decompressed.binary, &streamEnd, *walkAhead);
      } else {
        DecompressCompiledScript(compressed, path, decompressed.binary, &streamEnd);
      }
      // The stream's end counts from the slot's start, not the file's, because the slot's bytes
      // were copied out on their own.
      CopyInto(decompressed.after, bytes + streamEnd, slot.length - static_cast<size_t>(streamEnd));
    } catch (const InputError& error) {
      // A container whose slot 1 cannot be inflated is refused as a whole; a failure in another
      // slot is only recorded.
      if (slot.number == 1) {
        throw InputError(path, 0, "slot 1: " + error.Message());
      }
      // Inflating may have left part of the content behind. From here on a non-empty `failure` is
      // what marks the slot as unusable.
      decompressed.binary.Clear();
      decompressed.failure = error.Message();
    }
  }
}

SlotsTemplate ContainerTemplateEntries(LoadedScript& script,
                                       const std::function<std::string(uint32_t)>& slotName,
                                       const ExportOptions& options,
                                       const StringSelection& selection) {
  SlotsTemplate merged;
  std::vector<PoEntry> slotEntries;  // every slot's, in the slots' order
  std::vector<EntryNotes> slotNotes;
  std::optional<PlaceClasses> ownClasses;
  const PlaceClasses* classes = options.classes;
  // Classes given by the caller take precedence. Otherwise they are decided from this script
  // alone, and only when the selection leaves some strings out.
  if (classes == nullptr && !selection.ListsEveryString()) {
    classes = &ownClasses.emplace(DecideScriptPlaces(script));
  }
  for (DecompressedSlot& slot : script.slots) {
    const std::string slotLabel = "slot " + std::to_string(slot.number);
    if (!slot.failure.empty()) {
      merged.notes.push_back(slotLabel + ": " + slot.failure + "; left as it is");
      continue;
    }
    const std::string after = BytesAfterStreamNote(slot.after);
    if (!after.empty()) {
      merged.notes.push_back(slotLabel + ": " + after);
    }
    // Stands in when no classes were decided, so that the reading below is given an object in
    // every case.
    const PlaceClasses none;
    const ScriptStrings strings =
        ReadScriptStrings(slot.binary, &selection, classes != nullptr ? classes : &none,
                          PickleDetail::kFull, &slot.walkAhead);
    slot.walkAhead = PickleWalkAhead();  // the slot's last reading is made
    if (!strings.ReadAsPickle()) {
      if (slot.number != 1) {
        merged.notes.push_back(slotLabel + ": " + "not read as a pickle (" +
                               strings.reading.FailureMessage() + "); left as it is");
        continue;
      }
      // Slot 1 goes on to be exported from whatever strings were found without a pickle, and the
      // note tells the user so.
      merged.notes.push_back(slotLabel + ": " + NotAPickleNote(strings.reading));
    } else {
      merged.anyPickle = true;
    }
    ExportOptions slotOptions = options;
    // A reference of the file's name alone names the script: "NAME:SLOT" would be read by
    // gettext's tools as a file and a line.
    const bool fileAlone = options.references == ReferenceForm::kFile;
    slotOptions.scriptName = fileAlone ? options.scriptName : slotName(slot.number);
    ExportResult counts;
    std::vector<EntryNotes> notes;
    std::vector<PoEntry> entries =
        TemplateEntries(slot.binary, ListedOccurrences(strings), {}, slotOptions, counts, &notes);
    merged.listed += counts.listed;
    // Each left-out string is copied to be given its slot's number, which AddLeftOut needs to name
    // the slot.
    for (LeftOutString left : counts.leftOut) {
      left.slot = slot.number;
      merged.leftOut.push_back(left);
    }
    for (int c = 0; c < kStringClassCount; ++c) {
      merged.leftOutByClass[c] += strings.leftOutByClass[c];
    }
    merged.dropped += strings.dropped;
    std::move(entries.begin(), entries.end(), std::back_inserter(slotEntries));
    std::move(notes.begin(), notes.end(), std::back_inserter(slotNotes));
  }
  // Merging waits until every slot is read, since the same string may stand in several slots.
  MergeSlotEntries(slotEntries, slotNotes, options.references == ReferenceForm::kFile, merged);
  return merged;
}

ImportResult ImportIntoContainer(LoadedScript& script, const PoCatalogue& catalogue,
                                 const StringSelection& selection, const PlaceClasses* classes,
                                 ByteBuffer& out, bool& changed, std::vector<std::string>* notes) {
  std::optional<PlaceClasses> ownClasses;
  if (classes == nullptr && !selection.ListsEveryString()) {
    classes = &ownClasses.emplace(DecideScriptPlaces(script));
  }
  const PlaceClasses none;
  ImportResult total;
  // Sized by the catalogue, so that the entries used in each slot can be marked by their number.
  total.used.assign(catalogue.Size(), false);
  changed = false;
  // A deque keeps its elements in place as it grows at the end, so the pointers in `replacements`
  // stay valid; a vector could move the buffers.
  std::deque<ByteBuffer> compressed;
  // One place for each slot of the layout, in the layout's order. A slot skipped or unchanged
  // below keeps its null and so its old bytes.
  std::vector<const ByteBuffer*> replacements(script.layout.slots.size(), nullptr);
  // A slot left as it is is said as export says it, so that the translator knows its strings
  // stay in the original.
  auto note = [&](std::string text) {
    if (notes != nullptr) {
      notes->push_back(std::move(text));
    }
  };
  for (DecompressedSlot& slot : script.slots) {
    const std::string slotLabel = "slot " + std::to_string(slot.number);
    if (!slot.failure.empty()) {
      note(slotLabel + ": " + slot.failure + "; left as it is");
      continue;
    }
    const ScriptStrings strings =
        ReadScriptStrings(slot.binary, &selection, classes != nullptr ? classes : &none,
                          PickleDetail::kOffsetsOnly, &slot.walkAhead);
    slot.walkAhead = PickleWalkAhead();  // the slot's last reading is made
    // The same rule as in export: only slot 1 is imported into when it is no pickle, so both
    // commands work on the same slots.
    if (!strings.ReadAsPickle() && slot.number != 1) {
      note(slotLabel + ": not read as a pickle (" + strings.reading.FailureMessage() +
           "); left as it is");
      continue;
    }
    if (!strings.ReadAsPickle()) {
      note(slotLabel + ": " + NotAPickleImportNote(strings.reading));
    }
    const std::string after = BytesAfterStreamNote(slot.after);
    if (!after.empty()) {
      note(slotLabel + ": " + after);
    }
    ByteBuffer newBinary;
    const ImportResult counts =
        ImportTranslations(slot.binary, strings.strings, catalogue, newBinary,
                           strings.reading.frames, &strings.literals);
    total.Add(counts);
    AddRefusals(total.refusals, counts.refusals);
    AddUsedEntries(total.used, counts.used);
    for (const size_t entry : counts.longEntries) {
      // An entry may be long in several slots but is listed once, in the order first met.
      if (std::find(total.longEntries.begin(), total.longEntries.end(), entry) ==
          total.longEntries.end()) {
        total.longEntries.push_back(entry);
      }
    }
    // The bytes decide, not the counts: a translation equal to the text it replaces changes
    // nothing, and the slot then keeps its compressed form instead of being compressed again.
    if (SameBytes(slot.binary, newBinary)) {
      continue;
    }
    changed = true;
    CompressScript(newBinary, compressed.emplace_back());
    // The bytes that followed the old stream follow the new one, as the note above promised.
    AppendBytes(compressed.back(), slot.after);
    compressed.back().SetCursor(0);
    replacements[slot.index] = &compressed.back();
  }
  // The container is written to `out` even when no slot changed; `changed` tells the caller which
  // case it is.
  WriteContainer(script.file->Data(), static_cast<size_t>(script.file->Size()), script.layout,
                 replacements, out);
  return total;
}

}  // namespace jot
