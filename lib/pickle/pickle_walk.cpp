#include "pickle_walk.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "compiler.h"
#include "pickle_opcodes.h"
#include "pickle_walk_loop.h"
#include "string_record.h"

namespace jot {

namespace {

class Walker {
 public:
  explicit Walker(int32_t size) {
    // Guesses from generated scripts that load with Python's pickle (about one node per 23
    // bytes and one use per 7), a little above, so that most never grow these: growing them
    // copied some 10% of the walk's work. Pages reserved and never reached are never touched.
    graph_.nodes.reserve(static_cast<size_t>(size / 20) + 16);
    graph_.uses.reserve(static_cast<size_t>(size / 6) + 16);
    stack_.reserve(256);
    graph_.nodes.emplace_back(NodeKind::kMark);
  }

  PickleWalk Walk(WalkBytes& bytes);

 private:
  friend struct jot::OpcodeLoop;  // runs the opcodes with Step and Fail
  JOT_FOLD_INLINE bool Step(const OpcodeInfo& info, const Argument& argument);
  bool Fail(std::string reason) {
    walk_.failureOffset = opcodeOffset_;
    walk_.failureOpcode = kOpcodes[data_[opcodeOffset_]].name;
    walk_.failureReason = std::move(reason);
    return false;
  }

  // The model.
  Node& NodeOf(Value value) { return graph_.nodes[static_cast<size_t>(value)]; }
  Value NewNode(NodeKind kind) {
    graph_.nodes.emplace_back(kind);
    return static_cast<Value>(graph_.nodes.size() - 1);
  }
  void Push(Value value) { stack_.push_back(value); }
  void PushLiteral() { stack_.push_back(LiteralAt(opcodeOffset_)); }
  Value Pop() {
    Value value = stack_.back();
    stack_.pop_back();
    if (value == kMarkNode) {
      markPositions_.pop_back();  // the topmost mark, taken as a value
    }
    return value;
  }
  // Cuts the stack down to `size` values.
  void CutStack(size_t size) {
    stack_.resize(size);
    ForgetMarksFrom(size);
  }
  // A mark that an opcode took off the stack as a value (or that was overwritten) is no longer
  // on it; pickletools still counts it as open, so openMarks_ keeps it.
  void ForgetMarksFrom(size_t size) {
    while (!markPositions_.empty() && markPositions_.back() >= size) {
      markPositions_.pop_back();
    }
  }
  bool NeedOnStack(size_t count) {
    if (stack_.size() >= count) {
      return true;
    }
    return Fail(walk_fault::StackTooShallow(count, stack_.size()));
  }
  // A value that stays on the stack after an opcode took it: a MARK taken as a value no longer
  // counts as a mark, as pickletools sees it.
  Value Kept(Value value) { return value == kMarkNode ? NewNode(NodeKind::kOther) : value; }
  // A value that receives placements (APPEND, SETITEM, BUILD and the like): pickletools takes
  // any value there, and one without parts gets a node of its own to receive them.
  Value AsParent(Value value) {
    return IsNode(value) && value != kMarkNode ? value : NewNode(NodeKind::kOther);
  }
  bool IsRecord(Value value) const {
    return !IsNode(value) && data_[OffsetOf(value)] == opcode::kBinUnicode;
  }
  [[gnu::always_inline]] void Place(Value parent, Value child, Role role, Value position,
                                    bool keep = false);
  bool PopToMark(size_t* sliceStart);
  void PlaceItems(Value parent, size_t from, bool keep = false);
  bool KeepsAllItems(size_t from) const;
  void PlacePairs(Value parent, size_t from);
  void PlaceInto(Value parent, Shape shape, size_t from);
  Value MakeTuple(size_t from);
  Value MakeObject(Value callable, Value arguments);
  Value MakeGlobal(std::string_view module, std::string_view name);
  int32_t Offset(std::string_view text) const {
    return static_cast<int32_t>(reinterpret_cast<const uint8_t*>(text.data()) - data_);
  }
  std::string_view Text(int32_t start, int32_t size) const {
    return {reinterpret_cast<const char*>(data_ + start), static_cast<size_t>(size)};
  }

  // The effects that take more than a line.
  bool Store(int64_t index);
  bool Fetch(int64_t index);
  bool CollectToMark(Shape shape);
  bool AddToMarked(Shape shape);
  bool Append();
  bool SetItem();
  bool PopTop();
  bool Dup();
  bool StackGlobal();
  bool Call();
  bool CallWithKeywords();
  bool Instance(const Argument& argument);
  bool Object();
  bool Build();
  bool PersistentCall();
  bool KeepTop();
  bool Frame(const Argument& argument);
  bool Stop();

  // The bytes held while the opcodes are taken: more may come after them.
  const uint8_t* data_ = nullptr;
  int32_t size_ = 0;
  int32_t opcodeOffset_ = 0;
  int32_t frameEnd_ = 0;
  PickleWalk walk_;
  PickleGraph graph_;
  std::vector<Value> stack_;
  // Where each mark on the stack stands, bottom to top, and how many marks pickletools counts
  // as open: a mark taken off the stack as a value stays open there, though no longer on the
  // stack.
  std::vector<size_t> markPositions_;
  int64_t openMarks_ = 0;
  // The memo: indices below the size of the data there when they are stored in a vector (a memo
  // entry takes at least one byte of the data, so it grows no further than the data), any
  // others in a map. While the data comes in, an index may be stored in the map and later lie
  // below the size: Memo looks in both.
  Value Memo(int64_t index) const;
  std::vector<Value> denseMemo_;
  std::unordered_map<int64_t, Value> sparseMemo_;
  int64_t memoEntries_ = 0;
};

inline void Walker::Place(Value parent, Value child, Role role, Value position, bool keep) {
  bool needed = keep;
  bool record = false;
  if (IsNode(child)) {
    Node& node = NodeOf(child);
    if (node.parentUse == kNoUse && child != parent) {
      node.parentUse = static_cast<int32_t>(graph_.uses.size());
      needed = true;
    }
  } else {
    record = IsRecord(child);
    needed = needed || record;
  }
  if (needed) {
    graph_.uses.push_back(Use{parent, child, position, role, record});
  }
}

// Takes the topmost mark off the stack; the values above it move down over it, from
// *sliceStart on, for the caller to place and cut off.
bool Walker::PopToMark(size_t* sliceStart) {
  if (openMarks_ == 0) {
    return Fail(walk_fault::kNoMarkOpen);
  }
  --openMarks_;
  if (markPositions_.empty()) {
    return Fail(walk_fault::kMarkTakenAsValue);
  }
  const size_t mark = markPositions_.back();
  markPositions_.pop_back();
  stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(mark));
  *sliceStart = mark;
  return true;
}

// The loops take the stack's size once: the placements they make could alias it.
void Walker::PlaceItems(Value parent, size_t from, bool keep) {
  const size_t end = stack_.size();
  for (size_t i = from; i < end; ++i) {
    Place(parent, stack_[i], Role::kItem, NodeOf(parent).count++, keep);
  }
  CutStack(from);
}

// A tuple's items are read again where it holds a string record (shown with the items beside
// it), a dictionary (the state and slots of BUILD) or a class reference (the first argument of
// copyreg._reconstructor); most tuples of a script hold none of them.
bool Walker::KeepsAllItems(size_t from) const {
  const size_t end = stack_.size();
  for (size_t i = from; i < end; ++i) {
    const Value item = stack_[i];
    if (!IsNode(item)) {
      if (IsRecord(item)) {
        return true;
      }
      continue;
    }
    const NodeKind kind = graph_.nodes[static_cast<size_t>(item)].kind;
    if (kind == NodeKind::kDict || kind == NodeKind::kGlobal) {
      return true;
    }
  }
  return false;
}

void Walker::PlacePairs(Value parent, size_t from) {
  const size_t end = stack_.size();
  size_t i = from;
  for (; i + 1 < end; i += 2) {
    Place(parent, stack_[i], Role::kKey, 0);
    Place(parent, stack_[i + 1], Role::kValue, stack_[i]);
    ++NodeOf(parent).count;
  }
  if (i < end) {
    Place(parent, stack_[i], Role::kKey, 0);  // a key without a value: pickletools takes it
  }
  CutStack(from);
}

void Walker::PlaceInto(Value parent, Shape shape, size_t from) {
  if (shape == Shape::kDict) {
    PlacePairs(parent, from);
  } else {
    PlaceItems(parent, from);
  }
}

// A tuple of the stack's values from `from` on, which it takes off the stack.
Value Walker::MakeTuple(size_t from) {
  const Value tuple = NewNode(NodeKind::kTuple);
  const bool keep = KeepsAllItems(from);
  Node& node = NodeOf(tuple);
  node.tuple = {static_cast<int32_t>(graph_.uses.size()),
                static_cast<int32_t>(stack_.size() - from)};
  node.flags = keep ? kAllItems : 0;
  PlaceItems(tuple, from, keep);
  return tuple;
}

Value Walker::MakeObject(Value callable, Value arguments) {
  const Value object = NewNode(NodeKind::kObject);
  NodeOf(object).object = {callable, arguments};
  if (callable != kNoValue) {
    Place(object, callable, Role::kClass, 0);
  }
  Place(object, arguments, Role::kArguments, 0);
  return object;
}

Value Walker::MakeGlobal(std::string_view module, std::string_view name) {
  const Value global = NewNode(NodeKind::kGlobal);
  NodeOf(global).global = {static_cast<int32_t>(graph_.globals.size())};
  graph_.globals.push_back(GlobalNames{Offset(module), static_cast<int32_t>(module.size()),
                                       Offset(name), static_cast<int32_t>(name.size())});
  return global;
}

Value Walker::Memo(int64_t index) const {
  if (index >= 0 && index < static_cast<int64_t>(denseMemo_.size())) {
    const Value value = denseMemo_[static_cast<size_t>(index)];
    if (value != kNoValue || sparseMemo_.empty()) {
      return value;
    }
  }
  if (sparseMemo_.empty()) {
    return kNoValue;
  }
  auto found = sparseMemo_.find(index);
  return found != sparseMemo_.end() ? found->second : kNoValue;
}

bool Walker::Store(int64_t index) {
  const bool dense = index >= 0 && index < size_;
  if (Memo(index) != kNoValue) {
    return Fail(walk_fault::MemoEntry("memo entry %lld is stored twice", index));
  }
  if (stack_.empty()) {
    return Fail(walk_fault::kStoreFromEmptyStack);
  }
  const Value top = stack_.back();
  if (top == kMarkNode) {
    return Fail(walk_fault::kMarkInMemo);
  }
  if (dense) {
    const size_t at = static_cast<size_t>(index);
    if (at >= denseMemo_.size()) {
      const size_t grown =
          std::max(at + 1, std::min(denseMemo_.size() * 2, static_cast<size_t>(size_)));
      denseMemo_.resize(grown, kNoValue);
    }
    denseMemo_[at] = top;
  } else {
    sparseMemo_.emplace(index, top);
  }
  ++memoEntries_;
  return true;
}

bool Walker::Fetch(int64_t index) {
  const Value value = Memo(index);
  if (value == kNoValue) {
    return Fail(walk_fault::MemoEntry("memo entry %lld was never stored", index));
  }
  Push(value);
  return true;
}

// LIST, DICT, FROZENSET and TUPLE.
bool Walker::CollectToMark(Shape shape) {
  size_t from = 0;
  if (!PopToMark(&from)) {
    return false;
  }
  if (shape == Shape::kTuple) {
    Push(MakeTuple(from));
    return true;
  }
  const Value container = NewNode(shape == Shape::kList   ? NodeKind::kList
                                  : shape == Shape::kDict ? NodeKind::kDict
                                                          : NodeKind::kSet);
  PlaceInto(container, shape, from);
  Push(container);
  return true;
}

// APPENDS, SETITEMS and ADDITEMS.
bool Walker::AddToMarked(Shape shape) {
  size_t from = 0;
  if (!PopToMark(&from)) {
    return false;
  }
  if (from == 0) {
    CutStack(0);
    return NeedOnStack(1);
  }
  const Value target = AsParent(stack_[from - 1]);
  stack_[from - 1] = target;  // a mark there is taken as the value added to
  ForgetMarksFrom(from - 1);
  PlaceInto(target, shape, from);
  return true;
}

bool Walker::Append() {
  if (!NeedOnStack(2)) {
    return false;
  }
  const Value item = Pop();
  const Value list = AsParent(Pop());
  Place(list, item, Role::kItem, NodeOf(list).count++);
  Push(list);
  return true;
}

bool Walker::SetItem() {
  if (!NeedOnStack(3)) {
    return false;
  }
  const Value item = Pop();
  const Value key = Pop();
  const Value dict = AsParent(Pop());
  Place(dict, key, Role::kKey, 0);
  Place(dict, item, Role::kValue, key);
  ++NodeOf(dict).count;
  Push(dict);
  return true;
}

bool Walker::PopTop() {
  if (!stack_.empty() && stack_.back() == kMarkNode) {
    size_t from = 0;
    return PopToMark(&from);
  }
  if (!NeedOnStack(1)) {
    return false;
  }
  Pop();
  return true;
}

bool Walker::Dup() {
  if (!NeedOnStack(1)) {
    return false;
  }
  const Value top = Kept(Pop());
  Push(top);
  Push(top);
  return true;
}

bool Walker::StackGlobal() {
  if (!NeedOnStack(2)) {
    return false;
  }
  const Value name = Pop();
  const Value module = Pop();
  // The names are the strings' own texts; other values leave them empty.
  const Value global =
      MakeGlobal(StringTextOf(data_, size_, module), StringTextOf(data_, size_, name));
  Place(global, module, Role::kGlobalPart, 0);
  Place(global, name, Role::kGlobalPart, 1);
  Push(global);
  return true;
}

// REDUCE and NEWOBJ.
bool Walker::Call() {
  if (!NeedOnStack(2)) {
    return false;
  }
  const Value arguments = Pop();
  const Value callable = Pop();
  Push(MakeObject(callable, arguments));
  return true;
}

bool Walker::CallWithKeywords() {
  if (!NeedOnStack(3)) {
    return false;
  }
  const Value keywords = Pop();
  const Value arguments = Pop();
  const Value callable = Pop();
  const Value object = MakeObject(callable, arguments);
  Place(object, keywords, Role::kKeywords, 0);
  if (IsNode(keywords) && NodeOf(keywords).kind == NodeKind::kDict) {
    NodeOf(keywords).flags |= kKeywordDict;
  }
  Push(object);
  return true;
}

bool Walker::Instance(const Argument& argument) {
  const Value global = MakeGlobal(Text(argument.start, argument.size),
                                  Text(argument.secondStart, argument.secondSize));
  size_t from = 0;
  if (!PopToMark(&from)) {
    return false;
  }
  Push(MakeObject(global, MakeTuple(from)));
  return true;
}

bool Walker::Object() {
  size_t from = 0;
  if (!PopToMark(&from)) {
    return false;
  }
  // pickletools takes an OBJ without its class; the object then has none.
  const Value callable = from < stack_.size() ? stack_[from] : kNoValue;
  const Value arguments = MakeTuple(callable == kNoValue ? from : from + 1);
  CutStack(from);
  Push(MakeObject(callable, arguments));
  return true;
}

// A dictionary as state, or a pair of them (state and slots), names the object's attributes.
bool Walker::Build() {
  if (!NeedOnStack(2)) {
    return false;
  }
  const Value state = Pop();
  const Value object = AsParent(Pop());
  Place(object, state, Role::kState, 0);
  auto markStateDict = [&](Value value) {
    if (IsNode(value) && NodeOf(value).kind == NodeKind::kDict &&
        NodeOf(value).dict.stateOf == kNoValue) {
      NodeOf(value).flags |= kStateDict;
      NodeOf(value).dict.stateOf = object;
    }
  };
  markStateDict(state);
  if (IsNode(state)) {
    const Node& node = NodeOf(state);
    if (node.kind == NodeKind::kTuple && node.tuple.itemsMade == 2 &&
        (node.flags & kAllItems) != 0) {
      const size_t first = static_cast<size_t>(node.tuple.firstItemUse);
      const Value stateDict = graph_.uses[first].child;
      const Value slots = graph_.uses[first + 1].child;
      markStateDict(stateDict);
      markStateDict(slots);
    }
  }
  Push(object);
  return true;
}

bool Walker::PersistentCall() {
  if (!NeedOnStack(1)) {
    return false;
  }
  const Value id = Pop();
  const Value object = NewNode(NodeKind::kOther);
  Place(object, id, Role::kPersistent, 0);
  Push(object);
  return true;
}

bool Walker::KeepTop() {
  if (!NeedOnStack(1)) {
    return false;
  }
  Push(Kept(Pop()));
  return true;
}

bool Walker::Frame(const Argument& argument) {
  if (opcodeOffset_ < frameEnd_) {
    return Fail(walk_fault::kFrameInFrame);
  }
  if (argument.number > int64_t{size_} - argument.end) {
    return Fail(walk_fault::kFramePastData);
  }
  frameEnd_ = argument.end + static_cast<int32_t>(argument.number);
  walk_.frames.push_back(PickleFrame{argument.start, argument.end, frameEnd_});
  return true;
}

bool Walker::Stop() {
  if (!NeedOnStack(1)) {
    return false;
  }
  graph_.root = Pop();
  if (!stack_.empty()) {
    return Fail(walk_fault::ValuesLeft(stack_.size()));
  }
  return true;
}

// One dispatch on what the opcode does to the stack; its argument is read already.
inline bool Walker::Step(const OpcodeInfo& info, const Argument& argument) {
  switch (info.effect) {
    case StackEffect::kPushRecord:
      graph_.stringStarts.push_back(argument.start);
      PushLiteral();
      return true;
    case StackEffect::kPushString:
      ++walk_.otherStrings;
      PushLiteral();
      return true;
    case StackEffect::kPushValue:
      PushLiteral();
      return true;
    case StackEffect::kPushEmpty:
      Push(NewNode(info.shape == Shape::kList   ? NodeKind::kList
                   : info.shape == Shape::kDict ? NodeKind::kDict
                                                : NodeKind::kSet));
      return true;
    case StackEffect::kPushTuple:
      if (!NeedOnStack(info.items)) {
        return false;
      }
      Push(MakeTuple(stack_.size() - info.items));
      return true;
    case StackEffect::kCollectToMark:
      return CollectToMark(info.shape);
    case StackEffect::kAddToMarked:
      return AddToMarked(info.shape);
    case StackEffect::kAppend:
      return Append();
    case StackEffect::kSetItem:
      return SetItem();
    case StackEffect::kMark:
      markPositions_.push_back(stack_.size());
      Push(kMarkNode);
      ++openMarks_;
      return true;
    case StackEffect::kPop:
      return PopTop();
    case StackEffect::kPopMark: {
      size_t from = 0;
      if (!PopToMark(&from)) {
        return false;
      }
      CutStack(from);
      return true;
    }
    case StackEffect::kDup:
      return Dup();
    case StackEffect::kMemoGet:
      return Fetch(argument.number);
    case StackEffect::kMemoPut:
      return Store(argument.number);
    case StackEffect::kMemoize:
      return Store(memoEntries_);
    case StackEffect::kGlobal:
      Push(MakeGlobal(Text(argument.start, argument.size),
                      Text(argument.secondStart, argument.secondSize)));
      return true;
    case StackEffect::kStackGlobal:
      return StackGlobal();
    case StackEffect::kCall:
      return Call();
    case StackEffect::kCallWithKeywords:
      return CallWithKeywords();
    case StackEffect::kInstance:
      return Instance(argument);
    case StackEffect::kObject:
      return Object();
    case StackEffect::kBuild:
      return Build();
    case StackEffect::kPersistentCall:
      return PersistentCall();
    case StackEffect::kKeepTop:
      return KeepTop();
    case StackEffect::kProto:
      walk_.protocol = std::max(walk_.protocol, static_cast<int>(argument.number));
      return true;
    case StackEffect::kFrame:
      return Frame(argument);
    case StackEffect::kStop:
      return Stop();
    case StackEffect::kNotAnOpcode:
      break;
  }
  walk_.failureOffset = opcodeOffset_;
  walk_.failureReason = walk_fault::NotAnOpcode(data_[opcodeOffset_]);
  return false;
}

// One loop with every opcode's step inlined ("flatten"): most opcodes take a few
// instructions, and the calls would cost more than they do.
JOT_FLATTEN PickleWalk Walker::Walk(WalkBytes& bytes) {
  int32_t position = 0;
  int32_t seen = -1;
  for (;;) {
    const HeldBytes held(bytes, seen);
    const WalkBytes::View& view = held.view;
    if (view.abandoned) {
      walk_.failureOffset = position;
      walk_.failureReason = walk_fault::kAbandoned;
      return std::move(walk_);
    }
    data_ = view.data;
    size_ = view.size;
    const OpcodeLoop::Outcome outcome =
        OpcodeLoop::Run(*this, data_, size_, view.complete, position, opcodeOffset_, walk_);
    seen = BytesToWaitFor(position, view.size);
    if (outcome == OpcodeLoop::Outcome::kFailed) {
      return std::move(walk_);
    }
    if (outcome == OpcodeLoop::Outcome::kStopped) {
      break;
    }
  }
  // Bytes after the STOP opcode are never read by Python's unpickler: they are no part of the
  // pickle, and the reading ends here.
  walk_.ok = true;
  walk_.graph = std::move(graph_);
  return std::move(walk_);
}

}  // namespace

namespace walk_fault {

std::string StackTooShallow(size_t count, size_t depth) {
  char reason[96];
  std::snprintf(reason, sizeof reason, "it takes %zu %s from a stack of %zu", count,
                count == 1 ? "value" : "values", depth);
  return reason;
}

std::string ValuesLeft(size_t depth) {
  char reason[96];
  std::snprintf(reason, sizeof reason, "%zu more %s left on the stack", depth,
                depth == 1 ? "value is" : "values are");
  return reason;
}

std::string MemoEntry(const char* format, int64_t index) {
  char reason[96];
  std::snprintf(reason, sizeof reason, format, static_cast<long long>(index));
  return reason;
}

std::string NotAnOpcode(uint8_t byte) {
  char reason[64];
  std::snprintf(reason, sizeof reason, "the byte %02X is not an opcode", byte);
  return reason;
}

}  // namespace walk_fault

PickleWalk WalkPickle(WalkBytes& bytes) {
  return Walker(bytes.SizeHint()).Walk(bytes);
}

PickleWalk WalkPickle(const uint8_t* data, int32_t size) {
  CompleteBytes bytes(data, size);
  return WalkPickle(bytes);
}

}  // namespace jot
