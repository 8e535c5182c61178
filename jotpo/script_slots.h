// A compiled script as jotpo reads it: one bare zlib stream, or a container whose slots hold the
// script's pickles (see script_container.h). Export lists the strings of every pickle slot in one
// template, each text once; import puts the same translations into every pickle slot and rebuilds
// the container around them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "byte_buffer.h"
#include "po_export.h"
#include "po_import.h"
#include "script_container.h"
#include "string_source.h"

namespace jot {

// A slot that begins with a zlib header: a pickle once decompressed, unless its content does not
// read as one.
struct DecompressedSlot {
  uint32_t number = 0;
  size_t index = 0;  // into the layout's slots
  ByteBuffer binary;
  std::string failure;  // why it does not decompress (then it is left as it is), or empty
  // The slot's bytes after its zlib stream: whatever they are, a new stream keeps them after it.
  ByteBuffer after;
  // Its pickle walked while it was inflated, when it was asked for: every reading of the slot
  // (its places, then its strings) takes that walk.
  PickleWalkAhead walkAhead;
};

struct LoadedScript {
  bool container = false;
  ByteBuffer binary;  // a bare script's binary part (or the bytes of a binary part)
  // A bare compiled script's bytes after its zlib stream, kept after a new stream.
  ByteBuffer after;
  // A bare compiled script's pickle walked while it was inflated, when it was asked for (a
  // container's are its slots').
  PickleWalkAhead walkAhead;
  // A container: its bytes as read (null for a bare script, whose compressed bytes are released
  // once decompressed), its table, and the slots that begin with a zlib header, in increasing
  // slot number.
  std::unique_ptr<ByteBuffer> file;
  ContainerLayout layout;
  std::deque<DecompressedSlot> slots;
};

// Reads SCRIPT into the empty `script`. A compiled script (by its name) that is a container
// gives its slots: slot 1 must decompress, another slot is taken when it begins with a zlib
// header and decompresses. Anything else is read as LoadBinaryPart reads it. Raises InputError
// for a damaged container (naming what is wrong) and for a slot 1 that does not decompress.
// With `walkAhead`, a compiled script's pickle (each pickle slot's) is walked on a second thread
// while it is inflated, for readings of that detail (LoadedScript::walkAhead and the slots').
void LoadScript(const std::string& path, LoadedScript& script,
                std::optional<PickleDetail> walkAhead = std::nullopt);

// "N bytes after the compressed script are kept as they are", or empty when there are none.
std::string BytesAfterStreamNote(const ByteBuffer& after);

// Appends a bare script's bytes after its zlib stream to its new stream `compressed`.
void AppendBytesAfterStream(const LoadedScript& script, ByteBuffer& compressed);

// Adds the places of the script's strings (of every pickle slot of a container) to `table`.
void AddScriptPlaces(const LoadedScript& script, bool details, PlaceTable& table);

// The verdicts of the script's places, from its strings alone (every slot of a container).
PlaceClasses DecideScriptPlaces(const LoadedScript& script);

// A reference's name for the strings of a slot: "NAME:SLOT".
std::string SlotReferenceName(const std::string& name, uint32_t slot);

// The template entries of a container's pickle slots, in increasing slot number: an entry per
// distinct text (with --per-occurrence: per msgctxt and text), in the order of first occurrence,
// its references "NAME:SLOT:OFFSET" in that order, its contexts each once. Slot 1 is read as a
// bare script is (every string record is listed when it does not read as a pickle); another
// slot whose content does not read as a pickle is left out, with a note.
struct SlotsTemplate {
  std::vector<PoEntry> entries;
  int64_t listed = 0;
  std::vector<LeftOutString> leftOut;  // each with its slot
  int64_t leftOutByClass[kStringClassCount] = {};
  int64_t dropped = 0;
  bool anyPickle = false;          // some slot read as a pickle
  std::vector<std::string> notes;  // "slot 2: not read as a pickle (...)": for standard output
  // By entry: what its extracted comments are made of (the entries' own stay empty), each place
  // once over the slots.
  std::vector<EntryNotes> entryNotes;
};
// `slotName` gives the name that a slot's references stand under. The places are decided by
// `options.classes`, or else by all the slots together.
SlotsTemplate ContainerTemplateEntries(LoadedScript& script,
                                       const std::function<std::string(uint32_t)>& slotName,
                                       const ExportOptions& options,
                                       const StringSelection& selection);

// Puts the translations into every pickle slot of the container and rebuilds it into `out`:
// each slot that changed is compressed again as a bare script is, every other slot and byte is
// copied as it was, the table gets the new offsets and lengths. `changed` tells whether any slot
// changed. The counts are summed over the slots; `notFound` and `longTranslations` are left
// empty (`longEntries` holds the long ones).
// Only the strings that an export with `selection` (and the places' verdicts `classes`, or else
// those of all the slots together) lists are changed. When slot 1 does not read as a pickle and
// falls back to the scan, `notes` (if given) gets the note that says so ("slot 1: not read
// as ..."); it gets too a note for each slot whose bytes after its zlib stream are kept, and
// for each slot left as it is (one that does not decompress or read as a pickle), as export
// notes it.
ImportResult ImportIntoContainer(LoadedScript& script, const PoCatalogue& catalogue,
                                 const StringSelection& selection, const PlaceClasses* classes,
                                 ByteBuffer& out, bool& changed,
                                 std::vector<std::string>* notes = nullptr);

}  // namespace jot
