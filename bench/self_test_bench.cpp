// What the kernel self-test costs: each set the CPU offers checked once, all
// of them together, and the first choice of kernels with nothing switched
// off, self-tests included.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "aes_kernels.h"
#include "kernel_selection.h"
#include "kernel_self_test.h"
#include "sha256_kernels.h"

namespace {

using quarn::detail::AesKernels;
using quarn::detail::Sha256BlocksFn;

std::vector<const AesKernels*> hardwareAesSets() {
  std::vector<const AesKernels*> sets;
  for (const AesKernels* set :
       {quarn::detail::vaesKernels(), quarn::detail::aesniKernels()})
    if (set) sets.push_back(set);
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

void everySet(benchmark::State& state) {
  const std::vector<const AesKernels*> aes = hardwareAesSets();
  const Sha256BlocksFn shani = quarn::detail::sha256ShaniBlocks();
  for (auto _ : state) {
    bool pass = true;
    for (const AesKernels* set : aes)
      pass &= quarn::detail::aesKernelsPassSelfTest(*set);
    if (shani) pass &= quarn::detail::sha256KernelPassesSelfTest(shani);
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
  for (const AesKernels* set : hardwareAesSets())
    benchmark::RegisterBenchmark(
        (std::string("self_test/aes/") + set->name).c_str(), aesSet, set);
  benchmark::RegisterBenchmark("self_test/aes/portable", aesSet,
                               &quarn::detail::portableAesKernels());
  if (const Sha256BlocksFn shani = quarn::detail::sha256ShaniBlocks())
    benchmark::RegisterBenchmark("self_test/sha256/sha-ni", sha256Kernel,
                                 shani);
  benchmark::RegisterBenchmark("self_test/every_hardware_set", everySet);
  benchmark::RegisterBenchmark("self_test/first_choice", firstChoice);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
