// Values that a program keeps until it ends, never destroyed. A structure of millions of small
// allocations (the template of a whole game, a catalogue of millions of entries) takes a good
// while to free piece by piece on one thread, while the system takes back all of a process's
// memory at once when it ends: what a run hands over here at its very end is left to that.
// Each value stays reachable from a static pointer, so that leak checkers do not count it lost.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace jot {

// Takes the value over until the process ends. From one thread at a time. When there is no
// memory left even for that, the value stays with the caller, to be destroyed as usual.
template <typename T>
void KeepUntilExit(T&& value) {
  struct Kept {
    std::remove_cvref_t<T> value;
    Kept* next;
  };
  static Kept* kept = nullptr;
  if (Kept* held = new (std::nothrow) Kept{std::forward<T>(value), kept}) {
    kept = held;
  }
}

}  // namespace jot
