// The loop that both walks (the full one and the one for the offsets alone) run over a
// pickle's opcodes, with their own steps.
#pragma once

#include <cstdint>

#include "compiler.h"
#include "pickle_opcodes.h"
#include "pickle_walk.h"

namespace jot {

// A walker befriends it and gives `Fail(reason)` (records the fault at the opcode in hand,
// gives false) and `Step(info, argument)` (the opcode's effect, false on a fault).
struct OpcodeLoop {
  enum class Outcome : uint8_t { kNext, kFailed, kStopped, kNeedMore };

  // One opcode, the byte a constant: its argument's form and its effect fold away, so that
  // each opcode's step is straight code behind one jump on the byte. Before the data's last
  // bytes are there (`complete` false), an opcode that may need bytes beyond `size` (its
  // argument, or the frame it begins) is left untaken: more bytes may make it whole, and only
  // the whole data decides that it is not.
  template <uint8_t code, typename Walker>
  [[gnu::always_inline]] static Outcome TakeOpcode(Walker& walker, const uint8_t* data,
                                                   int32_t size, bool complete, int32_t& position) {
    constexpr OpcodeInfo info = kOpcodes[code];
    Argument argument;
    if (const char* fault = ReadArgument(data, size, position + 1, info, true, argument)) {
      if (!complete) {
        return Outcome::kNeedMore;
      }
      walker.Fail(fault);
      return Outcome::kFailed;
    }
    if constexpr (info.effect == StackEffect::kFrame) {
      if (!complete && argument.number > int64_t{size} - argument.end) {
        return Outcome::kNeedMore;
      }
    }
    position = argument.end;
    if (!walker.Step(info, argument)) {
      return Outcome::kFailed;
    }
    return info.effect == StackEffect::kStop ? Outcome::kStopped : Outcome::kNext;
  }

  // Takes the opcodes from `position` on until STOP (kStopped, `position` just past it, its end
  // in `result`), a fault (kFailed, recorded in `result`) or, before the data is complete, an
  // opcode that may reach past the bytes there (kNeedMore, `position` at that opcode: nothing of
  // it is taken yet). Notes each opcode's offset in `opcodeOffset`. The data and the position
  // stay in locals: a store into a walker's model could alias a member, never a local.
  template <typename Walker>
  [[gnu::always_inline]] static Outcome Run(Walker& walker, const uint8_t* const data,
                                            const int32_t size, const bool complete,
                                            int32_t& position, int32_t& opcodeOffset,
                                            PickleWalk& result) {
    int32_t at = position;
    for (;;) {
      if (at >= size) {
        if (!complete) {
          position = at;
          return Outcome::kNeedMore;
        }
        result.failureOffset = size;
        result.failureReason = walk_fault::kNoStop;
        return Outcome::kFailed;
      }
      opcodeOffset = at;
      const int32_t opcodeStart = at;
      const Outcome outcome = DispatchOnOpcode(data[at], [&]<uint8_t code>() {
        return TakeOpcode<code>(walker, data, size, complete, at);
      });
      if (outcome == Outcome::kNext) {
        continue;
      }
      if (outcome == Outcome::kStopped) {
        result.end = at;
      }
      position = outcome == Outcome::kNeedMore ? opcodeStart : at;
      return outcome;
    }
  }
};

}  // namespace jot
