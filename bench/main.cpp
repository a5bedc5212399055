// The benchmark driver: checks once that quarn and OpenSSL produce the same
// bytes for every case, then runs the cases in registration order so that
// each case's implementations run back to back.
#include "aes_kernels.h"
#include "bench_common.h"
#include "sha256_kernels.h"

namespace {

const char* sha256KernelName() {
  using namespace quarn::detail;
  const Sha256BlocksFn shani = sha256ShaniBlocks();
  return shani && activeSha256Blocks() == shani ? "sha-ni" : "portable";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quarn::bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!aesOutputsAgree() || !sha256OutputsAgree()) return 1;
  benchmark::AddCustomContext("aes_kernels",
                              quarn::detail::activeAesKernels().name);
  benchmark::AddCustomContext("sha256_kernel", sha256KernelName());
  registerAesBenchmarks();
  registerSha256Benchmarks();
  registerSealBenchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
