// A value destroyed on a thread of its own while the caller goes on. A model of millions of
// nodes gives its pages back to the system piece by piece, which takes a good while: freed
// aside, that time overlaps the work after it, and the memory is back before that work needs
// much of its own.
#pragma once

#include <thread>
#include <type_traits>
#include <utility>

namespace jot {

class FreedAside {
 public:
  template <typename T>
  explicit FreedAside(T&& value)
      : thread_([held = std::forward<T>(value)]() mutable {
          [[maybe_unused]] const std::remove_cvref_t<T> gone = std::move(held);
        }) {}

  // Waits for the value to be gone.
  ~FreedAside() = default;

 private:
  std::jthread thread_;
};

}  // namespace jot
