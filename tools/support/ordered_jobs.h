// SPDX-License-Identifier: BSD-2-Clause
// Items worked on by several helper threads (quiet_thread.h) and delivered
// on the command's thread in the order they were added, whichever finished
// first: the digests of `quarn sha256 -j`, one output of a batch after
// another. An item is a Work, run on a helper, that returns its Delivery,
// run on the command's thread in its turn; what the work found travels in
// the delivery's captures, so each item's result lives only between the two.
//
// Memory is bounded: at most `window` items are between add() and their
// delivery, and add() waits (delivering in turn) while that many are.
// Items of one lane (a rotational disk) never run at the same time, and run
// in the order they were added; items of lane 0 run alongside anything.
//
// A failure thrown by a work is rethrown on the command's thread in the
// item's turn, from add() or finish(), after the deliveries before it.
//
// The helpers hold every signal back, so a signal's handler runs on the
// command's thread. stop() may be called there, from a handler too: no item
// starts after it, the items running finish, nothing more is delivered.
#ifndef QUARN_TOOLS_ORDERED_JOBS_H
#define QUARN_TOOLS_ORDERED_JOBS_H

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

class OrderedJobs {
 public:
  using Delivery = std::function<void()>;
  using Work = std::function<Delivery()>;
  using Lane = unsigned long;
  static constexpr Lane kAnyLane = 0;

  // Up to `threads` helpers, started as items come; with 1, or when no
  // thread can be started, each item runs on the command's thread as it is
  // added. `window` is at least 1.
  OrderedJobs(unsigned threads, size_t window);
  // Stops, and waits for the helpers to return.
  ~OrderedJobs();
  OrderedJobs(const OrderedJobs&) = delete;
  OrderedJobs& operator=(const OrderedJobs&) = delete;

  // Queues `work`; delivers every item before it that is done; waits while
  // the window is full. False once stopped (the work is dropped).
  bool add(Work work, Lane lane = kAnyLane);
  // Runs `work` and its delivery on the command's thread, once every item
  // before it is delivered: for work that must not leave it (standard
  // input). False once stopped.
  bool addHere(const Work& work);
  // Delivers every item added. False once stopped.
  bool finish();

  // Async-signal-safe.
  void stop() { stopped_.store(true, std::memory_order_relaxed); }
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

 private:
  enum class State { Waiting, Running, Done };
  struct Item {
    Item(Work w, Lane l) : work(std::move(w)), lane(l) {}
    Work work;
    Lane lane;
    State state = State::Waiting;
    Delivery delivery;
    std::exception_ptr failure;
  };

  static void* run(void* self);
  void work();
  Item* nextToStart();
  bool laneBusy(Lane lane) const;
  void startHelperIfAllBusy();
  void deliverDone(std::unique_lock<std::mutex>& lock);
  template <class Ready>
  void waitFor(std::condition_variable& change,
               std::unique_lock<std::mutex>& lock, Ready ready);

  const unsigned threads_;
  const size_t window_;
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  // Helpers wait for an item they may start, the command's thread for an
  // item to be done: each is woken only for its own.
  std::condition_variable startable_, done_;
  std::deque<Item> items_;  // in order; the front is delivered next
  std::vector<Lane> busyLanes_;
  unsigned idle_ = 0;    // helpers waiting for an item
  bool inline_ = false;  // no helper could be started
  std::vector<pthread_t> helpers_;
};

#endif  // QUARN_TOOLS_ORDERED_JOBS_H
