// SPDX-License-Identifier: BSD-2-Clause
#include "support/ordered_jobs.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "support/quiet_thread.h"

namespace {

// How often a wait looks at the stop flag, which a signal handler sets
// without waking anyone: the latest an interrupted run notices it.
constexpr std::chrono::milliseconds kStopPoll{50};

// Runs an item's work, keeping what it throws for its turn.
void runItem(OrderedJobs::Work& work, OrderedJobs::Delivery& delivery,
             std::exception_ptr& failure) {
  try {
    delivery = work();
  } catch (...) {
    failure = std::current_exception();
  }
  work = nullptr;  // its captures are done with
}

}  // namespace

OrderedJobs::OrderedJobs(unsigned threads, size_t window)
    : threads_(std::max(threads, 1u)), window_(std::max<size_t>(window, 1)) {}

OrderedJobs::~OrderedJobs() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop();
  }
  startable_.notify_all();
  for (pthread_t helper : helpers_) pthread_join(helper, nullptr);
}

template <class Ready>
void OrderedJobs::waitFor(std::condition_variable& change,
                          std::unique_lock<std::mutex>& lock, Ready ready) {
  while (!stopped() && !ready()) change.wait_for(lock, kStopPoll);
}

void* OrderedJobs::run(void* self) {
  static_cast<OrderedJobs*>(self)->work();
  return nullptr;
}

bool OrderedJobs::laneBusy(Lane lane) const {
  return lane != kAnyLane && std::find(busyLanes_.begin(), busyLanes_.end(),
                                       lane) != busyLanes_.end();
}

OrderedJobs::Item* OrderedJobs::nextToStart() {
  for (Item& item : items_)
    if (item.state == State::Waiting && !laneBusy(item.lane)) return &item;
  return nullptr;
}

void OrderedJobs::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Item* item = nullptr;
    ++idle_;
    waitFor(startable_, lock,
            [&] { return (item = nextToStart()) != nullptr; });
    --idle_;
    if (stopped()) return;
    item->state = State::Running;
    if (item->lane != kAnyLane) busyLanes_.push_back(item->lane);
    lock.unlock();
    runItem(item->work, item->delivery, item->failure);
    lock.lock();
    item->state = State::Done;
    if (item->lane != kAnyLane) {
      busyLanes_.erase(
          std::find(busyLanes_.begin(), busyLanes_.end(), item->lane));
      startable_.notify_one();  // the lane's next item may start now
    }
    done_.notify_one();
  }
}

void OrderedJobs::startHelperIfAllBusy() {
  if (idle_ > 0 || helpers_.size() >= threads_) return;
  pthread_t helper;
  if (startQuietThread(helper, run, this))
    helpers_.push_back(helper);
  else if (helpers_.empty())
    inline_ = true;
}

// Delivers the items at the front that are done, in order, with the lock
// let go while each delivery runs.
void OrderedJobs::deliverDone(std::unique_lock<std::mutex>& lock) {
  while (!stopped() && !items_.empty() && items_.front().state == State::Done) {
    Delivery delivery = std::move(items_.front().delivery);
    const std::exception_ptr failure = std::move(items_.front().failure);
    items_.pop_front();
    lock.unlock();
    if (failure) std::rethrow_exception(failure);
    if (delivery) delivery();
    lock.lock();
  }
}

bool OrderedJobs::add(Work work, Lane lane) {
  if (threads_ == 1 || inline_) {
    if (stopped()) return false;
    const Delivery delivery = work();
    if (delivery) delivery();
    return !stopped();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  deliverDone(lock);
  while (!stopped() && items_.size() >= window_) {
    waitFor(done_, lock, [&] { return items_.front().state == State::Done; });
    deliverDone(lock);
  }
  if (stopped()) return false;
  items_.emplace_back(std::move(work), lane);
  startHelperIfAllBusy();
  if (inline_) {  // no helper at all: run it here after all
    Item& item = items_.back();
    lock.unlock();
    runItem(item.work, item.delivery, item.failure);
    lock.lock();
    item.state = State::Done;
    deliverDone(lock);
    return !stopped();
  }
  lock.unlock();
  startable_.notify_one();
  return true;
}

bool OrderedJobs::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  deliverDone(lock);
  while (!stopped() && !items_.empty()) {
    waitFor(done_, lock, [&] { return items_.front().state == State::Done; });
    deliverDone(lock);
  }
  return !stopped();
}

bool OrderedJobs::addHere(const Work& work) {
  if (!finish()) return false;
  const Delivery delivery = work();
  if (delivery) delivery();
  return !stopped();
}
