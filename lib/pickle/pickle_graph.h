// The graph a walk over a pickle leaves: the values with parts (nodes), and the uses, each a
// placement of one value into another (a tuple item, a dictionary key or value, an object's
// class, arguments or state). The contexts, places and neighbours of strings are all named from
// it afterwards; the walk itself names nothing.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "pickle_opcodes.h"

namespace jot {

// A value on the stack or in the memo is either a node (>= 0), for what has parts (tuples,
// lists, dictionaries, sets, objects, class references) and for the mark, or the offset of the
// opcode that pushed it, written ~offset (< 0), for everything else (None, numbers, bytes,
// strings of every form): such a value is read again from the data when it is shown, so that
// it costs nothing while the opcodes are walked.
using Value = int32_t;
inline constexpr Value kNoValue =
    INT32_MIN;                         // ~offset never gives it: offsets stay below INT32_MAX
inline constexpr Value kMarkNode = 0;  // the one node that stands for every MARK
inline constexpr int32_t kNoUse = -1;

constexpr bool IsNode(Value value) {
  return value >= 0;
}

constexpr Value LiteralAt(int32_t offset) {
  return ~offset;
}

constexpr int32_t OffsetOf(Value literal) {
  return ~literal;
}

enum class NodeKind : uint8_t {
  kMark,
  kTuple,
  kList,
  kDict,
  kSet,
  kGlobal,
  kObject,
  kOther,  // what a persistent id stands for, or a value without parts that received some
};

// Where a value is put.
enum class Role : uint8_t {
  kItem,        // an item of a tuple, list or set; position: its index
  kKey,         // a dictionary key
  kValue,       // a dictionary value; position: the key's value
  kArguments,   // an object's constructor arguments
  kKeywords,    // an object's keyword arguments (NEWOBJ_EX)
  kState,       // an object's state (BUILD)
  kClass,       // the class or callable an object is made by
  kGlobalPart,  // position 0: the module, 1: the name of a class reference (STACK_GLOBAL)
  kPersistent,  // the argument of a persistent id (BINPERSID)
};

enum NodeFlags : uint8_t {
  kStateDict = 1,    // a dictionary given to BUILD as state: its keys are attribute names
  kKeywordDict = 2,  // a dictionary of keyword arguments: its keys are names
  kAllItems = 4,     // a tuple whose items' uses are all kept, one after another
};

// What a node holds besides its kind, by kind: only the member of its kind is ever read.
struct TupleParts {
  int32_t firstItemUse;  // with kAllItems: the use of its first item, the others after it
  int32_t itemsMade;     // the items it was made with (an APPEND may add more later)
};
struct ObjectParts {
  Value callable;   // kNoValue for an OBJ without its class
  Value arguments;  // the tuple (or any value) it was made from
};
struct DictParts {
  Value stateOf;  // kNoValue, or with kStateDict the object whose state it is
};
struct GlobalParts {
  int32_t names;  // the index of its module and name among the graph's globals
};

struct Node {
  NodeKind kind = NodeKind::kOther;
  uint8_t flags = 0;
  int32_t count = 0;           // items or pairs placed so far
  int32_t parentUse = kNoUse;  // the use that placed it first: the pickler writes a value where
                               // it first meets it, walking down from the result
  union {
    TupleParts tuple;
    ObjectParts object;
    DictParts dict;
    GlobalParts global;
  };

  explicit Node(NodeKind nodeKind) : kind(nodeKind), tuple{kNoValue, 0} {
    if (kind == NodeKind::kObject) {
      object = {kNoValue, kNoValue};
    } else if (kind == NodeKind::kDict) {
      dict = {kNoValue};
    } else if (kind == NodeKind::kGlobal) {
      global = {0};
    }
  }
};

struct Use {
  Value parent;
  Value child;
  Value position;
  Role role;
  bool record;  // the child is a string record
};

// The module and name of a class reference, as text in the data.
struct GlobalNames {
  int32_t moduleStart = 0;
  int32_t moduleSize = 0;
  int32_t nameStart = 0;
  int32_t nameSize = 0;
};

// Whether a value is a string, of any form.
inline bool IsStringValue(const uint8_t* data, Value value) {
  return !IsNode(value) && PushesString(data[OffsetOf(value)]);
}

// The text of a string value as it is stored (escapes of protocol 0 left as written, STRING's
// without its quotes); an empty text at the start of the data for any other value.
inline std::string_view StringTextOf(const uint8_t* data, int32_t size, Value value) {
  if (!IsStringValue(data, value)) {
    return {reinterpret_cast<const char*>(data), 0};
  }
  const Argument argument = ArgumentOfOpcodeAt(data, size, OffsetOf(value));
  return {reinterpret_cast<const char*>(data + argument.start), static_cast<size_t>(argument.size)};
}

// Only the uses a context needs are kept: every use of a string record, the first use of a value
// with parts (which its path follows), and every item of a tuple that may be shown beside a
// string (kAllItems).
struct PickleGraph {
  std::vector<Node> nodes;  // nodes[kMarkNode] is the mark
  std::vector<Use> uses;    // in the order of the stream
  std::vector<GlobalNames> globals;
  std::vector<int32_t> stringStarts;  // every string record's first text byte, in order
  Value root = kNoValue;              // the pickle's result
};

}  // namespace jot
