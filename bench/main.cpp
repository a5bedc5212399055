// The benchmark driver: checks once that quarn and OpenSSL produce the same
// bytes for every case, then runs the cases in registration order so that
// each case's implementations run back to back.
#include <sys/prctl.h>

#include <fstream>
#include <string>

#include "aes_kernels.h"
#include "bench_common.h"
#include "sha256_kernels.h"

namespace {

const char* sha256KernelName() {
  using namespace quarn::detail;
  const Sha256BlocksFn shani = sha256ShaniBlocks();
  return shani && activeSha256Blocks() == shani ? "sha-ni" : "portable";
}

// The kernel's transparent huge page mode, the bracketed word of its
// setting ("always", "madvise" or "never"), or "off" when this process has
// them switched off (bench/run.sh --small-pages).
std::string transparentHugePages() {
  if (prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == 1) return "off";
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  std::getline(setting, text);
  const size_t open = text.find('['), close = text.find(']');
  if (open == std::string::npos || close == std::string::npos) return "none";
  return text.substr(open + 1, close - open - 1);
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
  benchmark::AddCustomContext("transparent_huge_pages", transparentHugePages());
  registerAesBenchmarks();
  registerSha256Benchmarks();
  registerSealBenchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
