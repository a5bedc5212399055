// SPDX-License-Identifier: BSD-2-Clause
// Soak: many threads seal and open random payloads of mixed sizes through
// every door while another thread keeps changing the library key. Every
// container must be a whole, correct seal under one of the two keys (a torn
// key would fit neither); whenever the key stayed put for a whole call, that
// call must have used exactly that key; every open gives the payload
// byte-exact or, only under the other key, -9.
//
// QUARN_SOAK_SECONDS lengthens the run (default 3 seconds); a slow or busy
// machine runs on until the run has raced, for two minutes at most.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "compressor.h"
#include "dispatch/active_kernels.h"
#include "kernels/aes/aes_kernels.h"
#include "reference_container.h"
#include "test_support.h"
#include "thread_failures.h"

namespace {

using quarn_test::Bytes;
using quarn_test::Failures;
using Clock = std::chrono::steady_clock;

const Bytes kKeys[2] = {{0xc4, 0x11, 0x7e, 0x90, 0x3a, 0x5d, 0xf2, 0x08, 0x61,
                         0xbb, 0x27, 0xe9, 0x4c, 0x05, 0x98, 0xd6},
                        {0x3b, 0xee, 0x81, 0x6f, 0xc5, 0xa2, 0x0d, 0xf7, 0x9e,
                         0x44, 0xd8, 0x16, 0xb3, 0xfa, 0x67, 0x29}};
constexpr unsigned kWorkers = 16;
constexpr size_t kLargest = 100 * 1024;

std::chrono::milliseconds soakDuration() {
  const char* s = std::getenv("QUARN_SOAK_SECONDS");
  const long seconds = s ? std::strtol(s, nullptr, 10) : 0;
  return std::chrono::milliseconds(1000 * (seconds > 0 ? seconds : 3));
}

// Changes the key now and then. `changes` is bumped before and after each
// change: an even value read both before and after a call means the key was
// kKeys[(changes / 2) % 2] throughout that call.
class KeyChanger {
 public:
  KeyChanger() {
    EXPECT_EQ(set_library_key(kKeys[0]), QUARN_OK);
    thread_ = std::thread([this] { run(); });
  }
  ~KeyChanger() {
    stop_ = true;
    thread_.join();
  }
  uint64_t changes() const { return changes_.load(); }
  // The key in place throughout a call, or -1 when it may have changed.
  static int steadyKey(uint64_t before, uint64_t after) {
    return before == after && before % 2 == 0 ? int(before / 2 % 2) : -1;
  }

 private:
  void run() {
    for (uint64_t n = 1; !stop_; ++n) {
      ++changes_;
      set_library_key(kKeys[n % 2]);
      ++changes_;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> changes_{0};
  std::thread thread_;
};

// The index of the key under which the container is exactly the seal of
// the payload, or -1 if neither is (-2 if both are). The check deciphers on
// the kernels the library chose, so that it keeps pace with the calls it
// checks; the kernel tests hold those kernels to the portable ones.
int sealingKey(const Bytes& container, const Bytes& payload) {
  const quarn::detail::AesKernels& kernels = quarn::detail::activeAesKernels();
  int found = -1;
  for (int k = 0; k < 2; ++k)
    if (quarn_test::isSealOf(container, payload, kKeys[k], kernels))
      found = found == -1 ? k : -2;
  return found;
}

size_t mixedSize(std::mt19937& rng) {
  const unsigned bucket = rng() % 10;
  if (bucket < 6) return rng() % 300;
  if (bucket < 9) return rng() % 8192;
  return rng() % (kLargest + 1);
}

struct Tally {
  std::atomic<unsigned> sealedUnder[2] = {0, 0};
  std::atomic<unsigned> steadyOpens{0};
  std::atomic<unsigned> calls{0};
};

enum Door { kCDoor, kVectorDoor, kInPlaceDoor, kDoors };

// The in-place doors seal into, and open from, the very buffer that holds
// their input.
Bytes seal(Door door, const Bytes& payload, int& status) {
  Bytes in = payload;
  if (door == kVectorDoor) {
    Bytes out;
    status = compress_image(in.data(), in.size(), out);
    return out;
  }
  const size_t length = quarn_test::containerLength(payload.size());
  Bytes separate(door == kInPlaceDoor ? 0 : length);
  if (door == kInPlaceDoor) in.resize(length);
  Bytes& out = door == kInPlaceDoor ? in : separate;
  uint64_t outlen = 0;
  status = c_compress_image(in.data(), payload.size(), out.data(), outlen);
  if (status == QUARN_OK && outlen != length) status = -100;
  return out;
}

Bytes open(Door door, const Bytes& container, int& status) {
  if (door == kVectorDoor) {
    Bytes pixels;
    status = decompress_image(container, pixels);
    return pixels;
  }
  Bytes buf = container;
  Bytes separate(container.size() - quarn_test::kPayloadAt);
  Byte* out = door == kInPlaceDoor ? buf.data() : separate.data();
  uint64_t outlen = 0;
  status = c_decompress_image(buf.data(), buf.size(), out, outlen);
  return status == QUARN_OK ? Bytes(out, out + outlen) : Bytes();
}

void soakWorker(unsigned id, const std::atomic<bool>& stop,
                const KeyChanger& keys, Tally& tally, Failures& failures) {
  std::mt19937 rng(1234 + id);
  for (unsigned i = 0; !stop; ++i) {
    const Bytes payload = quarn_test::randomBytes(mixedSize(rng), rng);
    const auto door = static_cast<Door>(i % kDoors);
    const std::string where = "worker " + std::to_string(id) + " call " +
                              std::to_string(i) + " door " +
                              std::to_string(door) + " size " +
                              std::to_string(payload.size());

    int status = 0;
    const uint64_t beforeSeal = keys.changes();
    const Bytes container = seal(door, payload, status);
    const int steadyAtSeal = KeyChanger::steadyKey(beforeSeal, keys.changes());
    if (status != QUARN_OK) {
      failures.add(where + ": seal status " + std::to_string(status));
      continue;
    }
    const int sealer = sealingKey(container, payload);
    if (sealer < 0 || (steadyAtSeal >= 0 && sealer != steadyAtSeal)) {
      failures.add(where + ": sealed under key " + std::to_string(sealer) +
                   ", steady key " + std::to_string(steadyAtSeal));
      continue;
    }
    ++tally.sealedUnder[sealer];

    const uint64_t beforeOpen = keys.changes();
    const Bytes opened = open(door, container, status);
    const int steadyAtOpen = KeyChanger::steadyKey(beforeOpen, keys.changes());
    const bool exact = status == QUARN_OK && opened == payload;
    if (status != QUARN_OK && status != QUARN_REJECTED)
      failures.add(where + ": open status " + std::to_string(status));
    else if (status == QUARN_OK && !exact)
      failures.add(where + ": opened to other bytes");
    else if (steadyAtOpen >= 0 && exact != (steadyAtOpen == sealer))
      failures.add(where + ": open status " + std::to_string(status) +
                   " with key " + std::to_string(steadyAtOpen) +
                   " steady, sealed under " + std::to_string(sealer));
    if (steadyAtOpen >= 0) ++tally.steadyOpens;
    ++tally.calls;
  }
}

// The run has really raced: keys changed under running calls, both keys
// sealed containers, and some opens ran with the key held steady.
constexpr uint64_t kLeastChanges = 10;
bool raced(const Tally& tally, uint64_t changes) {
  return changes > kLeastChanges && tally.sealedUnder[0] > 0 &&
         tally.sealedUnder[1] > 0 && tally.steadyOpens > 0;
}

TEST(SealSoak, ManyThreadsWhileTheKeyChanges) {
  Tally tally;
  Failures failures;
  uint64_t changes = 0;
  {
    KeyChanger keys;
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (unsigned id = 0; id < kWorkers; ++id)
      workers.emplace_back(soakWorker, id, std::cref(stop), std::cref(keys),
                           std::ref(tally), std::ref(failures));
    const Clock::time_point least = Clock::now() + soakDuration();
    const Clock::time_point most = least + std::chrono::minutes(2);
    for (Clock::time_point now = Clock::now();
         now < least || (now < most && !raced(tally, keys.changes() / 2));
         now = Clock::now())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    for (auto& w : workers) w.join();
    changes = keys.changes() / 2;
  }
  EXPECT_EQ(failures.count(), 0u) << failures.first();
  EXPECT_GT(changes, kLeastChanges);
  EXPECT_GT(tally.sealedUnder[0].load(), 0u);
  EXPECT_GT(tally.sealedUnder[1].load(), 0u);
  EXPECT_GT(tally.steadyOpens.load(), 0u);
  RecordProperty("calls", static_cast<int>(tally.calls.load()));
  RecordProperty("key_changes", static_cast<int>(changes));
}

}  // namespace
