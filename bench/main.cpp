// The benchmark driver: checks once that quarn and OpenSSL produce the same
// bytes for every case, then runs the cases in registration order so that
// each case's implementations run back to back.
#include "aes_kernels.h"
#include "bench_common.h"

int main(int argc, char** argv) {
  using namespace quarn::bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!aesOutputsAgree()) return 1;
#if QUARN_BENCH_SHA256
  if (!sha256OutputsAgree()) return 1;
#endif
  benchmark::AddCustomContext("aes_kernels",
                              quarn::detail::activeAesKernels().name);
  registerAesBenchmarks();
#if QUARN_BENCH_SHA256
  registerSha256Benchmarks();
#endif
  registerSealBenchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
