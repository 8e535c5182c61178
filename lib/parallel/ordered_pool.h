// Runs independent items of work on several threads and merges their results in a fixed order,
// so that what the merge produces does not depend on the number of threads or on timing.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace jot {

struct PoolLimits {
  int threads = 1;  // threads doing the work; 1 does everything on the calling thread
  // How far ahead of the merge an item may be started: finished results wait for the merge of
  // the ones before them, and at most `ahead` items (in work or waiting) stand beyond the last
  // one merged. At least `threads`; more keeps threads busy while a long item holds the merge up.
  int ahead = 1;
};

// Calls work(i) for i = 0 .. count-1, at most one item per thread at a time, and hands every
// result to merge(i, result) on the calling thread in the order of i. When work raises for an item,
// no item after it is started any more; every item before it is still done and merged, then the
// failure is raised again on the calling thread, as if the items had run one after another. The
// same holds for a failure raised by merge. Results of items after a failure are destroyed without
// being merged. Returns after every thread has ended.
//
// `order` is the order in which several threads start the items: a permutation of 0 .. count-1,
// or empty for 0, 1, 2, ... Items of very different lengths are best started longest first, so
// that the threads do not end one after another while a long item started last still runs. With
// an order, `limits.ahead` is every item (the results wait for the merge of those before them: use
// it where a waiting result is small), so that the next item of the order can always be started.
// One thread does the items in their own order.
template <typename Result>
void RunInOrder(int count, PoolLimits limits, const std::function<Result(int)>& work,
                const std::function<void(int, Result&)>& merge,
                const std::vector<int>& order = {}) {
  if (limits.threads <= 1 || count <= 1) {
    for (int item = 0; item < count; ++item) {
      Result result = work(item);
      merge(item, result);
    }
    return;
  }
  using Outcome = std::variant<std::monostate, Result, std::exception_ptr>;
  struct Shared {
    std::mutex mutex;
    std::condition_variable startable;  // an item may be started, or the run ends
    std::condition_variable finished;   // a result has come in
    int next = 0;                       // where the next item to start stands in the order
    int end = 0;                        // no item from here on is started
    bool stopping = false;              // nothing more is started
    int merged = 0;                     // items merged (or given up) so far
    std::vector<Outcome> outcomes;
  } shared;
  shared.end = count;
  shared.outcomes.resize(static_cast<size_t>(count));
  const int ahead = order.empty() ? std::max(limits.ahead, limits.threads) : count;
  auto itemAt = [&order](int at) { return order.empty() ? at : order[static_cast<size_t>(at)]; };

  auto worker = [&shared, &work, &itemAt, ahead, count] {
    std::unique_lock<std::mutex> lock(shared.mutex);
    for (;;) {
      shared.startable.wait(lock, [&] {
        // Items after a failure are passed over for good.
        while (shared.next < count && itemAt(shared.next) >= shared.end) {
          ++shared.next;
        }
        return shared.stopping || shared.next >= count ||
               itemAt(shared.next) < shared.merged + ahead;
      });
      if (shared.stopping || shared.next >= count) {
        return;
      }
      const int item = itemAt(shared.next++);
      lock.unlock();
      Outcome outcome;
      try {
        outcome.template emplace<Result>(work(item));
      } catch (...) {
        outcome.template emplace<std::exception_ptr>(std::current_exception());
      }
      lock.lock();
      if (std::holds_alternative<std::exception_ptr>(outcome)) {
        shared.end = std::min(shared.end, item + 1);
        shared.startable.notify_all();
      }
      shared.outcomes[static_cast<size_t>(item)] = std::move(outcome);
      shared.finished.notify_one();
    }
  };

  std::vector<std::thread> threads;
  // Whatever ends the merge, no thread starts anything more and all of them are waited for.
  auto stopAndJoin = [&] {
    {
      std::lock_guard<std::mutex> guard(shared.mutex);
      shared.stopping = true;
    }
    shared.startable.notify_all();
    for (std::thread& thread : threads) {
      thread.join();
    }
    threads.clear();
  };
  struct JoinAtExit {
    std::function<void()> action;
    ~JoinAtExit() { action(); }
  } joinAtExit{stopAndJoin};

  const int threadCount = std::min(limits.threads, count);
  for (int i = 0; i < threadCount; ++i) {
    threads.emplace_back(worker);
  }
  for (int item = 0; item < count; ++item) {
    Outcome outcome;
    {
      std::unique_lock<std::mutex> lock(shared.mutex);
      Outcome& slot = shared.outcomes[static_cast<size_t>(item)];
      shared.finished.wait(lock, [&] { return !std::holds_alternative<std::monostate>(slot); });
      outcome = std::move(slot);
      slot = std::monostate();
      shared.merged = item + 1;
    }
    // One more item may be started: one waiting thread is enough (a thread that comes back from
    // its item meanwhile may take it first, and then the woken one waits again). Waking them all
    // after every merge had each of them take the lock only to wait once more.
    shared.startable.notify_one();
    if (std::holds_alternative<std::exception_ptr>(outcome)) {
      stopAndJoin();
      std::rethrow_exception(std::get<std::exception_ptr>(outcome));
    }
    merge(item, std::get<Result>(outcome));
  }
}

}  // namespace jot
