#include "ordered_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "failure.h"

namespace jot {
namespace {

// A result that counts the live ones, so a test sees that every result is destroyed.
std::atomic<int> liveResults{0};

struct Result {
  explicit Result(int item) : text("<" + std::to_string(item * item) + ">") { ++liveResults; }
  Result(Result&& other) noexcept : text(std::move(other.text)) { ++liveResults; }
  Result& operator=(Result&&) = default;
  ~Result() { --liveResults; }
  std::string text;
};

// Varying durations, so items finish out of order whenever there are several threads.
void Pause(int item) {
  std::this_thread::sleep_for(std::chrono::milliseconds((item * 7) % 5));
}

// What one run did: the merge's output, the items started, and the limits seen.
struct Observed {
  std::string merged;
  std::set<int> started;
  std::vector<int> startSequence;
  int mostAtOnce = 0;
  int mostAheadOfMerge = 0;
};

Observed RunPool(int count, PoolLimits limits, const std::set<int>& failing = {},
                 int failingMerge = -1, const std::vector<int>& order = {}) {
  Observed observed;
  std::mutex mutex;
  int working = 0;
  int mergedCount = 0;
  auto work = [&](int item) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      observed.started.insert(item);
      observed.startSequence.push_back(item);
      observed.mostAtOnce = std::max(observed.mostAtOnce, ++working);
      observed.mostAheadOfMerge = std::max(observed.mostAheadOfMerge, item + 1 - mergedCount);
    }
    Pause(item);
    {
      std::lock_guard<std::mutex> lock(mutex);
      --working;
    }
    if (failing.count(item) != 0) {
      throw StreamReadError("item " + std::to_string(item));
    }
    return Result(item);
  };
  auto merge = [&](int item, Result& result) {
    if (item == failingMerge) {
      throw StreamWriteError("merge " + std::to_string(item));
    }
    observed.merged += result.text;
    std::lock_guard<std::mutex> lock(mutex);
    mergedCount = item + 1;
  };
  try {
    RunInOrder<Result>(count, limits, work, merge, order);
  } catch (const Failure& failure) {
    observed.merged += "|" + failure.Message();
  }
  EXPECT_EQ(liveResults.load(), 0);
  return observed;
}

std::string Expected(int count, const std::string& end = "") {
  std::string text;
  for (int item = 0; item < count; ++item) {
    text += "<" + std::to_string(item * item) + ">";
  }
  return text + end;
}

const PoolLimits kLimits[] = {{1, 1}, {2, 2}, {2, 6}, {8, 8}, {8, 32}};

TEST(OrderedPoolTest, MergesInItemOrderWhateverTheThreads) {
  for (PoolLimits limits : kLimits) {
    Observed observed = RunPool(40, limits);
    EXPECT_EQ(observed.merged, Expected(40)) << limits.threads << " threads";
    EXPECT_EQ(observed.started.size(), 40u);
    EXPECT_LE(observed.mostAtOnce, limits.threads);
    // The item being merged counts as merged once its result is handed over.
    EXPECT_LE(observed.mostAheadOfMerge, limits.ahead + 1);
  }
  EXPECT_GT(RunPool(40, {8, 8}).mostAtOnce, 1);
  EXPECT_EQ(RunPool(0, {8, 8}).merged, "");
  EXPECT_EQ(RunPool(1, {8, 8}).merged, Expected(1));
}

TEST(OrderedPoolTest, AFailureStopsAtItsItemAfterMergingAllBefore) {
  for (PoolLimits limits : kLimits) {
    Observed observed = RunPool(40, limits, {13});
    EXPECT_EQ(observed.merged, Expected(13, "|item 13")) << limits.threads << " threads";
    // Nothing is started beyond what was already allowed ahead when the failure came in.
    EXPECT_LE(*observed.started.rbegin(), 13 + limits.ahead) << limits.threads << " threads";
  }
}

TEST(OrderedPoolTest, TheFirstFailureInItemOrderIsTheOneRaised) {
  for (PoolLimits limits : kLimits) {
    // Item 10 fails at once, item 4 only after its pause: 4 is still the one reported.
    EXPECT_EQ(RunPool(40, limits, {4, 10}).merged, Expected(4, "|item 4"))
        << limits.threads << " threads";
    EXPECT_EQ(RunPool(40, limits, {0}).merged, "|item 0") << limits.threads << " threads";
    EXPECT_EQ(RunPool(40, limits, {39}).merged, Expected(39, "|item 39"))
        << limits.threads << " threads";
  }
}

TEST(OrderedPoolTest, AFailingMergeEndsTheRunAndEveryThread) {
  for (PoolLimits limits : kLimits) {
    EXPECT_EQ(RunPool(40, limits, {}, 21).merged, Expected(21, "|merge 21"))
        << limits.threads << " threads";
  }
}

TEST(OrderedPoolTest, ItemsStartedInAnOrderOfTheirOwnAreMergedInTheirs) {
  std::vector<int> reversed;
  std::vector<int> interleaved;
  for (int i = 0; i < 40; ++i) {
    reversed.push_back(39 - i);
  }
  for (int i = 0; i < 20; ++i) {
    interleaved.push_back(39 - i);
    interleaved.push_back(i);
  }
  for (const std::vector<int>& order : {reversed, interleaved}) {
    for (int threads : {2, 8}) {
      const PoolLimits limits{threads, threads};
      const Observed observed = RunPool(40, limits, {}, -1, order);
      EXPECT_EQ(observed.merged, Expected(40)) << threads << " threads";
      EXPECT_LE(observed.mostAtOnce, threads);
      // The items are taken in the order, however far from the merge; a thread notes its item
      // only after taking it, so the k-th noted is among the first k + threads of the order.
      ASSERT_EQ(observed.startSequence.size(), 40u);
      for (size_t k = 0; k < observed.startSequence.size(); ++k) {
        const auto at = static_cast<size_t>(
            std::find(order.begin(), order.end(), observed.startSequence[k]) - order.begin());
        EXPECT_LT(at, k + static_cast<size_t>(threads)) << threads << " threads, start " << k;
      }
      // Failures end the run as they do in the items' own order: every item before the failing
      // one is done and merged, even those the order starts after it.
      EXPECT_EQ(RunPool(40, limits, {13}, -1, order).merged, Expected(13, "|item 13"))
          << threads << " threads";
      EXPECT_EQ(RunPool(40, limits, {4, 10}, -1, order).merged, Expected(4, "|item 4"))
          << threads << " threads";
      EXPECT_EQ(RunPool(40, limits, {}, 21, order).merged, Expected(21, "|merge 21"))
          << threads << " threads";
    }
  }
}

TEST(OrderedPoolTest, AnExceptionOfAnyKindTravelsToTheCallingThread) {
  auto work = [](int item) -> int {
    if (item == 3) {
      throw std::bad_alloc();
    }
    return item;
  };
  std::vector<int> merged;
  auto merge = [&](int, int& value) { merged.push_back(value); };
  EXPECT_THROW(RunInOrder<int>(10, {4, 4}, work, merge), std::bad_alloc);
  EXPECT_EQ(merged, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace jot
