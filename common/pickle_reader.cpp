#include "pickle_reader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "pickle_contexts.h"
#include "pickle_graph.h"
#include "pickle_walk.h"
#include "string_record.h"

namespace jot {

namespace {

// The index of a string by the offset of its opcode, in constant time: the strings lie in
// increasing order, so a table by blocks of the data gives the first string of each block, and
// the few strings of a block are searched from there.
class StringIndex {
 public:
  StringIndex(const std::vector<int32_t>& starts, int32_t size) : starts_(starts) {
    firstOfBlock_.resize(static_cast<size_t>(size >> kBlockBits) + 2);
    size_t string = 0;
    for (size_t block = 0; block < firstOfBlock_.size(); ++block) {
      while (string < starts.size() &&
             (starts[string] >> kBlockBits) < static_cast<int32_t>(block)) {
        ++string;
      }
      firstOfBlock_[block] = static_cast<int32_t>(string);
    }
  }
  size_t Of(Value string) const {
    int32_t start = OffsetOf(string) + kStringRecordHeaderSize;
    size_t i = static_cast<size_t>(firstOfBlock_[static_cast<size_t>(start >> kBlockBits)]);
    while (starts_[i] != start) {
      ++i;
    }
    return i;
  }

 private:
  static constexpr int kBlockBits = 6;
  const std::vector<int32_t>& starts_;
  std::vector<int32_t> firstOfBlock_;
};

// A context written into the reading's block, before the strings' contexts are put side by side.
struct WrittenContext {
  int32_t string;
  uint32_t size;
  const char* text;
};

// Copies texts into a block: into its last chunk while that has room, else into a new one, so
// that nothing written ever moves.
class ChunkWriter {
 public:
  explicit ChunkWriter(PickleContextBlock& block) : block_(block) {}
  const char* Keep(std::string_view text) {
    constexpr size_t kChunkBytes = size_t{1} << 20;
    if (text.size() > room_) {
      room_ = std::max(kChunkBytes, text.size());
      block_.chunks.push_back(std::make_unique_for_overwrite<char[]>(room_));
      next_ = block_.chunks.back().get();
    }
    char* at = next_;
    if (!text.empty()) {
      std::memcpy(at, text.data(), text.size());
    }
    next_ += text.size();
    room_ -= text.size();
    return at;
  }

 private:
  PickleContextBlock& block_;
  char* next_ = nullptr;
  size_t room_ = 0;
};

// Where every string lies, from the start of its text and the length field before it.
void FillOffsets(const uint8_t* data, const std::vector<int32_t>& starts, PickleReading& reading) {
  reading.strings.resize(starts.size());
  for (size_t i = 0; i < starts.size(); ++i) {
    reading.strings[i].start = starts[i];
    reading.strings[i].end =
        starts[i] + static_cast<int32_t>(ReadLittleEndian32(data + starts[i] - 4));
  }
}

// A string's places, each once: most strings stand in one place, a name of the script in a few.
void AddPlace(std::vector<int32_t>& places, int32_t place) {
  if (std::find(places.begin(), places.end(), place) == places.end()) {
    places.push_back(place);
  }
}

// A string use under a key that names who speaks: the value of "who" or "speaker".
bool IsSpeakerUse(const uint8_t* data, int32_t size, const Use& use) {
  if (use.role != Role::kValue || !IsStringValue(data, use.position)) {
    return false;
  }
  const std::string_view key = StringTextOf(data, size, use.position);
  return key == "who" || key == "speaker";
}

// The previous text and the speaker of every string, once its class is known (see PickleString).
// One more walk over the strings in the order of the stream: a list remembers the last text
// placed anywhere under it, so the text said before a string is what its nearest list saw last.
void FillNeighbours(const uint8_t* data, int32_t size, const PickleGraph& graph,
                    const StringIndex& index, PickleReading& reading) {
  const std::vector<Node>& nodes = graph.nodes;
  const std::vector<Use>& uses = graph.uses;
  // Each string's first use, taken in the order of the strings' texts in the stream: a tuple's
  // items are placed only after all of them were read (a menu's prompt after its choices), so
  // the order of the uses is not the order in which the texts come. A string met again through
  // the memo is taken at its first use alone, where its text lies. The speaker of each
  // dictionary that names one is found on the way: it may come after the text.
  std::vector<int32_t> firstUse(reading.strings.size(), kNoUse);
  std::unordered_map<Value, const PickleString*> speakerOf;
  std::vector<uint8_t> speaks(reading.strings.size(), 0);
  for (size_t u = 0; u < uses.size(); ++u) {
    const Use& use = uses[u];
    if (!use.record) {
      continue;
    }
    const size_t string = index.Of(use.child);
    firstUse[string] = firstUse[string] == kNoUse ? static_cast<int32_t>(u) : firstUse[string];
    if (IsSpeakerUse(data, size, use)) {
      speakerOf.emplace(use.parent, &reading.strings[string]);
      speaks[string] = 1;
    }
  }
  // The last text placed under each list.
  std::unordered_map<Value, const PickleString*> lastText;
  std::array<Value, kPathSteps> lists;
  for (size_t string = 0; string < reading.strings.size(); ++string) {
    if (firstUse[string] == kNoUse) {
      continue;
    }
    const Use& use = uses[static_cast<size_t>(firstUse[string])];
    PickleString& target = reading.strings[string];
    if (!speakerOf.empty()) {
      auto speaker = speakerOf.find(use.parent);
      if (speaker != speakerOf.end() && speaker->second != &target) {
        target.speaker = speaker->second;
      }
    }
    // The lists around the use, nearest first.
    size_t count = 0;
    const Use* step = &use;
    for (int jumps = 0; jumps < kPathSteps * 2 && count < lists.size(); ++jumps) {
      const Node& parent = nodes[static_cast<size_t>(step->parent)];
      if (parent.kind == NodeKind::kList && step->role == Role::kItem) {
        lists[count++] = step->parent;
      }
      if (parent.parentUse == kNoUse || step->parent == graph.root) {
        break;
      }
      step = &uses[static_cast<size_t>(parent.parentUse)];
    }
    if (count == 0) {
      continue;
    }
    auto last = lastText.find(lists[0]);
    if (last != lastText.end()) {
      target.previous = last->second;
    }
    if (target.stringClass == StringClass::kText && speaks[string] == 0 && use.role != Role::kKey) {
      for (size_t k = 0; k < count; ++k) {
        lastText[lists[k]] = &target;
      }
    }
  }
}

void FillStrings(const uint8_t* data, int32_t size, const PickleGraph& graph, bool withContexts,
                 PickleReading& reading) {
  ContextWriter writer(data, size, graph);
  const std::vector<int32_t>& starts = graph.stringStarts;
  const StringIndex index(starts, size);
  FillOffsets(data, starts, reading);
  std::vector<uint8_t> nameUse(starts.size(), 0);
  std::vector<uint8_t> keyUse(starts.size(), 0);
  auto block = std::make_shared<PickleContextBlock>();
  ChunkWriter text(*block);
  std::vector<WrittenContext> written;
  if (withContexts) {
    written.reserve(starts.size() + 16);
  }
  auto addContext = [&](size_t string, std::string_view context) {
    written.push_back(WrittenContext{static_cast<int32_t>(string),
                                     static_cast<uint32_t>(context.size()), text.Keep(context)});
  };
  // Each string's first place, and the further places of the few strings that stand in more
  // than one, by string.
  constexpr int32_t kNoPlace = -1;
  std::vector<int32_t> firstPlace(starts.size(), kNoPlace);
  // The place of each string's last use that was not its first place: a name of the script
  // stands in two places thousands of times, and is looked up only when a third comes.
  std::vector<int32_t> lastOther(starts.size(), kNoPlace);
  std::unordered_map<size_t, std::vector<int32_t>> morePlaces;
  auto addPlace = [&](size_t string, int32_t place) {
    int32_t& first = firstPlace[string];
    if (first == kNoPlace) {
      first = place;
    } else if (first != place && lastOther[string] != place) {
      lastOther[string] = place;
      AddPlace(morePlaces[string], place);
    }
  };
  // The pickle's result comes before every use, and beyond the contexts kept for uses.
  Value root = graph.root;
  bool rootIsString = !IsNode(root) && data[OffsetOf(root)] == opcode::kBinUnicode;
  if (rootIsString) {
    if (withContexts) {
      addContext(index.Of(root), "(top)");
    }
    addPlace(index.Of(root), writer.PlaceOfRoot());
  }
  std::string line;
  for (const Use& use : graph.uses) {
    if (!use.record) {
      continue;
    }
    size_t string = index.Of(use.child);
    PickleString& target = reading.strings[string];
    if (++target.uses <= kContextsPerString && withContexts) {
      writer.UseContext(use, line);
      addContext(string, line);
    }
    addPlace(string, writer.PlaceOfUse(use));
    nameUse[string] |= writer.IsNameUse(use) ? 1 : 0;
    keyUse[string] |= use.role == Role::kKey ? 1 : 0;
  }
  if (rootIsString) {
    ++reading.strings[index.Of(root)].uses;
  }
  // Every string's contexts side by side, in the order they were written; a string without any
  // gets the one context "(unused)".
  std::vector<uint32_t> first(starts.size() + 1, 0);
  for (const WrittenContext& context : written) {
    ++first[static_cast<size_t>(context.string) + 1];
  }
  const std::string_view unused = "(unused)";
  size_t unusedStrings = 0;
  for (size_t i = 0; i < starts.size(); ++i) {
    unusedStrings += first[i + 1] == 0 ? 1 : 0;
  }
  std::vector<std::string_view>& views = block->contexts;
  if (withContexts) {
    views.resize(written.size() + unusedStrings);
  }
  uint32_t next = 0;
  for (size_t i = 0; i < starts.size(); ++i) {
    uint32_t count = std::max<uint32_t>(first[i + 1], 1);
    first[i] = next;
    next += count;
  }
  first[starts.size()] = next;
  std::vector<uint32_t> filled(first.begin(), first.end() - 1);
  for (const WrittenContext& context : written) {
    views[filled[static_cast<size_t>(context.string)]++] =
        std::string_view(context.text, context.size);
  }
  // The places side by side, as the contexts are.
  std::vector<int32_t>& places = block->places;
  places.reserve(starts.size() + morePlaces.size() * 2);
  std::vector<uint32_t> placeStart(starts.size() + 1, 0);
  for (size_t i = 0; i < starts.size(); ++i) {
    placeStart[i] = static_cast<uint32_t>(places.size());
    if (firstPlace[i] == kNoPlace) {
      firstPlace[i] = writer.PlaceOfUnused();
    }
    places.push_back(firstPlace[i]);
    if (auto more = morePlaces.find(i); more != morePlaces.end()) {
      places.insert(places.end(), more->second.begin(), more->second.end());
    }
  }
  placeStart[starts.size()] = static_cast<uint32_t>(places.size());
  for (size_t i = 0; i < reading.strings.size(); ++i) {
    PickleString& string = reading.strings[i];
    if (withContexts) {
      if (filled[i] == first[i]) {
        views[filled[i]++] = unused;
      }
      string.contexts =
          std::span<const std::string_view>(views.data() + first[i], filled[i] - first[i]);
    }
    string.places =
        std::span<const int32_t>(places.data() + placeStart[i], placeStart[i + 1] - placeStart[i]);
    string.lookClass =
        ClassifyStringText(std::string_view(reinterpret_cast<const char*>(data + string.start),
                                            static_cast<size_t>(string.end - string.start)));
    if (nameUse[i] != 0) {
      string.stringClass = StringClass::kName;
    } else if (keyUse[i] != 0) {
      string.stringClass = StringClass::kDictionaryKey;
    } else {
      string.stringClass = string.lookClass;
    }
  }
  reading.placeNames = writer.TakePlaceNames();
  reading.placeKinds = writer.TakePlaceKinds();
  if (withContexts) {
    FillNeighbours(data, size, graph, index, reading);
  }
  reading.contextBlock = std::move(block);
}

}  // namespace

void AppendShownText(std::string& out, std::string_view text) {
  AppendShown(out, text, kShownNeighbourCharacters);
}

std::string PickleReading::FailureMessage() const {
  char offset[16];
  std::snprintf(offset, sizeof offset, "%08X", static_cast<unsigned>(failureOffset));
  std::string message = "at offset ";
  message += offset;
  message += ", ";
  if (!failureOpcode.empty()) {
    message += failureOpcode;
    message += ": ";
  }
  message += failureReason;
  return message;
}

PickleReading ReadPickleStrings(const uint8_t* data, int32_t size, PickleDetail detail) {
  PickleReading reading;
  PickleWalk walk = WalkPickle(data, size < 0 ? 0 : size);
  if (!walk.ok) {
    reading.failureOffset = walk.failureOffset;
    reading.failureOpcode = walk.failureOpcode;
    reading.failureReason = std::move(walk.failureReason);
    return reading;
  }
  reading.ok = true;
  reading.end = walk.end;
  reading.protocol = walk.protocol;
  reading.otherStrings = walk.otherStrings;
  reading.frames = std::move(walk.frames);
  if (detail == PickleDetail::kOffsetsOnly) {
    FillOffsets(data, walk.graph.stringStarts, reading);
  } else {
    FillStrings(data, size, walk.graph, detail == PickleDetail::kFull, reading);
  }
  return reading;
}

const PickleString* FindPickleString(const PickleReading& reading, int32_t start) {
  auto found = std::lower_bound(reading.strings.begin(), reading.strings.end(), start,
                                [](const PickleString& s, int32_t at) { return s.start < at; });
  return found != reading.strings.end() && found->start == start ? &*found : nullptr;
}

const PickleFrame* FindPickleFrame(const PickleReading& reading, int32_t offset) {
  auto found = std::upper_bound(reading.frames.begin(), reading.frames.end(), offset,
                                [](int32_t at, const PickleFrame& f) { return at < f.start; });
  if (found == reading.frames.begin()) {
    return nullptr;
  }
  --found;
  return offset < found->end ? &*found : nullptr;
}

}  // namespace jot
