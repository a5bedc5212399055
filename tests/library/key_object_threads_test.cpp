// SPDX-License-Identifier: BSD-2-Clause
// Many key objects on many threads at once: each thread seals and opens
// through quarn_seal_with / quarn_open_with and through streams cut at
// random, with key objects of its own and with key objects every thread
// shares, while another thread keeps changing the library key. Key objects
// take no lock and change nothing, so every container must be exactly the
// seal of its payload under its key object's key (a torn or borrowed key
// fits no key) and every open must give its payload back. Under
// ThreadSanitizer (scripts/sanitizers.sh) the same run shows that the calls
// share no mutable state.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "compressor.h"
#include "dispatch/active_kernels.h"
#include "reference_container.h"
#include "stream_driver.h"
#include "test_support.h"
#include "thread_failures.h"

namespace {

using quarn_test::Bytes;
using quarn_test::Failures;

constexpr unsigned kThreads = 12;
constexpr unsigned kSharedKeys = 8;
constexpr unsigned kOwnKeys = 4;
constexpr unsigned kRounds = 60;

struct KeyFree {
  void operator()(quarn_key* k) const { quarn_key_free(k); }
};

struct OwnedKey {
  Bytes bytes;
  std::unique_ptr<quarn_key, KeyFree> object;
};

OwnedKey makeKey(std::mt19937& rng) {
  OwnedKey k{quarn_test::randomBytes(16, rng), nullptr};
  quarn_key* object = nullptr;
  EXPECT_EQ(quarn_key_new(k.bytes.data(), k.bytes.size(), &object), QUARN_OK);
  k.object.reset(object);
  return k;
}

void worker(unsigned id, const std::vector<OwnedKey>& shared,
            Failures& failures, std::atomic<unsigned>& calls) {
  std::mt19937 rng(900 + id);
  std::vector<OwnedKey> own;
  for (unsigned i = 0; i < kOwnKeys; ++i) own.push_back(makeKey(rng));
  // Checking deciphers on the library's kernels, to keep pace with the calls.
  const auto& kernels = quarn::detail::activeAesKernels();
  for (unsigned round = 0; round < kRounds; ++round) {
    const OwnedKey& key =
        round % 2 ? own[rng() % kOwnKeys] : shared[rng() % kSharedKeys];
    const size_t n = rng() % 4 ? rng() % 400 : rng() % 20000;
    const Bytes payload = quarn_test::randomBytes(n, rng);
    const std::string where = "thread " + std::to_string(id) + " round " +
                              std::to_string(round) + " payload " +
                              std::to_string(n);

    const quarn_test::StreamResult whole =
        quarn_test::sealWhole(key.object.get(), payload);
    if (whole.status != QUARN_OK ||
        !quarn_test::isSealOf(whole.output, payload, key.bytes, kernels)) {
      failures.add(where + ": quarn_seal_with gave no seal under its key");
      continue;
    }
    const auto pieces = quarn_test::splitsOf(n, rng);
    const auto& split = pieces[rng() % pieces.size()];
    if (!(quarn_test::sealInPieces(key.object.get(), payload, split) == whole))
      failures.add(where + ": the sealer differs from the one seal");
    const quarn_test::StreamResult opened =
        quarn_test::openWhole(key.object.get(), whole.output);
    if (opened.status != QUARN_OK || opened.output != payload)
      failures.add(where + ": quarn_open_with did not give the payload");
    const auto openSplits = quarn_test::splitsOf(whole.output.size(), rng);
    const quarn_test::StreamResult streamed = quarn_test::openInPieces(
        key.object.get(), whole.output, openSplits[rng() % openSplits.size()]);
    if (!(streamed == opened))
      failures.add(where + ": the opener differs from the one open");
    calls += 4;
  }
}

TEST(KeyObjectThreads, ManyKeysOnManyThreadsShareNothing) {
  std::mt19937 rng(77);
  std::vector<OwnedKey> shared;
  for (unsigned i = 0; i < kSharedKeys; ++i) shared.push_back(makeKey(rng));
  const Bytes libraryKeys[2] = {quarn_test::randomBytes(16, rng),
                                quarn_test::randomBytes(16, rng)};
  Failures failures;
  std::atomic<unsigned> calls{0};
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    for (unsigned i = 0; !stop; ++i) {
      set_library_key(libraryKeys[i % 2]);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  std::vector<std::thread> workers;
  for (unsigned id = 0; id < kThreads; ++id)
    workers.emplace_back(worker, id, std::cref(shared), std::ref(failures),
                         std::ref(calls));
  for (auto& w : workers) w.join();
  stop = true;
  changer.join();
  EXPECT_EQ(failures.count(), 0u) << failures.first();
  EXPECT_EQ(calls.load(), 4 * kThreads * kRounds);
}

}  // namespace
