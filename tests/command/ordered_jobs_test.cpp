// SPDX-License-Identifier: BSD-2-Clause
// The ordered job pool: deliveries in the order items were added whatever
// finishes first, never more than the window between add and delivery, a
// lane's items one at a time and in order while other items pass them, a
// failure rethrown in its item's turn, one thread meaning the caller's, and
// a stop from a signal handler that starts nothing more. Items are held at
// gates, never timed. (The suite is named for the ThreadSanitizer run.)
#include "support/ordered_jobs.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gate.h"

namespace {

using quarn_test::Gate;

// Counts up and remembers the highest count: how many were at once.
class Overlap {
 public:
  void enter() {
    const int now = ++inside_;
    int seen = most_.load();
    while (now > seen && !most_.compare_exchange_weak(seen, now)) {
    }
  }
  void leave() { --inside_; }
  int most() const { return most_.load(); }

 private:
  std::atomic<int> inside_{0};
  std::atomic<int> most_{0};
};

TEST(OrderedJobsThreadTest, DeliversInOrderWhateverFinishesFirst) {
  constexpr int kItems = 6;
  OrderedJobs jobs(4, 16);
  Gate firstMayEnd;
  std::atomic<int> othersDone{0};
  Gate othersAllDone;
  std::vector<int> delivered;
  for (int i = 0; i < kItems; ++i)
    jobs.add([&, i]() -> OrderedJobs::Delivery {
      if (i == 0)
        firstMayEnd.wait();
      else if (++othersDone == kItems - 1)
        othersAllDone.open();
      return [&delivered, i] { delivered.push_back(i); };
    });
  othersAllDone.wait();  // items 1.. finished while item 0 is held
  // Adding delivers what is done at the front: nothing while item 0 is held.
  jobs.add([&]() -> OrderedJobs::Delivery {
    return [&delivered] { delivered.push_back(6); };
  });
  EXPECT_TRUE(delivered.empty());
  firstMayEnd.open();
  ASSERT_TRUE(jobs.finish());
  EXPECT_EQ(delivered, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(OrderedJobsThreadTest, NeverMoreThanTheWindowBetweenAddAndDelivery) {
  constexpr size_t kWindow = 5;
  OrderedJobs jobs(8, kWindow);
  Overlap live;
  std::vector<int> delivered;
  for (int i = 0; i < 500; ++i)
    jobs.add([&, i]() -> OrderedJobs::Delivery {
      live.enter();
      return [&, i] {
        delivered.push_back(i);
        live.leave();
      };
    });
  ASSERT_TRUE(jobs.finish());
  EXPECT_LE(live.most(), static_cast<int>(kWindow));
  ASSERT_EQ(delivered.size(), 500u);
  EXPECT_TRUE(std::is_sorted(delivered.begin(), delivered.end()));
}

TEST(OrderedJobsThreadTest, ALanesItemsRunOneAtATimeInOrderAndOthersPassThem) {
  OrderedJobs jobs(6, 64);
  Overlap inLane;
  std::mutex orderMutex;
  std::vector<int> laneOrder;
  Gate laneMayGo;
  std::atomic<int> freeDone{0};
  Gate freeAllDone;
  constexpr int kFree = 4;
  for (int i = 0; i < 20; ++i) {
    const bool laned = i % 5 != 4;  // 16 in lane 7, 4 in no lane
    jobs.add(
        [&, i, laned]() -> OrderedJobs::Delivery {
          if (!laned) {
            if (++freeDone == kFree) freeAllDone.open();
            return nullptr;
          }
          inLane.enter();
          laneMayGo.wait();
          {
            const std::lock_guard<std::mutex> lock(orderMutex);
            laneOrder.push_back(i);
          }
          for (int spin = 0; spin < 100; ++spin) std::this_thread::yield();
          inLane.leave();
          return nullptr;
        },
        laned ? 7 : OrderedJobs::kAnyLane);
  }
  freeAllDone.wait();  // every free item ran while the lane was held
  laneMayGo.open();
  ASSERT_TRUE(jobs.finish());
  EXPECT_EQ(inLane.most(), 1);
  EXPECT_EQ(laneOrder.size(), 16u);
  EXPECT_TRUE(std::is_sorted(laneOrder.begin(), laneOrder.end()));
}

TEST(OrderedJobsThreadTest, AFailureArrivesInItsTurn) {
  for (unsigned threads : {1u, 4u}) {
    OrderedJobs jobs(threads, 8);
    std::vector<int> delivered;
    const auto item = [&](int i) {
      return [&delivered, i]() -> OrderedJobs::Delivery {
        if (i == 2) throw std::runtime_error("item 2 failed");
        return [&delivered, i] { delivered.push_back(i); };
      };
    };
    std::string failure;
    try {
      for (int i = 0; i < 5; ++i) jobs.add(item(i));
      jobs.finish();
    } catch (const std::runtime_error& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure, "item 2 failed") << threads << " threads";
    EXPECT_EQ(delivered, (std::vector<int>{0, 1})) << threads << " threads";
  }
}

TEST(OrderedJobsThreadTest, OneThreadIsTheCallersAndAddHereWaitsItsTurn) {
  const std::thread::id caller = std::this_thread::get_id();
  {
    OrderedJobs jobs(1, 4);
    bool onCaller = false;
    jobs.add([&]() -> OrderedJobs::Delivery {
      onCaller = std::this_thread::get_id() == caller;
      return nullptr;
    });
    EXPECT_TRUE(onCaller);
  }
  OrderedJobs jobs(4, 4);
  std::vector<int> delivered;
  Gate firstMayEnd;
  jobs.add([&]() -> OrderedJobs::Delivery {
    firstMayEnd.wait();
    return [&] { delivered.push_back(0); };
  });
  std::thread opener([&] { firstMayEnd.open(); });
  bool hereOnCaller = false;
  jobs.addHere([&]() -> OrderedJobs::Delivery {
    hereOnCaller = std::this_thread::get_id() == caller;
    return [&] { delivered.push_back(1); };
  });
  opener.join();
  EXPECT_TRUE(hereOnCaller);
  EXPECT_EQ(delivered, (std::vector<int>{0, 1}));
}

OrderedJobs* signalledJobs = nullptr;

void stopSignalledJobs(int) { signalledJobs->stop(); }

TEST(OrderedJobsThreadTest, AStopFromASignalHandlerStartsNothingMore) {
  // What the held item uses outlives the pool, whose end waits for it:
  // finish() below does not.
  Gate heldMayEnd;
  Gate held;
  std::atomic<int> started{0};
  OrderedJobs jobs(2, 8);
  signalledJobs = &jobs;
  struct sigaction action {
  }, previous{};
  action.sa_handler = stopSignalledJobs;
  sigaction(SIGUSR1, &action, &previous);
  jobs.add([&]() -> OrderedJobs::Delivery {
    ++started;
    held.open();
    heldMayEnd.wait();
    return nullptr;
  });
  held.wait();
  // The process's signal: the helpers hold it back, so it runs here.
  kill(getpid(), SIGUSR1);
  EXPECT_TRUE(jobs.stopped());
  for (int i = 0; i < 4; ++i)
    EXPECT_FALSE(jobs.add([&]() -> OrderedJobs::Delivery {
      ++started;
      return nullptr;
    }));
  EXPECT_FALSE(jobs.finish());  // does not wait for the held item
  heldMayEnd.open();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(started.load(), 1);
}

}  // namespace
