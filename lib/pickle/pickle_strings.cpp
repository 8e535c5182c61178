#include "pickle_strings.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "pickle_contexts.h"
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
    const int32_t* starts = starts_.data();
    while (starts[i] != start) {
      ++i;
    }
    return i;
  }

 private:
  static constexpr int kBlockBits = 6;
  const std::vector<int32_t>& starts_;
  std::vector<int32_t> firstOfBlock_;
};

inline constexpr int32_t kNoPlace = -1;

// What the walk over the uses gathers of one string, side by side, so that a use of a string
// reaches all of it at once.
struct StringTally {
  int32_t uses = 0;
  int32_t firstUse = kNoUse;      // with contexts: the graph's first use of the string
  int32_t firstPlace = kNoPlace;  // the place of its first use
  // The place of its last use that was not its first place: a name of the script stands in two
  // places thousands of times, and is looked up among its further places only when a third
  // comes.
  int32_t lastOther = kNoPlace;
  int32_t morePlaces = -1;  // the index of its further places' list, -1 for none
  uint8_t roles = 0;        // what its uses say it is (kNameRole, kKeyRole)
  uint8_t speaks = 0;       // with contexts: it names who speaks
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

// Each string's first use is taken in the order of the strings' texts in the stream (see
// StringTally): a tuple's items are placed only after all of them were read (a menu's prompt
// after its choices), so the order of the uses is not the order in which the texts come. A
// string met again through the memo is taken at its first use alone, where its text lies. The
// speaker of each dictionary that names one is found on the way: it may come after the text.
class Speakers {
 public:
  void Note(Value dictionary, const PickleString* speaker) {
    speakerOf_.emplace(dictionary, speaker);
  }
  // Who speaks in the dictionary, or null.
  const PickleString* Of(Value dictionary) const {
    if (speakerOf_.empty()) {
      return nullptr;
    }
    auto found = speakerOf_.find(dictionary);
    return found != speakerOf_.end() ? found->second : nullptr;
  }

 private:
  std::unordered_map<Value, const PickleString*> speakerOf_;  // by dictionary
};

// The lists around a use, nearest first, up to their room: how many there are.
size_t ListsAround(const PickleGraph& graph, const Use& use, std::array<Value, kPathSteps>& lists) {
  size_t count = 0;
  const Use* step = &use;
  for (int jumps = 0; jumps < kPathSteps * 2 && count < lists.size(); ++jumps) {
    const Node& parent = graph.nodes[static_cast<size_t>(step->parent)];
    if (parent.kind == NodeKind::kList && step->role == Role::kItem) {
      lists[count++] = step->parent;
    }
    if (parent.parentUse == kNoUse || step->parent == graph.root) {
      break;
    }
    step = &graph.uses[static_cast<size_t>(parent.parentUse)];
  }
  return count;
}

// The previous text and the speaker of every string, once its class is known (see PickleString).
// One more walk over the strings in the order of the stream: a list remembers the last text
// placed anywhere under it, so the text said before a string is what its nearest list saw last.
void FillNeighbours(const PickleGraph& graph, const std::vector<StringTally>& tallies,
                    const Speakers& speakers, PickleReading& reading) {
  std::unordered_map<Value, const PickleString*> lastText;  // by list
  std::array<Value, kPathSteps> lists;
  for (size_t string = 0; string < reading.strings.size(); ++string) {
    const StringTally& tally = tallies[string];
    if (tally.firstUse == kNoUse) {
      continue;
    }
    const Use& use = graph.uses[static_cast<size_t>(tally.firstUse)];
    PickleString& target = reading.strings[string];
    if (const PickleString* speaker = speakers.Of(use.parent);
        speaker != nullptr && speaker != &target) {
      target.speaker = speaker;
    }
    const size_t count = ListsAround(graph, use, lists);
    if (count == 0) {
      continue;
    }
    if (auto last = lastText.find(lists[0]); last != lastText.end()) {
      target.previous = last->second;
    }
    if (target.stringClass == StringClass::kText && tally.speaks == 0 && use.role != Role::kKey) {
      for (size_t k = 0; k < count; ++k) {
        lastText[lists[k]] = &target;
      }
    }
  }
}

// Each string's places, each once, in the order of their first use.
class PlaceLists {
 public:
  void Add(StringTally& tally, int32_t place) {
    if (tally.firstPlace == kNoPlace) {
      tally.firstPlace = place;
    } else if (tally.firstPlace != place && tally.lastOther != place) {
      tally.lastOther = place;
      if (tally.morePlaces < 0) {
        tally.morePlaces = static_cast<int32_t>(morePlaces_.size());
        morePlaces_.emplace_back();
      }
      AddPlace(morePlaces_[static_cast<size_t>(tally.morePlaces)], place);
    }
  }

  // Lays every string's places side by side in `places` and points the string at its own. A
  // string never used stands in the place `unusedPlace` names, asked for only then, so that a
  // pickle without one has no such place.
  template <typename UnusedPlace>
  void LayOut(const std::vector<StringTally>& tallies, std::vector<int32_t>& places,
              std::vector<PickleString>& strings, UnusedPlace unusedPlace) {
    places.reserve(strings.size() + morePlaces_.size() * 2);
    std::vector<size_t> placeStart(strings.size() + 1, 0);
    for (size_t i = 0; i < strings.size(); ++i) {
      placeStart[i] = places.size();
      const StringTally& tally = tallies[i];
      places.push_back(tally.firstPlace != kNoPlace ? tally.firstPlace : unusedPlace());
      if (tally.morePlaces >= 0) {
        const std::vector<int32_t>& further = morePlaces_[static_cast<size_t>(tally.morePlaces)];
        places.insert(places.end(), further.begin(), further.end());
      }
    }
    placeStart[strings.size()] = places.size();
    for (size_t i = 0; i < strings.size(); ++i) {
      strings[i].places = std::span<const int32_t>(places.data() + placeStart[i],
                                                   placeStart[i + 1] - placeStart[i]);
    }
  }

 private:
  // The further places of the few strings that stand in more than one.
  std::vector<std::vector<int32_t>> morePlaces_;
};

// The contexts of a range of picked uses written on a thread of their own, into chunks of their
// own, for the reading's block to take in the order of the ranges.
struct ContextRun {
  PickleContextBlock block;
  std::vector<WrittenContext> written;
  std::exception_ptr failure;
};

// The contexts of every string, kept in the reading's block as they are written, then laid side
// by side string by string.
class ContextLists {
 public:
  ContextLists(PickleContextBlock& block, size_t strings) : block_(block), text_(block) {
    written_.reserve(strings + 16);
  }

  void Add(size_t string, std::string_view context) {
    written_.push_back(WrittenContext{static_cast<int32_t>(string),
                                      static_cast<uint32_t>(context.size()), text_.Keep(context)});
  }

  // The contexts written on another thread, after those written so far: their texts' chunks
  // join the block, where they never move.
  void Append(ContextRun& run) {
    for (std::unique_ptr<char[]>& chunk : run.block.chunks) {
      block_.chunks.push_back(std::move(chunk));
    }
    written_.insert(written_.end(), run.written.begin(), run.written.end());
    run.written = std::vector<WrittenContext>();
  }

  // Points every string at its contexts, in the order they were written; a wanted string without
  // any gets the one context "(unused)", one not wanted none.
  template <typename Wanted>
  void LayOut(std::vector<PickleString>& strings, Wanted wanted) {
    std::vector<size_t> first(strings.size() + 1, 0);
    for (const WrittenContext& context : written_) {
      ++first[static_cast<size_t>(context.string) + 1];
    }
    size_t next = 0;
    for (size_t i = 0; i < strings.size(); ++i) {
      const size_t count = wanted(i) ? std::max<size_t>(first[i + 1], 1) : 0;
      first[i] = next;
      next += count;
    }
    std::vector<std::string_view>& views = block_.contexts;
    views.resize(next);
    std::vector<size_t> filled(first.begin(), first.end() - 1);
    for (const WrittenContext& context : written_) {
      views[filled[static_cast<size_t>(context.string)]++] =
          std::string_view(context.text, context.size);
    }
    for (size_t i = 0; i < strings.size(); ++i) {
      if (filled[i] == first[i] && wanted(i)) {
        views[filled[i]++] = "(unused)";
      }
      strings[i].contexts =
          std::span<const std::string_view>(views.data() + first[i], filled[i] - first[i]);
    }
  }

 private:
  PickleContextBlock& block_;
  ChunkWriter text_;
  std::vector<WrittenContext> written_;
};

// The uses picked for their contexts, with the string each one is of.
struct EarlyUse {
  int32_t string;
  int32_t use;
};

// Writes the contexts of the picked uses [begin, end) in their order, giving each to `add`. The
// uses picked lie far apart in a graph that has left the cache by now: each one and the node it
// is put into are fetched a few picks ahead.
template <typename Add>
void WritePicked(const PickleGraph& graph, const ContextWriter& writer,
                 const std::vector<EarlyUse>& early, const std::vector<int32_t>& picked,
                 size_t begin, size_t end, Add add) {
  constexpr size_t kUsesAhead = 16;
  constexpr size_t kNodesAhead = 8;
  std::string line;
  for (size_t k = begin; k < end; ++k) {
    if (k + kUsesAhead < end) {
      __builtin_prefetch(
          &graph.uses[static_cast<size_t>(early[static_cast<size_t>(picked[k + kUsesAhead])].use)]);
    }
    if (k + kNodesAhead < end) {
      const Use& ahead =
          graph.uses[static_cast<size_t>(early[static_cast<size_t>(picked[k + kNodesAhead])].use)];
      __builtin_prefetch(&graph.nodes[static_cast<size_t>(ahead.parent)]);
    }
    const EarlyUse& use = early[static_cast<size_t>(picked[k])];
    writer.UseContext(graph.uses[static_cast<size_t>(use.use)], line);
    add(static_cast<size_t>(use.string), line);
  }
}

// The contexts of the picked uses, in their order, on up to `threads` threads: the uses split in
// contiguous ranges, the first written here by `writer`, each other one on a thread of its own by
// a writer of its own (a context is the graph's alone, whatever was named before it), and taken
// in after the first in the order of the ranges, so that every string's contexts are those one
// thread writes. A failure on any thread comes out here once all have ended.
void WritePickedContexts(const uint8_t* data, int32_t size, const PickleGraph& graph,
                         const ContextWriter& writer, const std::vector<EarlyUse>& early,
                         const std::vector<int32_t>& picked, int threads, ContextLists& contexts) {
  const size_t ranges = std::clamp<size_t>(picked.size() / kContextsPerThread, 1,
                                           static_cast<size_t>(std::max(threads, 1)));
  auto bound = [&](size_t range) { return picked.size() * range / ranges; };
  std::vector<ContextRun> runs(ranges - 1);
  auto writeRun = [&](size_t range) {
    ContextRun& run = runs[range - 1];
    try {
      const ContextWriter own(data, size, graph);
      ChunkWriter text(run.block);
      WritePicked(graph, own, early, picked, bound(range), bound(range + 1),
                  [&](size_t string, std::string_view context) {
                    run.written.push_back(WrittenContext{static_cast<int32_t>(string),
                                                         static_cast<uint32_t>(context.size()),
                                                         text.Keep(context)});
                  });
    } catch (...) {
      run.failure = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> workers;
    workers.reserve(runs.size());
    for (size_t range = 1; range < ranges; ++range) {
      try {
        workers.emplace_back(writeRun, range);
      } catch (const std::system_error&) {
        writeRun(range);  // no thread to be had: written here, after the first range
      }
    }
    WritePicked(graph, writer, early, picked, bound(0), bound(1),
                [&](size_t string, std::string_view context) { contexts.Add(string, context); });
  }
  for (ContextRun& run : runs) {
    if (run.failure) {
      std::rethrow_exception(run.failure);
    }
  }
  for (ContextRun& run : runs) {
    contexts.Append(run);
  }
}

// What the uses of a string say it is, by string.
constexpr uint8_t kNameRole = 1;  // a name in at least one use
constexpr uint8_t kKeyRole = 2;   // a dictionary key in at least one use

// Every string's class: a name or a key by its uses, else by its text.
void ClassifyStrings(const uint8_t* data, const std::vector<StringTally>& tallies,
                     std::vector<PickleString>& strings) {
  for (size_t i = 0; i < strings.size(); ++i) {
    PickleString& string = strings[i];
    const uint8_t roles = tallies[i].roles;
    string.lookClass =
        ClassifyStringText(std::string_view(reinterpret_cast<const char*>(data + string.start),
                                            static_cast<size_t>(string.end - string.start)));
    string.stringClass = (roles & kNameRole) != 0  ? StringClass::kName
                         : (roles & kKeyRole) != 0 ? StringClass::kDictionaryKey
                                                   : string.lookClass;
  }
}

}  // namespace

// Where every string lies, from the start of its text and the length field before it.
void FillOffsets(const uint8_t* data, const std::vector<int32_t>& starts, PickleReading& reading) {
  reading.strings.resize(starts.size());
  for (size_t i = 0; i < starts.size(); ++i) {
    reading.strings[i].start = starts[i];
    reading.strings[i].end =
        starts[i] + static_cast<int32_t>(ReadLittleEndian32(data + starts[i] - 4));
  }
}

void DescribeStrings(const uint8_t* data, int32_t size, const PickleGraph& graph, bool withContexts,
                     const ContextChoice* choose, int threads, PickleReading& reading) {
  FillOffsets(data, graph.stringStarts, reading);
  const size_t strings = graph.stringStarts.size();
  const StringIndex index(graph.stringStarts, size);
  ContextWriter writer(data, size, graph);
  auto block = std::make_shared<PickleContextBlock>();
  std::vector<StringTally> tallies(strings);
  PlaceLists places;
  // The pickle's result comes before every use, and beyond the contexts kept for uses.
  const Value root = graph.root;
  const bool rootIsString = !IsNode(root) && data[OffsetOf(root)] == opcode::kBinUnicode;
  if (rootIsString) {
    places.Add(tallies[index.Of(root)], writer.PlaceOfRoot());
  }
  Speakers speakers;
  // Without a choice every string's contexts are written as its uses come, while each use is at
  // hand. With one, the uses that may get a context are noted, in the order of the uses, and
  // their contexts written once the classes are known: the uses beyond a string's first few are
  // never looked at again.
  const bool choosing = withContexts && choose != nullptr && *choose;
  const bool writingNow = withContexts && !choosing;
  ContextLists contexts(*block, withContexts ? strings : 0);
  if (rootIsString && writingNow) {
    contexts.Add(index.Of(root), "(top)");
  }
  std::string line;
  std::vector<EarlyUse> early;
  if (choosing) {
    early.reserve(strings + strings / 2);
  }
  // The graph's arrays through plain pointers: the tallies' byte stores could otherwise alias
  // the vectors' own pointers, which would be loaded again after each.
  const Use* const uses = graph.uses.data();
  const size_t useCount = graph.uses.size();
  StringTally* const tally = tallies.data();
  for (size_t u = 0; u < useCount; ++u) {
    const Use& use = uses[u];
    if (!use.record) {
      continue;
    }
    const size_t string = index.Of(use.child);
    StringTally& of = tally[string];
    if (withContexts) {
      if (of.firstUse == kNoUse) {
        of.firstUse = static_cast<int32_t>(u);
      }
      if (IsSpeakerUse(data, size, use)) {
        speakers.Note(use.parent, &reading.strings[string]);
        of.speaks = 1;
      }
    }
    if (++of.uses <= kContextsPerString && withContexts) {
      if (writingNow) {
        writer.UseContext(use, line);
        contexts.Add(string, line);
      } else {
        early.push_back(EarlyUse{static_cast<int32_t>(string), static_cast<int32_t>(u)});
      }
    }
    places.Add(of, writer.PlaceOfUse(use));
    of.roles = static_cast<uint8_t>(of.roles | (writer.IsNameUse(use) ? kNameRole : 0) |
                                    (use.role == Role::kKey ? kKeyRole : 0));
  }
  for (size_t i = 0; i < strings; ++i) {
    reading.strings[i].uses = tallies[i].uses;
  }
  if (rootIsString) {
    ++reading.strings[index.Of(root)].uses;
  }
  places.LayOut(tallies, block->places, reading.strings, [&] { return writer.PlaceOfUnused(); });
  ClassifyStrings(data, tallies, reading.strings);
  reading.placeNames = writer.TakePlaceNames();
  reading.placeKinds = writer.TakePlaceKinds();
  if (withContexts) {
    FillNeighbours(graph, tallies, speakers, reading);
    // A choice comes last, once everything it may look at is known: the contexts cost more than
    // the rest of the reading, and most strings of a script are names that no one lists.
    const std::vector<uint8_t> chosen = choosing ? (*choose)(reading) : std::vector<uint8_t>();
    const bool every = chosen.size() != strings;
    auto wanted = [&](size_t string) { return every || chosen[string] != 0; };
    if (choosing) {
      if (rootIsString && wanted(index.Of(root))) {
        contexts.Add(index.Of(root), "(top)");
      }
      std::vector<int32_t> picked;
      picked.reserve(early.size());
      for (const EarlyUse& use : early) {
        if (wanted(static_cast<size_t>(use.string))) {
          picked.push_back(static_cast<int32_t>(&use - early.data()));
        }
      }
      WritePickedContexts(data, size, graph, writer, early, picked, threads, contexts);
    }
    contexts.LayOut(reading.strings, wanted);
  }
  reading.contextBlock = std::move(block);
}

}  // namespace jot
