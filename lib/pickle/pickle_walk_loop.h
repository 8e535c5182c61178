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
  enum class Outcome : uint8_t { kNext, kFailed, kStopped };

  // One opcode, the byte a constant: its argument's form and its effect fold away, so that
  // each opcode's step is straight code behind one jump on the byte.
  template <uint8_t code, typename Walker>
  [[gnu::always_inline]] static Outcome TakeOpcode(Walker& walker, const uint8_t* data,
                                                   int32_t size, int32_t& position) {
    constexpr OpcodeInfo info = kOpcodes[code];
    Argument argument;
    if (const char* fault = ReadArgument(data, size, position + 1, info, true, argument)) {
      walker.Fail(fault);
      return Outcome::kFailed;
    }
    position = argument.end;
    if (!walker.Step(info, argument)) {
      return Outcome::kFailed;
    }
    return info.effect == StackEffect::kStop ? Outcome::kStopped : Outcome::kNext;
  }

  // Takes the opcodes from offset 0 until STOP (true, `position` just past it) or a fault
  // (false, recorded in `result`), noting each opcode's offset in `opcodeOffset`. The data
  // and the position stay in locals: a store into a walker's model could alias a member,
  // never a local.
  template <typename Walker>
  [[gnu::always_inline]] static bool Run(Walker& walker, const uint8_t* const data,
                                         const int32_t size, int32_t& opcodeOffset,
                                         PickleWalk& result) {
    int32_t position = 0;
    for (;;) {
      if (position >= size) {
        result.failureOffset = size;
        result.failureReason = walk_fault::kNoStop;
        return false;
      }
      opcodeOffset = position;
      const Outcome outcome = DispatchOnOpcode(data[position], [&]<uint8_t code>() {
        return TakeOpcode<code>(walker, data, size, position);
      });
      if (outcome == Outcome::kFailed) {
        return false;
      }
      if (outcome == Outcome::kStopped) {
        result.end = position;
        return true;
      }
    }
  }
};

}  // namespace jot
