#include "pickle_contexts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>

#include "ascii.h"
#include "pickle_opcodes.h"
#include "string_record.h"
#include "utf8.h"

namespace jot {

namespace {

// Texts shown beside a string, and keys shown in a path, are cut to this many characters.
constexpr size_t kShownItemBytes = 24;
constexpr size_t kShownKeyBytes = 40;
// A tuple of more items shows those around the string.
constexpr int32_t kShownItems = 7;
constexpr std::string_view kHere = "\xC2\xB7";          // "·": the string itself
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // "…"

bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsPythonName(std::string_view s) {
  if (s.empty() || !IsNameStart(s.front())) {
    return false;
  }
  return std::all_of(s.begin(), s.end(), [](char c) { return IsNameStart(c) || IsAsciiDigit(c); });
}

bool IsShownAsItIs(char c) {
  return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

// A text cut to `limit` characters, with line breaks, controls, quotes and backslashes
// escaped, so that a context stays on one line, and every byte that is not part of a
// well-formed character (an encoded surrogate, Latin-1 bytes of a BINSTRING) written as \\xNN,
// so that a context is always UTF-8.
}  // namespace

void AppendShown(std::string& out, std::string_view text, size_t limit) {
  // Most texts are printable ASCII without quotes or backslashes, which stand as they are.
  const size_t plain = std::min(text.size(), limit);
  size_t simple = 0;
  while (simple < plain && IsShownAsItIs(text[simple])) {
    ++simple;
  }
  if (simple == plain) {
    out.append(text.substr(0, plain));
    if (plain < text.size()) {
      out += kEllipsis;
    }
    return;
  }
  // The bytes before the first that needs a look are characters of one byte each. Further on,
  // the runs of characters that stand as they are (printable ASCII and well-formed sequences of
  // UTF-8) are copied whole, and only the bytes between them are escaped one by one.
  out.append(text.substr(0, simple));
  size_t i = simple;
  for (size_t characters = simple; i < text.size();) {
    if (characters == limit) {
      out += kEllipsis;
      return;
    }
    const size_t run = i;
    while (i < text.size() && characters < limit) {
      if (IsShownAsItIs(text[i])) {
        ++i;
      } else if (const size_t size =
                     static_cast<uint8_t>(text[i]) < 0x80 ? 0 : Utf8SequenceLength(text, i);
                 size > 1) {
        i += size;
      } else {
        break;
      }
      ++characters;
    }
    if (i > run) {
      out.append(text.substr(run, i - run));
      continue;
    }
    // One byte to escape: ASCII that is not shown as it is, or no well-formed character.
    ++characters;
    char c = text[i];
    const size_t size = Utf8SequenceLength(text, i);
    ++i;
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (size == 0 || static_cast<uint8_t>(c) < 0x20 || c == 0x7F) {
          static constexpr char kHexDigits[] = "0123456789ABCDEF";
          const auto byte = static_cast<uint8_t>(c);
          const char escaped[4] = {'\\', 'x', kHexDigits[byte >> 4], kHexDigits[byte & 15]};
          out.append(escaped, sizeof escaped);
        } else {
          out += c;
        }
    }
  }
}

// The class an object is made from: the callable of REDUCE, NEWOBJ, INST or OBJ, or for
// copyreg._reconstructor (how protocols 0 and 1 rebuild plain objects) its first argument.
Value ContextWriter::ClassOf(Value object) const {
  if (!IsNode(object) || NodeOf(object).kind != NodeKind::kObject) {
    return kNoValue;  // BUILD may give a state to any value
  }
  const Value callable = NodeOf(object).object.callable;
  if (!IsNode(callable) || NodeOf(callable).kind != NodeKind::kGlobal) {
    return callable;
  }
  const GlobalNames& names = globals_[static_cast<size_t>(NodeOf(callable).global.names)];
  std::string_view module = Text(names.moduleStart, names.moduleSize);
  if ((module == "copyreg" || module == "copy_reg") &&
      Text(names.nameStart, names.nameSize) == "_reconstructor") {
    const Value arguments = NodeOf(object).object.arguments;
    if (IsNode(arguments) && NodeOf(arguments).kind == NodeKind::kTuple &&
        NodeOf(arguments).tuple.itemsMade > 0 && (NodeOf(arguments).flags & kAllItems) != 0) {
      return uses_[static_cast<size_t>(NodeOf(arguments).tuple.firstItemUse)].child;
    }
  }
  return callable;
}

void ContextWriter::AppendClassLabel(std::string& out, Value object) const {
  Value klass = ClassOf(object);
  if (IsNode(klass) && NodeOf(klass).kind == NodeKind::kGlobal) {
    const GlobalNames& names = globals_[static_cast<size_t>(NodeOf(klass).global.names)];
    if (names.nameSize > 0) {
      AppendShown(out, Text(names.nameStart, names.nameSize), kShownKeyBytes);
      return;
    }
  }
  out += "object";
}

// The node's name, written over `path`: the class of the nearest enclosing object, or the top of
// the pickle, and the steps from there along the uses that placed each value first. The strings
// and the cached paths keep their room from one context to the next, so that naming allocates
// nothing once they are grown.
// A path is the node's alone, whatever was named before it: the uses of a script may be named
// in any order and on several threads, each with its own cache. A kept path therefore serves a
// node below it only while the whole way stays within the steps that are not cut, and the nodes
// on a way that was cut, or that passed an object's state too deep to read it as the object, are
// not kept for their siblings.
void ContextWriter::PathOf(Value node, std::string& path) const {
  const Value start = node;
  std::array<int32_t, kPathSteps> steps;   // only the first `count` are read
  std::array<int32_t, kPathSteps> stepAt;  // the jumps at which each step's child was met
  int count = 0;
  int jumps = 0;
  int total = -1;     // the jumps of the whole way, once known from a kept path
  bool exact = true;  // whether the nodes on the way name themselves as they are named here
  path.clear();
  for (;; ++jumps) {
    const Node& n = NodeOf(node);
    const PathCacheEntry& cached = pathCache_[static_cast<size_t>(node) % pathCache_.size()];
    if (cached.node == node) {
      if (jumps == 0) {
        path.assign(cached.path);  // the node's own path, kept already
        return;
      }
      if (!cached.cut && jumps + cached.jumps < kPathSteps) {
        path.assign(cached.path);  // the siblings before this one went the same way
        total = jumps + cached.jumps;
        break;
      }
    }
    if (n.kind == NodeKind::kObject) {
      AppendClassLabel(path, node);
      break;
    }
    if ((n.flags & kStateDict) != 0) {
      if (jumps < kPathSteps) {
        node = n.dict.stateOf;  // an object's state reads as the object
        continue;
      }
      exact = false;
    }
    if (node == root_) {
      break;
    }
    if (n.parentUse == kNoUse) {
      path.assign("(unused)");
      break;
    }
    if (count == kPathSteps) {
      path.assign(kEllipsis);
      exact = false;
      break;
    }
    stepAt[static_cast<size_t>(count)] = jumps;
    steps[static_cast<size_t>(count++)] = n.parentUse;
    node = uses_[static_cast<size_t>(n.parentUse)].parent;
  }
  if (total < 0) {
    total = jumps;
  }
  while (count > 0) {
    --count;
    const Use& step = uses_[static_cast<size_t>(steps[static_cast<size_t>(count)])];
    AppendStep(path, step);
    // Every node on the way is named now: keep its path for its siblings.
    if (count > 0 && exact) {
      PathCacheEntry& entry = pathCache_[static_cast<size_t>(step.child) % pathCache_.size()];
      entry.node = step.child;
      entry.path.assign(path);
      entry.jumps = total - stepAt[static_cast<size_t>(count)];
      entry.cut = false;
    }
  }
  PathCacheEntry& entry = pathCache_[static_cast<size_t>(start) % pathCache_.size()];
  entry.node = start;
  entry.path.assign(path);
  entry.jumps = total;
  entry.cut = !exact;
}

// A step of a path; a dictionary key at the start of a path comes without its dot.
void ContextWriter::AppendStep(std::string& out, const Use& use) const {
  switch (use.role) {
    case Role::kItem:
      if (NodeOf(use.parent).kind == NodeKind::kSet) {
        out += "{}";
      } else {
        char index[16];
        index[0] = '[';
        char* end = std::to_chars(index + 1, index + sizeof index - 1, use.position).ptr;
        *end++ = ']';
        out.append(index, static_cast<size_t>(end - index));
      }
      break;
    case Role::kValue:
      AppendKey(out, use.position);
      break;
    case Role::kKey:
      out += "{key}";
      break;
    case Role::kArguments:
    case Role::kKeywords:
      out += "()";
      break;
    case Role::kState:
      out += out.empty() ? "__setstate__" : ".__setstate__";
      break;
    case Role::kClass:
      out += out.empty() ? "__class__" : ".__class__";
      break;
    case Role::kGlobalPart:
      break;
    case Role::kPersistent:
      out += "(persistent id)";
      break;
  }
}

// A dictionary key as a step: ".name" for a key that is a Python name, else in brackets.
void ContextWriter::AppendKey(std::string& out, Value key) const {
  if (IsStringValue(data_, key) && IsPythonName(StringTextOf(data_, size_, key))) {
    if (!out.empty()) {
      out += '.';
    }
    out += StringTextOf(data_, size_, key);
    return;
  }
  out += '[';
  AppendValue(out, key);
  out += ']';
}

// A value as it is shown beside a string or as a key.
void ContextWriter::AppendValue(std::string& out, Value value) const {
  if (!IsNode(value)) {
    const int32_t at = OffsetOf(value);
    ShownCacheEntry& cached = shownCache_[static_cast<size_t>(at) % shownCache_.size()];
    if (cached.at != at) {
      cached.at = at;
      cached.shown.clear();
      AppendLiteral(cached.shown, at);
    }
    out += cached.shown;
    return;
  }
  const Node& node = NodeOf(value);
  bool empty = node.count == 0;
  switch (node.kind) {
    case NodeKind::kTuple:
      out += empty ? "()" : "(\xE2\x80\xA6)";
      break;
    case NodeKind::kList:
      out += empty ? "[]" : "[\xE2\x80\xA6]";
      break;
    case NodeKind::kDict:
      out += empty ? "{}" : "{\xE2\x80\xA6}";
      break;
    case NodeKind::kSet:
      out += "{\xE2\x80\xA6}";
      break;
    case NodeKind::kGlobal: {
      const GlobalNames& names = globals_[static_cast<size_t>(node.global.names)];
      AppendShown(out, Text(names.nameStart, names.nameSize), kShownKeyBytes);
      break;
    }
    case NodeKind::kObject:
      AppendClassLabel(out, value);
      out += "(\xE2\x80\xA6)";
      break;
    case NodeKind::kMark:
    case NodeKind::kOther:
      out += kEllipsis;
      break;
  }
}

// A BINFLOAT's number, which the data holds as 8 big-endian bytes.
namespace {

void AppendBinFloat(std::string& out, const uint8_t* bytes) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) {
    bits = (bits << 8) | bytes[i];
  }
  double number = 0;
  std::memcpy(&number, &bits, sizeof number);
  char text[32];
  std::snprintf(text, sizeof text, "%g", number);
  out += text;
}

bool IsBytesArgument(ArgumentKind kind) {
  return kind == ArgumentKind::kBytes1 || kind == ArgumentKind::kBytes4 ||
         kind == ArgumentKind::kBytes8;
}

}  // namespace

// A value read again from its opcode at `at`.
void ContextWriter::AppendLiteral(std::string& out, int32_t at) const {
  const uint8_t code = data_[at];
  const Argument argument = ArgumentOfOpcodeAt(data_, size_, at);
  const std::string_view text = Text(argument.start, argument.size);
  switch (code) {
    case opcode::kNone:
      out += "None";
      return;
    case opcode::kNewTrue:
      out += "True";
      return;
    case opcode::kNewFalse:
      out += "False";
      return;
    case opcode::kBinInt1:
    case opcode::kBinInt2:
      out += std::to_string(argument.number);
      return;
    case opcode::kBinInt:
      out += std::to_string(static_cast<int32_t>(static_cast<uint32_t>(argument.number)));
      return;
    case opcode::kInt: {
      const std::string_view digits = TrimAsciiSpace(text);
      out += digits == "00" ? "False" : digits == "01" ? "True" : std::string(digits.substr(0, 24));
      return;
    }
    case opcode::kLong:
    case opcode::kFloat:
      AppendShown(out, TrimAsciiSpace(text), kShownItemBytes);
      return;
    case opcode::kBinFloat:
      AppendBinFloat(out, data_ + argument.start);
      return;
    default:
      break;
  }
  if (IsBytesArgument(kOpcodes[code].argument)) {
    out += "b\"\xE2\x80\xA6\"";
  } else if (PushesString(code)) {
    out += '"';
    AppendShown(out, text, kShownItemBytes);
    out += '"';
  } else {
    out += kEllipsis;
  }
}

// The items of a tuple, "·" at the string's place; a long tuple shows those around it.
void ContextWriter::AppendTupleItems(std::string& out, Value tuple, int32_t position) const {
  const Node& node = NodeOf(tuple);
  const int32_t items = node.tuple.itemsMade;
  int32_t first = 0;
  int32_t last = items;
  if (items > kShownItems) {
    first = std::max(0, position - kShownItems / 2);
    last = std::min(items, first + kShownItems);
    first = std::max(0, last - kShownItems);
  }
  out += '(';
  if (first > 0) {
    out += "\xE2\x80\xA6, ";
  }
  for (int32_t i = first; i < last; ++i) {
    if (i > first) {
      out += ", ";
    }
    if (i == position) {
      out += kHere;
    } else {
      AppendValue(out, uses_[static_cast<size_t>(node.tuple.firstItemUse + i)].child);
    }
  }
  if (last < items) {
    out += ", \xE2\x80\xA6";
  }
  out += ')';
}

void ContextWriter::UseContext(const Use& use, std::string& out) const {
  const Node& parent = NodeOf(use.parent);
  switch (use.role) {
    case Role::kItem:
      if (parent.kind == NodeKind::kTuple && use.position < parent.tuple.itemsMade &&
          (parent.flags & kAllItems) != 0) {
        int32_t via = parent.parentUse;
        if (via != kNoUse && uses_[static_cast<size_t>(via)].role == Role::kArguments) {
          PathOf(uses_[static_cast<size_t>(via)].parent, out);  // Class(…, ·, …)
        } else {
          PathOf(use.parent, out);
          out += out.empty() ? "" : ": ";
        }
        AppendTupleItems(out, use.parent, use.position);
        return;
      }
      break;
    case Role::kKey:
      PathOf(use.parent, out);
      if ((parent.flags & kStateDict) != 0) {
        out += ": attribute name";
      } else if ((parent.flags & kKeywordDict) != 0) {
        out += ": keyword name";
      } else {
        out += out.empty() ? "(top): key" : ": key";
      }
      return;
    case Role::kGlobalPart: {
      const GlobalNames& names = globals_[static_cast<size_t>(parent.global.names)];
      out.assign("class ");
      AppendShown(out, Text(names.moduleStart, names.moduleSize), kShownKeyBytes);
      out += '.';
      AppendShown(out, Text(names.nameStart, names.nameSize), kShownKeyBytes);
      return;
    }
    default:
      break;
  }
  PathOf(use.parent, out);
  AppendStep(out, use);
}

// ---------------------------------------------------------------------------------------------
// Places: where a use stands, with the positions of lists and the keys of plain dictionaries
// folded, so that the uses of one role share a name whatever the object or the list they are in.

// A place's name grows no longer than this; deeper folds are cut at the front.
constexpr size_t kPlaceNameBytes = 160;
// A tuple of more items shows its arity as a number instead of one "_" per item.
constexpr int32_t kPlaceItems = 8;
// A tag is a name of at most this many bytes.
constexpr size_t kTagBytes = 32;
// Slots of the cache of places by their keys, and of tags by their texts (powers of two).
constexpr size_t kPlaceCacheSlots = 4096;
constexpr size_t kTagCacheSlots = 256;

int32_t ContextWriter::Intern(std::string_view name, PlaceKind kind) {
  if (name.size() > kPlaceNameBytes) {
    // Cut whole characters off the front.
    size_t cut = name.size() - kPlaceNameBytes;
    while (cut < name.size() && (static_cast<uint8_t>(name[cut]) & 0xC0) == 0x80) {
      ++cut;
    }
    placeBuffer_.assign(kEllipsis);
    placeBuffer_.append(name.substr(cut));
    name = placeBuffer_;
  }
  auto found = placeOfName_.find(name);
  if (found != placeOfName_.end()) {
    return found->second;
  }
  const int32_t id = static_cast<int32_t>(placeNames_.size());
  placeNames_.emplace_back(name);
  placeKinds_.push_back(kind);
  placeOfName_.emplace(placeNames_.back(), id);
  return id;
}

// A tuple whose first item is a lower-case name (`("say", who, what)`): its tag names its role.
// Found once for each tuple, which a script's lines are items of.
bool ContextWriter::IsTaggedTuple(Value tuple) {
  return TagOf(tuple) >= 0;
}

// The tag's number among the tags of the script (the same text, the same number), or -1.
int32_t ContextWriter::TagOf(Value tuple) {
  if (tagged_.empty()) {
    tagged_.assign(nodes_.size(), 0);
    tagCache_.resize(kTagCacheSlots);
  }
  int32_t& known = tagged_[static_cast<size_t>(tuple)];
  if (known != 0) {
    return known > 0 ? known - 1 : -1;
  }
  known = -1;
  const Node& node = NodeOf(tuple);
  // A pair is a key and its value (a setting, a text and its translation): its first item is
  // data, folded as a dictionary's key is.
  if (node.kind != NodeKind::kTuple || (node.flags & kAllItems) == 0 || node.tuple.itemsMade < 3) {
    return -1;
  }
  const Value first = uses_[static_cast<size_t>(node.tuple.firstItemUse)].child;
  if (!IsStringValue(data_, first)) {
    return -1;
  }
  const std::string_view tag = StringTextOf(data_, size_, first);
  if (tag.empty() || tag.size() > kTagBytes) {
    return -1;
  }
  // Tuples of one kind follow one another with the same tag, written again or fetched from the
  // memo: the text's first bytes find it without hashing it.
  uint64_t head = 0;
  std::memcpy(&head, tag.data(), std::min<size_t>(tag.size(), sizeof head));
  TagCacheEntry& cached =
      tagCache_[static_cast<size_t>((head * 0x9E3779B97F4A7C15ull + tag.size()) >> 56) &
                (kTagCacheSlots - 1)];
  if (cached.id >= -1 && cached.text == tag) {
    known = cached.id >= 0 ? cached.id + 1 : -1;
    return cached.id;
  }
  // A capitalised word is more likely a text than a tag ("Continue" in a pair of a text and
  // its translation).
  int32_t id = -1;
  if (IsPythonName(tag) &&
      std::none_of(tag.begin(), tag.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    id = tagIds_.emplace(tag, static_cast<int32_t>(tagIds_.size())).first->second;
  }
  cached = {tag, id};
  known = id >= 0 ? id + 1 : -1;
  return id;
}

namespace {

bool IsStructuralDictionary(std::string_view place) {
  return place.empty() || place.back() == ']' || place.back() == '}' || place.back() == ')';
}

}  // namespace

// Whether the place of a use is named after the place of its parent (a fold) or stands alone
// (an object's attribute or argument, a tagged tuple's item).
bool ContextWriter::NeedsParentPlace(const Use& use) {
  const Node& parent = NodeOf(use.parent);
  switch (use.role) {
    case Role::kItem:
      if (parent.kind == NodeKind::kTuple && (parent.flags & kAllItems) != 0 &&
          use.position < parent.tuple.itemsMade) {
        int32_t via = parent.parentUse;
        if (via != kNoUse && uses_[static_cast<size_t>(via)].role == Role::kArguments) {
          return false;
        }
        return !IsTaggedTuple(use.parent);
      }
      return true;
    case Role::kValue:
    case Role::kKey:
      return (parent.flags & (kStateDict | kKeywordDict)) == 0;
    default:
      return false;
  }
}

// The items of a tuple as a place shows them: the tag, "_" for every other item, "·" for the
// string's own position.
void ContextWriter::AppendPlaceItems(std::string& out, Value tuple, int32_t position,
                                     bool tagged) const {
  const int32_t items = NodeOf(tuple).tuple.itemsMade;
  out += '(';
  if (items > kPlaceItems) {
    if (tagged) {
      AppendValue(out, uses_[static_cast<size_t>(NodeOf(tuple).tuple.firstItemUse)].child);
      out += ", ";
    }
    char shown[48];
    std::snprintf(shown, sizeof shown, "\xC2\xB7 at %d of %d", position, items);
    out += shown;
    out += ')';
    return;
  }
  for (int32_t i = 0; i < items; ++i) {
    if (i > 0) {
      out += ", ";
    }
    if (i == position) {
      out += kHere;
    } else if (i == 0 && tagged) {
      AppendValue(out, uses_[static_cast<size_t>(NodeOf(tuple).tuple.firstItemUse)].child);
    } else {
      out += '_';
    }
  }
  out += ')';
}

// An item's place: a tuple's item by its position among the others (after the class whose
// arguments the tuple is, or the tuple's tag, or its own place), any other item by its parent's
// place, its position folded.
void ContextWriter::AppendItemPlace(std::string& out, const Use& use,
                                    std::string_view parentPlace) {
  const Node& parent = NodeOf(use.parent);
  if (parent.kind == NodeKind::kTuple && (parent.flags & kAllItems) != 0 &&
      use.position < parent.tuple.itemsMade) {
    const int32_t via = parent.parentUse;
    if (via != kNoUse && uses_[static_cast<size_t>(via)].role == Role::kArguments) {
      AppendClassLabel(out, uses_[static_cast<size_t>(via)].parent);
      AppendPlaceItems(out, use.parent, use.position, false);
      return;
    }
    const bool tagged = IsTaggedTuple(use.parent);
    if (!tagged) {
      out += parentPlace;
    }
    AppendPlaceItems(out, use.parent, use.position, tagged);
    return;
  }
  out += parentPlace;
  out += parent.kind == NodeKind::kSet ? "{}" : "[]";
}

// A dictionary value's place: an attribute of an object, a keyword argument, a field of a
// record, or data under a folded key.
void ContextWriter::AppendValuePlace(std::string& out, const Use& use,
                                     std::string_view parentPlace) {
  const Node& parent = NodeOf(use.parent);
  const bool namedByKey =
      IsStringValue(data_, use.position) && IsPythonName(StringTextOf(data_, size_, use.position));
  if ((parent.flags & kStateDict) != 0) {
    AppendClassLabel(out, parent.dict.stateOf);
    if (namedByKey) {
      out += '.';
      out += StringTextOf(data_, size_, use.position);
    } else {
      out += ".{}";
    }
    return;
  }
  if ((parent.flags & kKeywordDict) != 0) {
    if (const Value object = KeywordsObject(parent); object != kNoValue) {
      AppendClassLabel(out, object);
    }
    out += '(';
    if (IsStringValue(data_, use.position)) {
      AppendShown(out, StringTextOf(data_, size_, use.position), kShownKeyBytes);
    }
    out += "=\xC2\xB7)";
    return;
  }
  // A dictionary at the top, or standing where a fold put it (an item of a list, a value under
  // a key that is data), is a record whose keys name its fields; any other holds data under its
  // keys, which are folded.
  out += parentPlace;
  if (IsStructuralDictionary(parentPlace) && namedByKey) {
    if (!parentPlace.empty()) {
      out += '.';
    }
    out += StringTextOf(data_, size_, use.position);
    return;
  }
  out += "{}";
}

// A dictionary key's place: an attribute name, a keyword name, or a key of data.
PlaceKind ContextWriter::AppendKeyPlace(std::string& out, const Use& use,
                                        std::string_view parentPlace) {
  const Node& parent = NodeOf(use.parent);
  if ((parent.flags & kStateDict) != 0) {
    AppendClassLabel(out, parent.dict.stateOf);
    out += ": attribute name";
    return PlaceKind::kName;
  }
  if ((parent.flags & kKeywordDict) != 0) {
    if (const Value object = KeywordsObject(parent); object != kNoValue) {
      AppendClassLabel(out, object);
    }
    out += ": keyword name";
    return PlaceKind::kName;
  }
  out += parentPlace;
  out += "{key}";
  return PlaceKind::kKey;
}

PlaceKind ContextWriter::AppendPlace(std::string& out, const Use& use,
                                     std::string_view parentPlace) {
  switch (use.role) {
    case Role::kItem:
      AppendItemPlace(out, use, parentPlace);
      break;
    case Role::kValue:
      AppendValuePlace(out, use, parentPlace);
      break;
    case Role::kKey:
      return AppendKeyPlace(out, use, parentPlace);
    case Role::kGlobalPart:
      out += "class names";
      return PlaceKind::kName;
    case Role::kArguments:
    case Role::kKeywords:
      AppendClassLabel(out, use.parent);
      out += "()";
      break;
    case Role::kState:
      AppendClassLabel(out, use.parent);
      out += ".__setstate__";
      break;
    case Role::kClass:
      AppendClassLabel(out, use.parent);
      out += ".__class__";
      break;
    case Role::kPersistent:
      out += "(persistent id)";
      break;
  }
  return PlaceKind::kValue;
}

// The place a value with parts stands in: an object is named by its class, the top of the pickle
// by nothing, anything else by the place of the use that put it first. The nodes on the way are
// named on the way back, so that each is named once.
std::string_view ContextWriter::NodePlace(Value node) {
  return placeNames_[static_cast<size_t>(NodePlaceId(node))];
}

// An object's place, which is its class's label, through the cache: a script holds many objects
// of a few classes.
int32_t ContextWriter::ClassPlace(Value object) {
  const PlaceKey key{11, ClassOf(object), 0, 0};
  if (placeCache_.empty()) {
    placeCache_.resize(kPlaceCacheSlots);
  }
  PlaceCacheEntry& entry = placeCache_[key.Slot(kPlaceCacheSlots)];
  if (entry.id >= 0 && entry.key == key) {
    return entry.id;
  }
  placeBuffer_.clear();
  AppendClassLabel(placeBuffer_, object);
  const std::string label = placeBuffer_;
  entry = {key, Intern(label, PlaceKind::kValue)};
  return entry.id;
}

int32_t ContextWriter::NodePlaceId(Value node) {
  if (nodePlace_.empty()) {
    nodePlace_.assign(nodes_.size(), 0);
  }
  const Value asked = node;
  // Named already: the common case, and the one the naming below meets (a parent is named
  // before its child), which must leave the list of nodes on the way alone.
  if (nodePlace_[static_cast<size_t>(asked)] != 0) {
    return nodePlace_[static_cast<size_t>(asked)] - 1;
  }
  pendingNodes_.clear();
  for (;;) {
    const Node& n = NodeOf(node);
    if (nodePlace_[static_cast<size_t>(node)] != 0) {
      break;
    }
    int32_t id = -1;
    if (n.kind == NodeKind::kObject) {
      id = ClassPlace(node);
    } else if ((n.flags & kStateDict) != 0) {
      id = ClassPlace(n.dict.stateOf);
    } else if (node == root_) {
      id = Intern("", PlaceKind::kValue);
    } else if (n.parentUse == kNoUse) {
      id = Intern("(unused)", PlaceKind::kValue);
    } else if (pendingNodes_.size() >= static_cast<size_t>(kPathSteps)) {
      id = Intern(kEllipsis, PlaceKind::kValue);
    } else {
      const Use& use = uses_[static_cast<size_t>(n.parentUse)];
      if (NeedsParentPlace(use)) {
        pendingNodes_.push_back(node);
        node = use.parent;
        continue;
      }
      id = PlaceOfUse(use);
    }
    nodePlace_[static_cast<size_t>(node)] = id + 1;
    break;
  }
  // The nodes on the way, each after its parent: their places' keys find the parent named.
  while (!pendingNodes_.empty()) {
    const Value child = pendingNodes_.back();
    pendingNodes_.pop_back();
    nodePlace_[static_cast<size_t>(child)] =
        PlaceOfUse(uses_[static_cast<size_t>(NodeOf(child).parentUse)]) + 1;
  }
  return nodePlace_[static_cast<size_t>(asked)] - 1;
}

// The class of the object whose state dictionary `state` is: an object's attributes are placed
// one after another, so the last one found is kept.
Value ContextWriter::StateClass(Value state) {
  if (state != lastState_) {
    lastState_ = state;
    lastStateClass_ = ClassOf(NodeOf(state).dict.stateOf);
  }
  return lastStateClass_;
}

// The object built with the keyword arguments a dictionary holds, or kNoValue when the
// dictionary stands elsewhere.
Value ContextWriter::KeywordsObject(const Node& keywords) const {
  return keywords.parentUse != kNoUse &&
                 uses_[static_cast<size_t>(keywords.parentUse)].role == Role::kKeywords
             ? uses_[static_cast<size_t>(keywords.parentUse)].parent
             : kNoValue;
}

// The key of a use's place: what its name is a function of. False for the rare uses that are
// named directly.
inline bool ContextWriter::PlaceKeyOf(const Use& use, PlaceKey& key) {
  const Node& parent = NodeOf(use.parent);
  auto placeId = [&](Value node) { return NodePlaceId(node); };
  auto objectOfKeywords = [&]() {
    const Value object = KeywordsObject(parent);
    return object != kNoValue ? ClassOf(object) : kNoValue;
  };
  switch (use.role) {
    case Role::kItem:
      if (parent.kind == NodeKind::kTuple && (parent.flags & kAllItems) != 0 &&
          use.position < parent.tuple.itemsMade) {
        int32_t via = parent.parentUse;
        if (via != kNoUse && uses_[static_cast<size_t>(via)].role == Role::kArguments) {
          key = {1, ClassOf(uses_[static_cast<size_t>(via)].parent), parent.tuple.itemsMade,
                 use.position};
        } else if (const int32_t tag = TagOf(use.parent); tag >= 0) {
          key = {2, tag, parent.tuple.itemsMade, use.position};
        } else {
          key = {3, placeId(use.parent), parent.tuple.itemsMade, use.position};
        }
        return true;
      }
      key = {4, placeId(use.parent), parent.kind == NodeKind::kSet ? 1 : 0, 0};
      return true;
    case Role::kValue:
      if ((parent.flags & kStateDict) != 0) {
        key = {5, StateClass(use.parent), use.position, 0};
      } else if ((parent.flags & kKeywordDict) != 0) {
        key = {6, objectOfKeywords(), use.position, 0};
      } else {
        key = {7, placeId(use.parent), use.position, 0};
      }
      return true;
    case Role::kKey:
      if ((parent.flags & kStateDict) != 0) {
        key = {8, StateClass(use.parent), 0, 0};
      } else if ((parent.flags & kKeywordDict) != 0) {
        key = {9, objectOfKeywords(), 0, 0};
      } else {
        key = {10, placeId(use.parent), 0, 0};
      }
      return true;
    default:
      return false;
  }
}

int32_t ContextWriter::NamePlaceOfUse(const Use& use) {
  PlaceKey key;
  PlaceCacheEntry* entry = nullptr;
  if (PlaceKeyOf(use, key)) {
    if (placeCache_.empty()) {
      placeCache_.resize(kPlaceCacheSlots);
    }
    entry = &placeCache_[key.Slot(kPlaceCacheSlots)];
    if (entry->id >= 0 && entry->key == key) {
      return entry->id;
    }
  }
  std::string_view parentPlace;
  if (NeedsParentPlace(use)) {
    parentPlace = NodePlace(use.parent);
  }
  std::string& name = placeName_;
  name.clear();
  const PlaceKind kind = AppendPlace(name, use, parentPlace);
  const int32_t id = Intern(name, kind);
  if (entry != nullptr) {
    *entry = {key, id};
  }
  return id;
}

}  // namespace jot
