// SPDX-License-Identifier: BSD-2-Clause
// fork() in a process whose other threads seal, open and change the key: the
// child has only the forking thread, so any lock another thread held at the
// fork would be held for ever there. The child must get a whole key, the
// old or the new one, and must be able to set a key of its own, seal and
// open. Each child runs under a time limit that only a hang exceeds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "compressor.h"
#include "keys/library_key.h"
#include "platform/secret_pages.h"
#include "reference_container.h"
#include "test_support.h"

namespace {

using quarn_test::Bytes;
using quarn_test::isSealOf;

const Bytes kKeyA = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                     0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const Bytes kKeyB = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                     0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
const Bytes kChildKey = {0xc0, 0xff, 0xee, 0x00, 0x11, 0x22, 0x33, 0x44,
                         0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc};

constexpr auto kChildLimit = std::chrono::seconds(30);
constexpr unsigned kForks = 24;

// A child's exit status: 0, or the first of its checks that failed.
enum ChildFailure : int {
  kInheritedKeyTorn = 10,  // neither of the parent's keys
  kSealFailed,
  kSetKeyFailed,
  kOpenFailed,
  kWrongBytes,
  kChildHung,  // a child of the child
};

// How a child ended: its wait status, or where it hung.
struct ChildEnd {
  std::optional<int> status;
  std::string hungAt;
};

std::string describeChild(const ChildEnd& end) {
  const std::optional<int>& status = end.status;
  if (!status) return "hung (killed after the limit) " + end.hungAt;
  if (WIFSIGNALED(*status))
    return "killed by signal " + std::to_string(WTERMSIG(*status));
  switch (WEXITSTATUS(*status)) {
    case 0:
      return "done";
    case kInheritedKeyTorn:
      return "inherited a key that is neither of the parent's";
    case kSealFailed:
      return "could not seal";
    case kSetKeyFailed:
      return "could not set a key";
    case kOpenFailed:
      return "could not open";
    case kWrongBytes:
      return "got wrong bytes";
    case kChildHung:
      return "saw its own child hang";
    default:
      return "exited with " + std::to_string(WEXITSTATUS(*status));
  }
}

bool childDone(const ChildEnd& end) {
  return end.status && WIFEXITED(*end.status) && WEXITSTATUS(*end.status) == 0;
}

std::optional<Bytes> seal(const Bytes& payload) {
  Bytes container(quarn_sealed_size(payload.size()));
  uint64_t length = 0;
  if (quarn_seal(payload.data(), payload.size(), container.data(),
                 container.size(), &length) != QUARN_OK ||
      length != container.size())
    return std::nullopt;
  return container;
}

// What a forked child does: it seals under the key it was born with, which
// must be one of the parent's, then sets its own key, seals and opens.
int childChecks(const Bytes& payload) {
  if (aes_key != kKeyA && aes_key != kKeyB) return kInheritedKeyTorn;
  const std::optional<Bytes> inherited = seal(payload);
  if (!inherited) return kSealFailed;
  if (!isSealOf(*inherited, payload, aes_key)) return kInheritedKeyTorn;

  if (c_set_library_key(kChildKey.data(), kChildKey.size()) != QUARN_OK)
    return kSetKeyFailed;
  const std::optional<Bytes> own = seal(payload);
  if (!own) return kSealFailed;
  if (!isSealOf(*own, payload, kChildKey)) return kWrongBytes;
  Bytes opened(payload.size());
  uint64_t length = 0;
  if (quarn_open(own->data(), own->size(), opened.data(), opened.size(),
                 &length) != QUARN_OK)
    return kOpenFailed;
  return length == payload.size() && opened == payload ? 0 : kWrongBytes;
}

// Forks; the child runs `body` and exits with its result, the parent
// returns how the child ended.
template <class Body>
ChildEnd runInChild(Body body) {
  const pid_t child = fork();
  if (child < 0) return {std::nullopt, "(fork failed)"};
  if (child == 0) {
    alarm(2 * kChildLimit.count());  // never outlive the test
    _exit(body());
  }
  ChildEnd end;
  end.status = quarn_test::waitForChild(child, kChildLimit, &end.hungAt);
  return end;
}

// Threads that seal under the library key while another flips it between
// kKeyA and kKeyB, so that a fork meets readers holding the key's lock,
// a writer installing a key, and writers and readers waiting for it.
class BusyKeyStore {
 public:
  BusyKeyStore() {
    set_library_key(kKeyA);
    for (unsigned t = 0; t < 4; ++t)
      threads_.emplace_back([this, t] { sealUntilStopped(t); });
    threads_.emplace_back([this] {
      for (unsigned i = 0; !stop_; ++i) set_library_key(i % 2 ? kKeyA : kKeyB);
    });
  }
  ~BusyKeyStore() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }
  BusyKeyStore(const BusyKeyStore&) = delete;
  BusyKeyStore& operator=(const BusyKeyStore&) = delete;

  unsigned failures() const { return failures_; }

 private:
  void sealUntilStopped(unsigned seed) {
    const Bytes payload = quarn_test::randomBytes(64 * 1024, seed);
    while (!stop_) {
      const std::optional<Bytes> container = seal(payload);
      if (!container || (!isSealOf(*container, payload, kKeyA) &&
                         !isSealOf(*container, payload, kKeyB)))
        ++failures_;
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<unsigned> failures_{0};
  std::vector<std::thread> threads_;
};

class ForkAmidThreads : public ::testing::Test {
 protected:
  void TearDown() override { set_library_key(kKeyA); }
};

TEST_F(ForkAmidThreads, EveryChildSetsTheKeySealsAndOpens) {
  const Bytes payload = quarn_test::randomBytes(1000, 5);
  std::vector<std::string> children;
  unsigned failures = 0;
  {
    const BusyKeyStore busy;
    for (unsigned i = 0; i < kForks; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const ChildEnd status =
          runInChild([&payload] { return childChecks(payload); });
      if (!childDone(status)) ++failures;
      children.push_back(describeChild(status));
    }
    EXPECT_EQ(busy.failures(), 0u) << "the parent's own seals went wrong";
  }
  std::string report;
  for (size_t i = 0; i < children.size(); ++i)
    report += "child " + std::to_string(i) + ": " + children[i] + "\n";
  EXPECT_EQ(failures, 0u) << report;
}

// Threads that make and free key objects and streams, copy the library key
// into key objects, and take and give back bare slots, so that a fork meets the
// pool of their slabs in use: a child that found its lock held by a thread it
// does not have, or a list halfway through a change, would hang or break making
// keys of its own.
class BusyKeyObjects {
 public:
  BusyKeyObjects() {
    set_library_key(kKeyA);
    for (unsigned t = 0; t < 3; ++t)
      threads_.emplace_back([this] { makeAndFreeUntilStopped(); });
    // Slots alone, most often the pool's lock held at the fork.
    for (unsigned t = 0; t < 3; ++t)
      threads_.emplace_back([this] { takeAndGiveSlotsUntilStopped(); });
  }
  ~BusyKeyObjects() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }
  BusyKeyObjects(const BusyKeyObjects&) = delete;
  BusyKeyObjects& operator=(const BusyKeyObjects&) = delete;

  unsigned failures() const { return failures_; }

 private:
  void makeAndFreeUntilStopped() {
    std::vector<quarn_key*> keys;
    for (unsigned i = 0; !stop_; ++i) {
      quarn_key* key = nullptr;
      const int made = i % 3 ? quarn_key_new(kKeyB.data(), 16, &key)
                             : quarn_key_from_library(&key);
      if (made != QUARN_OK) {
        ++failures_;
        continue;
      }
      quarn_opener* opener = nullptr;
      if (quarn_opener_new(key, &opener) != QUARN_OK) ++failures_;
      quarn_opener_free(opener);
      keys.push_back(key);
      // Freed in another order than made, so slabs empty and fill.
      if (keys.size() == 64) {
        for (size_t k = 0; k < keys.size(); k += 2) quarn_key_free(keys[k]);
        for (size_t k = 1; k < keys.size(); k += 2) quarn_key_free(keys[k]);
        keys.clear();
      }
    }
    for (quarn_key* key : keys) quarn_key_free(key);
  }

  void takeAndGiveSlotsUntilStopped() {
    void* slots[16] = {};
    while (!stop_) {
      for (void*& slot : slots)
        if (!(slot = quarn::detail::allocateSecret(48))) ++failures_;
      for (void* slot : slots) quarn::detail::releaseSecret(slot);
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<unsigned> failures_{0};
  std::vector<std::thread> threads_;
};

// What a child of BusyKeyObjects does: makes keys and streams of its own
// (more than a slab holds), seals under one and frees them all.
int childMakesKeys(const Bytes& payload) {
  std::vector<quarn_key*> keys(3000);
  for (quarn_key*& key : keys)
    if (quarn_key_new(kChildKey.data(), 16, &key) != QUARN_OK)
      return kSetKeyFailed;
  quarn_sealer* sealer = nullptr;
  if (quarn_sealer_new(keys[1234], payload.size(), &sealer) != QUARN_OK)
    return kSealFailed;
  quarn_sealer_free(sealer);
  Bytes container(quarn_sealed_size(payload.size()));
  uint64_t length = 0;
  const int sealed =
      quarn_seal_with(keys[1234], payload.data(), payload.size(),
                      container.data(), container.size(), &length);
  for (quarn_key* key : keys) quarn_key_free(key);
  if (sealed != QUARN_OK) return kSealFailed;
  return isSealOf(container, payload, kChildKey) ? 0 : kWrongBytes;
}

TEST_F(ForkAmidThreads, EveryChildMakesKeyObjectsOfItsOwn) {
  const Bytes payload = quarn_test::randomBytes(500, 7);
  std::string report;
  unsigned failures = 0;
  {
    const BusyKeyObjects busy;
    for (unsigned i = 0; i < kForks; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const ChildEnd status =
          runInChild([&payload] { return childMakesKeys(payload); });
      if (!childDone(status)) {
        ++failures;
        report +=
            "child " + std::to_string(i) + ": " + describeChild(status) + "\n";
      }
    }
    EXPECT_EQ(busy.failures(), 0u) << "the parent's own keys went wrong";
  }
  EXPECT_EQ(failures, 0u) << report;
}

// The forking thread itself may be inside a seal, as when a signal handler
// forks: fork must not wait for that thread's own hold, and the child
// carries the hold on and releases it. The whole scene runs in a child
// process of its own, so that a fork that waits for ever is caught too.
TEST_F(ForkAmidThreads, ThreadHoldingTheKeyMayFork) {
  set_library_key(kKeyA);
  const Bytes payload = quarn_test::randomBytes(300, 6);
  const ChildEnd status = runInChild([&payload] {
    std::optional<quarn::detail::LibraryKeyHold> hold;
    hold.emplace();
    if (!hold->acquire()) return int{kSealFailed};
    const ChildEnd grandchild = runInChild([&payload, &hold] {
      hold.reset();  // the interrupted seal ends
      return childChecks(payload);
    });
    hold.reset();
    if (!grandchild.status) return int{kChildHung};
    if (!childDone(grandchild)) return WEXITSTATUS(*grandchild.status);
    // The forking process's own lock still works too.
    return childChecks(payload);
  });
  EXPECT_TRUE(childDone(status)) << describeChild(status);
}

}  // namespace
