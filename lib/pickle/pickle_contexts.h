// The words a reading gives a string's uses, named from the walk's graph afterwards: its
// contexts (where each use stands, as a path from the nearest object) and its places (the role
// a use plays, with list positions and the keys of plain dictionaries folded together). Each
// name is a function of the graph alone, so that any use can be named in any order.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pickle_graph.h"
#include "pickle_reader.h"

namespace jot {

// Paths are cut to their last steps beyond this depth; the lists around a use are looked for no
// further up.
inline constexpr int kPathSteps = 24;

// Appends the text cut to `limit` characters, on one line and always UTF-8 (see
// AppendShownText).
void AppendShown(std::string& out, std::string_view text, size_t limit);

// What a place's name is made of, without writing it: the kind of use and up to three values
// (a class's node, a key's opcode, the place of the parent, an arity, a position).
struct PlaceKey {
  int32_t kind = 0;  // 0: none
  Value x = 0;
  Value y = 0;
  Value z = 0;
  bool operator==(const PlaceKey&) const = default;
  size_t Slot(size_t slots) const {
    uint64_t h = static_cast<uint32_t>(kind) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint32_t>(x) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    h ^= static_cast<uint32_t>(y) + 0x85EBCA77C2B2AE63ull + (h << 6) + (h >> 2);
    h ^= static_cast<uint32_t>(z) + 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    return static_cast<size_t>(h ^ (h >> 29)) & (slots - 1);
  }
};

struct PlaceCacheEntry {
  PlaceKey key;
  int32_t id = -1;
};

class ContextWriter {
 public:
  ContextWriter(const uint8_t* data, int32_t size, const PickleGraph& graph)
      : data_(data),
        size_(size),
        nodes_(graph.nodes),
        uses_(graph.uses),
        globals_(graph.globals),
        root_(graph.root) {}

  // The context of one use of a string, written over `out`, and what the use says the string is.
  void UseContext(const Use& use, std::string& out) const;
  bool IsNameUse(const Use& use) const {
    return use.role == Role::kGlobalPart ||
           (use.role == Role::kKey &&
            (NodeOf(use.parent).flags & (kStateDict | kKeywordDict)) != 0);
  }

  // The place of one use of a string, as an index into PlaceNames().
  // A use's place depends on its parent, role and position alone, and every key of one
  // dictionary has the same: the keys of an object's state, placed one after another, are named
  // once for the object.
  int32_t PlaceOfUse(const Use& use) {
    if (use.role == Role::kKey && use.parent == lastKeyParent_) {
      return lastKeyPlace_;
    }
    const int32_t place = NamePlaceOfUse(use);
    if (use.role == Role::kKey) {
      lastKeyParent_ = use.parent;
      lastKeyPlace_ = place;
    }
    return place;
  }
  int32_t PlaceOfRoot() { return Intern("(top)", PlaceKind::kValue); }
  int32_t PlaceOfUnused() { return Intern("(unused)", PlaceKind::kValue); }
  std::vector<std::string> TakePlaceNames() {
    std::vector<std::string> names(placeNames_.begin(), placeNames_.end());
    return names;
  }
  std::vector<PlaceKind> TakePlaceKinds() { return std::move(placeKinds_); }

 private:
  int32_t NamePlaceOfUse(const Use& use);
  const Node& NodeOf(Value value) const { return nodes_[static_cast<size_t>(value)]; }
  std::string_view Text(int32_t start, int32_t size) const {
    return {reinterpret_cast<const char*>(data_ + start), static_cast<size_t>(size)};
  }
  Value ClassOf(Value object) const;
  void AppendClassLabel(std::string& out, Value object) const;
  void PathOf(Value node, std::string& out) const;
  void AppendStep(std::string& out, const Use& use) const;
  void AppendKey(std::string& out, Value key) const;
  void AppendValue(std::string& out, Value value) const;
  void AppendLiteral(std::string& out, int32_t at) const;
  void AppendTupleItems(std::string& out, Value tuple, int32_t position) const;
  // Places.
  int32_t Intern(std::string_view name, PlaceKind kind);
  bool IsTaggedTuple(Value tuple);
  int32_t TagOf(Value tuple);
  bool NeedsParentPlace(const Use& use);
  // Writes the place's name, and gives what it holds.
  PlaceKind AppendPlace(std::string& out, const Use& use, std::string_view parentPlace);
  void AppendItemPlace(std::string& out, const Use& use, std::string_view parentPlace);
  void AppendValuePlace(std::string& out, const Use& use, std::string_view parentPlace);
  PlaceKind AppendKeyPlace(std::string& out, const Use& use, std::string_view parentPlace);
  void AppendPlaceItems(std::string& out, Value tuple, int32_t position, bool tagged) const;
  std::string_view NodePlace(Value node);
  int32_t NodePlaceId(Value node);
  int32_t ClassPlace(Value object);
  [[gnu::always_inline]] bool PlaceKeyOf(const Use& use, PlaceKey& key);
  Value StateClass(Value state);
  Value KeywordsObject(const Node& keywords) const;

  const uint8_t* data_;
  int32_t size_;
  const std::vector<Node>& nodes_;
  const std::vector<Use>& uses_;
  const std::vector<GlobalNames>& globals_;
  Value root_;
  // The paths named last, by node: the strings come in the order of the stream, so siblings
  // and cousins follow one another and share most of their way.
  struct PathCacheEntry {
    Value node = kNoValue;
    std::string path;
    int32_t jumps = 0;  // the steps taken up from the node to where its path begins
    bool cut = false;   // its way was cut, or passed a state it could not read as its object
  };
  mutable std::array<PathCacheEntry, 64> pathCache_;
  // The values shown last beside a string, by the offset of their opcode: the names of a script
  // ("say", a character's id) stand beside most of its lines.
  struct ShownCacheEntry {
    int32_t at = -1;
    std::string shown;
  };
  mutable std::array<ShownCacheEntry, 256> shownCache_;
  // The places named so far: the names (which never move in a deque), an index by name, and
  // the place of each node that a place was asked for (its index + 1, 0 for none yet).
  std::deque<std::string> placeNames_;
  std::vector<PlaceKind> placeKinds_;
  std::unordered_map<std::string_view, int32_t> placeOfName_;
  std::vector<int32_t> nodePlace_;
  std::vector<Value> pendingNodes_;
  std::string placeBuffer_;
  std::string placeName_;
  // The places of uses met last, by what names them (see PlaceKey): most uses of a script are
  // the same few attributes of the same few classes, and are named without writing a name.
  std::vector<PlaceCacheEntry> placeCache_;
  Value lastState_ = kNoValue;
  Value lastKeyParent_ = kNoValue;
  int32_t lastKeyPlace_ = -1;
  Value lastStateClass_ = kNoValue;
  // By node: 0 not looked at, -1 no tagged tuple, else the number of its tag + 1.
  std::vector<int32_t> tagged_;
  std::unordered_map<std::string_view, int32_t> tagIds_;
  struct TagCacheEntry {
    std::string_view text;
    int32_t id = -2;  // -2: empty, -1: no tag
  };
  std::vector<TagCacheEntry> tagCache_;
};

}  // namespace jot
