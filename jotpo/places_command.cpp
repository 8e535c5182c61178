// jotpo places: what stands where in a script or a folder, and what is listed.
#include <algorithm>
#include <string_view>

#include "commands.h"
#include "game_folder.h"
#include "po_file.h"
#include "report.h"
#include "script_slots.h"
#include "string_places.h"

namespace jotpo {

namespace {

// An example is shown on one line of a terminal, cut where it would not fit.
constexpr size_t kExampleBytes = 70;

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::string Listing(const std::string& name, const jot::PlaceStats& stats,
                    const jot::PlaceVerdict& verdict) {
  // The places of literals inside code that LiteralIsText lists or leaves whatever the verdict.
  if (!stats.codePlace.empty()) {
    if (EndsWith(name, " \xE2\x80\xBA _(\xC2\xB7)") ||
        EndsWith(name, " \xE2\x80\xBA __(\xC2\xB7)")) {
      return "marked with _(), listed but for colours, paths and numbers";
    }
    if (EndsWith(name, " \xE2\x80\xBA \xC2\xB7")) {
      return "no argument of a call, not listed";
    }
    if (!verdict.byPlace) {
      return "undecided, each literal by its own look";
    }
  }
  if (!verdict.byPlace) {
    const int64_t text = stats.byLook[static_cast<int>(jot::StringClass::kText)];
    return "undecided, " + std::to_string(text) + " listed by their own look";
  }
  return std::string(jot::StringClassTag(verdict.placeClass)) +
         (verdict.placeClass == jot::StringClass::kText ? ", listed" : ", not listed");
}

// For a container, which of its slots the places come from: "NAME: a container of 3 slots:
// slot 1 (a pickle), slot 2 (a pickle), slot 3 (other bytes, left as they are)".
std::string SlotsLine(const std::string& name, const jot::LoadedScript& loaded) {
  std::string line = name + ": a container of " + std::to_string(loaded.layout.slots.size()) +
                     (loaded.layout.slots.size() == 1 ? " slot:" : " slots:");
  std::vector<jot::ContainerSlot> slots = loaded.layout.slots;
  std::sort(slots.begin(), slots.end(),
            [](const auto& a, const auto& b) { return a.number < b.number; });
  for (size_t i = 0; i < slots.size(); ++i) {
    const jot::DecompressedSlot* decompressed = nullptr;
    for (const jot::DecompressedSlot& slot : loaded.slots) {
      if (slot.number == slots[i].number) {
        decompressed = &slot;
      }
    }
    std::string what = "other bytes, left as they are";
    if (decompressed != nullptr && !decompressed->failure.empty()) {
      what = "does not decompress, left as it is";
    } else if (decompressed != nullptr) {
      what = jot::ReadPickleStrings(decompressed->binary, decompressed->walkAhead,
                                    jot::PickleDetail::kOffsetsOnly)
                     .ok
                 ? "a pickle"
                 : "not a pickle";
    }
    line += std::string(i == 0 ? " " : ", ") + "slot " + std::to_string(slots[i].number) + " (" +
            what + ")";
  }
  return line + "\n";
}

using Place = std::pair<const std::string, jot::PlaceStats>;

// The fullest places first: they hold most of the script.
std::vector<const Place*> FullestFirst(const jot::PlaceTable& table) {
  std::vector<const Place*> places;
  places.reserve(table.places.size());
  for (const auto& place : table.places) {
    places.push_back(&place);
  }
  std::sort(places.begin(), places.end(), [](const Place* a, const Place* b) {
    return a->second.strings != b->second.strings ? a->second.strings > b->second.strings
                                                  : a->first < b->first;
  });
  return places;
}

// A place's lines: its name, what is listed of it and why, and its examples.
std::string PlaceLines(const Place& place, const jot::PlaceVerdict& verdict) {
  const jot::PlaceStats& stats = place.second;
  std::string lines = place.first + "\n    " + Listing(place.first, stats, verdict) + ": " +
                      std::to_string(stats.strings) +
                      (stats.strings == 1 ? " string, " : " strings, ") +
                      std::to_string(stats.texts.size()) +
                      (stats.texts.size() == 1 ? " distinct text; " : " distinct texts; ") +
                      jot::VerdictReason(stats, verdict) + "\n";
  for (const std::string& example : stats.examples) {
    lines += "    " + jot::QuotePoString(std::string_view(example).substr(0, kExampleBytes)) +
             (example.size() > kExampleBytes ? "..." : "") + "\n";
  }
  return lines;
}

// What the last line counts.
struct PlaceCounts {
  int64_t byVerdict[3] = {0, 0, 0};  // text, not text, by look
  int64_t strings = 0;
  int64_t shown = 0;
  int64_t literalPlaces = 0;
  int64_t literals = 0;
};

std::string PlacesSummary(const PlaceCounts& counts) {
  return std::to_string(counts.shown) + " places of " + std::to_string(counts.strings) +
         " strings: " + std::to_string(counts.byVerdict[0]) + " of text (listed), " +
         std::to_string(counts.byVerdict[1]) +
         " of keys, names, identifiers, paths or code (not listed), " +
         std::to_string(counts.byVerdict[2]) +
         " with too few strings to tell (each string by its look)" +
         (counts.literalPlaces > 0
              ? "; and " + Counted(counts.literalPlaces, "place", "places") + " of " +
                    Counted(counts.literals, "literal", "literals") + " inside code"
              : std::string()) +
         "\n";
}

}  // namespace

int ListPlaces(const CommandLine& line) {
  const std::string& operand = line.operands[0];
  jot::PlaceTable table;
  std::string out;
  if (NamesAFolder(line)) {
    const std::vector<jot::ScriptInFolder> scripts =
        jot::CompiledScriptsUnder(operand, line.excluded);
    table = jot::FolderPlaces(scripts, true, false, {Threads(line)});
  } else {
    jot::LoadedScript loaded;
    jot::LoadScript(operand, loaded, WalkAhead(line, jot::PickleDetail::kPlaces));
    jot::AddScriptPlaces(loaded, true, table);
    if (loaded.container) {
      out += SlotsLine(operand, loaded);
    }
  }
  const jot::PlaceClasses classes = jot::PlaceClasses::Decide(table);
  PlaceCounts counts;
  for (const Place* place : FullestFirst(table)) {
    const jot::PlaceStats& stats = place->second;
    const jot::PlaceVerdict verdict = classes.verdicts.at(place->first);
    if (stats.codePlace.empty()) {
      ++counts.byVerdict[!verdict.byPlace                                ? 2
                         : verdict.placeClass == jot::StringClass::kText ? 0
                                                                         : 1];
      ++counts.shown;
      counts.strings += stats.strings;
    } else {
      // Literals stand in code only where their strings are code: not in a place of text.
      const jot::PlaceVerdict& code = classes.verdicts.at(stats.codePlace);
      if (code.byPlace && code.placeClass != jot::StringClass::kCode) {
        continue;
      }
      ++counts.literalPlaces;
      counts.literals += stats.strings;
    }
    out += PlaceLines(*place, verdict);
  }
  WriteOut(out + PlacesSummary(counts));
  return kSuccess;
}

}  // namespace jotpo
