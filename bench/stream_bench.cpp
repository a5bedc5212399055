// SPDX-License-Identifier: BSD-2-Clause
// Key objects and streams. quarn_seal_with and quarn_open_with ("key") at
// 1 KiB, beside the seal rows' ECB floor: no lock to take and the key
// expanded once; quarn_seal_many_with and quarn_open_many_with ("key-many")
// on 10,000 payloads of 1 KiB in one call, each into a buffer of its own. The
// streaming C API in 1 MiB pieces at 64 MiB ("stream": each piece's output
// written on into one container buffer, as the whole- buffer call writes it;
// "stream-fixed": into one reused buffer of the piece's bound, as a caller
// writing a file does), beside one quarn_seal or quarn_open on the whole
// ("quarn" in seal_bench.cpp); a stream is made and freed in every iteration.
// And seals and opens under many key objects on 1, 2, 4 and 8 threads, each
// thread cycling through keys of its own, beside seals under the library key
// ("quarn"), whose shared lock every call takes; report.py shows each thread
// count as its own column.
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "bench_common.h"
#include "compressor.h"

namespace quarn::bench {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr size_t kPiece = MiB;
constexpr int kKeysPerThread = 64;

uint64_t containerLength(uint64_t payload) {
  return quarn_sealed_size(payload);
}

struct KeyFree {
  void operator()(quarn_key* k) const { quarn_key_free(k); }
};
using KeyPtr = std::unique_ptr<quarn_key, KeyFree>;

KeyPtr makeKey(uint64_t seed) {
  const Bytes bytes = randomBytes(16, seed);
  quarn_key* k = nullptr;
  quarn_key_new(bytes.data(), bytes.size(), &k);
  return KeyPtr(k);
}

// The library key as the seal rows set it, as a key object.
KeyPtr libraryKey() {
  quarn_key* k = nullptr;
  quarn_key_from_library(&k);
  return KeyPtr(k);
}

void benchSealWith(benchmark::State& state, size_t n) {
  const KeyPtr key = libraryKey();
  const Bytes payload = randomBytes(n, 1);
  Bytes container(containerLength(n), 0);
  for (auto _ : state) {
    uint64_t outlen = 0;
    if (quarn_seal_with(key.get(), payload.data(), n, container.data(),
                        container.size(), &outlen) != QUARN_OK) {
      state.SkipWithError("quarn_seal_with failed");
      break;
    }
    benchmark::DoNotOptimize(outlen);
    benchmark::ClobberMemory();
  }
  countBytes(state, n);
}

void benchOpenWith(benchmark::State& state, size_t n) {
  const KeyPtr key = libraryKey();
  Bytes payload = randomBytes(n, 1);
  Bytes container(containerLength(n), 0);
  uint64_t clen = 0;
  quarn_seal_with(key.get(), payload.data(), n, container.data(),
                  container.size(), &clen);
  for (auto _ : state) {
    uint64_t outlen = 0;
    if (quarn_open_with(key.get(), container.data(), clen, payload.data(),
                        payload.size(), &outlen) != QUARN_OK) {
      state.SkipWithError("quarn_open_with failed");
      break;
    }
    benchmark::DoNotOptimize(outlen);
    benchmark::ClobberMemory();
  }
  countBytes(state, n);
}

// A batch of kBatchItems payloads of n bytes under one key object in one
// call ("key-many"), against the "key" rows' one call per payload.
constexpr size_t kBatchItems = 10000;

struct Batch {
  std::vector<Bytes> ins, outs;
  std::vector<const Byte*> inPointers;
  std::vector<Byte*> outPointers;
  std::vector<uint64_t> lens, capacities, outLens;
  std::vector<int> statuses;

  Batch(std::vector<Bytes> inputs, uint64_t outBytes)
      : ins(std::move(inputs)),
        outs(ins.size(), Bytes(outBytes)),
        capacities(ins.size(), outBytes),
        outLens(ins.size()),
        statuses(ins.size()) {
    for (size_t i = 0; i < ins.size(); ++i) {
      inPointers.push_back(ins[i].data());
      lens.push_back(ins[i].size());
      outPointers.push_back(outs[i].data());
    }
  }
  int run(decltype(&quarn_seal_many_with) many, const quarn_key* key) {
    return many(key, ins.size(), inPointers.data(), lens.data(),
                outPointers.data(), capacities.data(), outLens.data(),
                statuses.data());
  }
  // The same items, one call each.
  int runOneByOne(decltype(&quarn_seal_with) one, const quarn_key* key) {
    int failed = QUARN_OK;
    for (size_t i = 0; i < ins.size(); ++i)
      if (const int status = one(key, inPointers[i], lens[i], outPointers[i],
                                 capacities[i], &outLens[i]))
        failed = status;
    return failed;
  }
};

void benchSealMany(benchmark::State& state, size_t n, bool oneByOne) {
  const KeyPtr key = libraryKey();
  Batch batch(std::vector<Bytes>(kBatchItems, randomBytes(n, 1)),
              containerLength(n));
  for (auto _ : state) {
    if ((oneByOne ? batch.runOneByOne(quarn_seal_with, key.get())
                  : batch.run(quarn_seal_many_with, key.get())) != QUARN_OK) {
      state.SkipWithError("quarn_seal_many_with failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  countBytes(state, n * kBatchItems);
}

void benchOpenMany(benchmark::State& state, size_t n, bool oneByOne) {
  const KeyPtr key = libraryKey();
  Batch sealed(std::vector<Bytes>(kBatchItems, randomBytes(n, 1)),
               containerLength(n));
  sealed.run(quarn_seal_many_with, key.get());
  Batch batch(sealed.outs, n);
  for (auto _ : state) {
    if ((oneByOne ? batch.runOneByOne(quarn_open_with, key.get())
                  : batch.run(quarn_open_many_with, key.get())) != QUARN_OK) {
      state.SkipWithError("quarn_open_many_with failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  countBytes(state, n * kBatchItems);
}

// Where each piece's output goes: on through one buffer of the whole
// result, or into the same buffer of the piece's bound every time.
enum class Output { kWhole, kFixed };

void benchSealStream(benchmark::State& state, size_t n, Output output) {
  const KeyPtr key = libraryKey();
  const Bytes payload = randomBytes(n, 1);
  Bytes out(output == Output::kWhole ? containerLength(n)
                                     : QUARN_SEALER_UPDATE_MAX(kPiece));
  for (auto _ : state) {
    quarn_sealer* sealer = nullptr;
    int status = quarn_sealer_new(key.get(), n, &sealer);
    uint64_t at = 0, written = 0;
    for (size_t p = 0; status == QUARN_OK && p < n; p += kPiece) {
      Byte* to = out.data() + (output == Output::kWhole ? at : 0);
      status = quarn_sealer_update(sealer, payload.data() + p,
                                   std::min(kPiece, n - p), to,
                                   out.size() - (to - out.data()), &written);
      at += written;
    }
    if (status == QUARN_OK) {
      Byte* to = out.data() + (output == Output::kWhole ? at : 0);
      status = quarn_sealer_finish(sealer, to, out.size() - (to - out.data()),
                                   &written);
    }
    quarn_sealer_free(sealer);
    if (status != QUARN_OK) {
      state.SkipWithError("the sealer failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  countBytes(state, n);
}

void benchOpenStream(benchmark::State& state, size_t n, Output output) {
  const KeyPtr key = libraryKey();
  const Bytes payload = randomBytes(n, 1);
  Bytes container(containerLength(n), 0);
  uint64_t clen = 0;
  quarn_seal_with(key.get(), payload.data(), n, container.data(),
                  container.size(), &clen);
  Bytes out(output == Output::kWhole ? n : QUARN_OPENER_UPDATE_MAX(kPiece));
  for (auto _ : state) {
    quarn_opener* opener = nullptr;
    int status = quarn_opener_new(key.get(), &opener);
    uint64_t at = 0, written = 0;
    for (size_t p = 0; status == QUARN_OK && p < clen; p += kPiece) {
      Byte* to = out.data() + (output == Output::kWhole ? at : 0);
      status = quarn_opener_update(opener, container.data() + p,
                                   std::min<uint64_t>(kPiece, clen - p), to,
                                   out.size() - (to - out.data()), &written);
      at += written;
    }
    if (status == QUARN_OK) status = quarn_opener_finish(opener);
    quarn_opener_free(opener);
    if (status != QUARN_OK) {
      state.SkipWithError("the opener failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  countBytes(state, n);
}

// Each thread seals (or opens) under kKeysPerThread key objects of its own
// in turn, or seals under the library key.
enum class ThreadCall { kSealWithKeys, kOpenWithKeys, kSealLibraryKey };

void benchThreads(benchmark::State& state, size_t n, ThreadCall call) {
  std::vector<KeyPtr> keys;
  for (int i = 0; i < kKeysPerThread; ++i)
    keys.push_back(makeKey(1000 * (state.thread_index() + 1) + i));
  Bytes payload = randomBytes(n, state.thread_index() + 1);
  std::vector<Bytes> containers(kKeysPerThread, Bytes(containerLength(n)));
  uint64_t len = 0;
  for (int i = 0; i < kKeysPerThread; ++i)
    quarn_seal_with(keys[i].get(), payload.data(), n, containers[i].data(),
                    containers[i].size(), &len);
  Bytes out(containerLength(n));
  size_t k = 0;
  for (auto _ : state) {
    k = (k + 1) % kKeysPerThread;
    int status = QUARN_OK;
    switch (call) {
      case ThreadCall::kSealWithKeys:
        status = quarn_seal_with(keys[k].get(), payload.data(), n, out.data(),
                                 out.size(), &len);
        break;
      case ThreadCall::kOpenWithKeys:
        status =
            quarn_open_with(keys[k].get(), containers[k].data(),
                            containers[k].size(), out.data(), out.size(), &len);
        break;
      case ThreadCall::kSealLibraryKey:
        status = quarn_seal(payload.data(), n, out.data(), out.size(), &len);
        break;
    }
    if (status != QUARN_OK) {
      state.SkipWithError("a call failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  countBytes(state, n);
}

}  // namespace

void registerStreamBenchmarks() {
  const Size kilo = {"1KiB", KiB};
  benchmark::RegisterBenchmark(benchName("seal", kilo, "key").c_str(),
                               benchSealWith, kilo.bytes);
  benchmark::RegisterBenchmark(benchName("open", kilo, "key").c_str(),
                               benchOpenWith, kilo.bytes);
  for (const bool oneByOne : {false, true}) {
    const char* implementation = oneByOne ? "key-loop" : "key-many";
    benchmark::RegisterBenchmark(
        benchName("seal", kilo, implementation).c_str(), benchSealMany,
        kilo.bytes, oneByOne);
    benchmark::RegisterBenchmark(
        benchName("open", kilo, implementation).c_str(), benchOpenMany,
        kilo.bytes, oneByOne);
  }
  const Size big = {"64MiB", 64 * MiB};
  benchmark::RegisterBenchmark(benchName("seal", big, "stream").c_str(),
                               benchSealStream, big.bytes, Output::kWhole);
  benchmark::RegisterBenchmark(benchName("seal", big, "stream-fixed").c_str(),
                               benchSealStream, big.bytes, Output::kFixed);
  benchmark::RegisterBenchmark(benchName("open", big, "stream").c_str(),
                               benchOpenStream, big.bytes, Output::kWhole);
  benchmark::RegisterBenchmark(benchName("open", big, "stream-fixed").c_str(),
                               benchOpenStream, big.bytes, Output::kFixed);
  const struct {
    const char* useCase;
    const char* implementation;
    ThreadCall call;
  } threaded[] = {
      {"threads-seal", "key", ThreadCall::kSealWithKeys},
      {"threads-seal", "quarn", ThreadCall::kSealLibraryKey},
      {"threads-open", "key", ThreadCall::kOpenWithKeys},
  };
  for (const Size& size : {kilo, Size{"64KiB", 64 * KiB}})
    for (const auto& t : threaded)
      benchmark::RegisterBenchmark(
          benchName(t.useCase, size, t.implementation).c_str(), benchThreads,
          size.bytes, t.call)
          ->Threads(1)
          ->Threads(2)
          ->Threads(4)
          ->Threads(8)
          ->UseRealTime();
}

}  // namespace quarn::bench
