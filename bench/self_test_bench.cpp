// SPDX-License-Identifier: BSD-2-Clause
// What the kernel self-test costs: each set the CPU offers checked once, all
// of them together, and the first choice of kernels with nothing switched
// off, self-tests included.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "dispatch/kernel_selection.h"
#include "dispatch/known_answers.h"

namespace {

using quarn::detail::AesKernels;
using quarn::detail::Sha256BlocksFn;

// The sets of a candidate table that this CPU runs, each with its name; the
// portable row (last) included, as the reference the others are timed against.
template <class Kernels>
std::vector<std::pair<std::string, Kernels>> runnableSets(
    const std::vector<quarn::detail::KernelCandidate<Kernels>>& candidates) {
  std::vector<std::pair<std::string, Kernels>> sets;
  for (const auto& candidate : candidates)
    if (Kernels kernels = candidate.kernels())
      sets.emplace_back(candidate.name, kernels);
  return sets;
}

void aesSet(benchmark::State& state, const AesKernels* set) {
  for (auto _ : state)
    benchmark::DoNotOptimize(quarn::detail::aesKernelsPassSelfTest(*set));
}

void sha256Kernel(benchmark::State& state, Sha256BlocksFn compress) {
  for (auto _ : state)
    benchmark::DoNotOptimize(
        quarn::detail::sha256KernelPassesSelfTest(compress));
}

// Every set but the portable ones, which selection takes without a test.
void everySet(benchmark::State& state) {
  auto aes = runnableSets(quarn::detail::aesCandidates());
  auto sha = runnableSets(quarn::detail::sha256Candidates());
  aes.pop_back();
  sha.pop_back();
  for (auto _ : state) {
    bool pass = true;
    for (const auto& set : aes)
      pass &= quarn::detail::aesKernelsPassSelfTest(*set.second);
    for (const auto& kernel : sha)
      pass &= quarn::detail::sha256KernelPassesSelfTest(kernel.second);
    benchmark::DoNotOptimize(pass);
  }
}

void firstChoice(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(quarn::detail::chooseAesKernelsFor({}));
    benchmark::DoNotOptimize(quarn::detail::chooseSha256KernelsFor({}));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const auto& set : runnableSets(quarn::detail::aesCandidates()))
    benchmark::RegisterBenchmark(("self_test/aes/" + set.first).c_str(), aesSet,
                                 set.second);
  for (const auto& kernel : runnableSets(quarn::detail::sha256Candidates()))
    benchmark::RegisterBenchmark(("self_test/sha256/" + kernel.first).c_str(),
                                 sha256Kernel, kernel.second);
  benchmark::RegisterBenchmark("self_test/every_tested_set", everySet);
  benchmark::RegisterBenchmark("self_test/first_choice", firstChoice);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
