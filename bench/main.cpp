// SPDX-License-Identifier: BSD-2-Clause
// The benchmark driver: checks once that quarn and OpenSSL produce the same
// bytes for every case, then runs the cases in registration order so that
// each case's implementations run back to back.
#include <sys/prctl.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "bench_common.h"
#include "dispatch/active_kernels.h"

namespace {

// The name of the set a subsystem ("aes", "sha256") uses, from the library's
// own report: its line is "<subsystem>: <set>", perhaps followed by the sets
// that failed their self-test.
std::string activeKernelName(const std::string& subsystem) {
  const std::string prefix = subsystem + ": ";
  for (const std::string& line : quarn::detail::kernelReport())
    if (line.compare(0, prefix.size(), prefix) == 0)
      return line.substr(prefix.size(),
                         line.find(' ', prefix.size()) - prefix.size());
  return "unknown";
}

// The library's whole report, its lines joined by "; ".
std::string kernelReportText() {
  std::string text;
  for (const std::string& line : quarn::detail::kernelReport())
    text += (text.empty() ? "" : "; ") + line;
  return text;
}

// An environment variable that shapes the run, or "unset".
std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "unset";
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
  if (!aesOutputsAgree() || !sha256OutputsAgree() || !gcmOutputsAgree())
    return 1;
  benchmark::AddCustomContext("aes_kernels", activeKernelName("aes"));
  benchmark::AddCustomContext("sha256_kernel", activeKernelName("sha256"));
  benchmark::AddCustomContext("kernel_report", kernelReportText());
  // How a CPU class was emulated: the sets switched off in quarn and the
  // capability mask given to OpenSSL.
  benchmark::AddCustomContext("QUARN_CPU_DISABLE",
                              environmentValue("QUARN_CPU_DISABLE"));
  benchmark::AddCustomContext("OPENSSL_ia32cap",
                              environmentValue("OPENSSL_ia32cap"));
  benchmark::AddCustomContext("transparent_huge_pages", transparentHugePages());
  registerAesBenchmarks();
  registerSha256Benchmarks();
  registerSha256ManyBenchmarks();
  registerSealBenchmarks();
  registerStreamBenchmarks();
  registerAuthenticatedBenchmarks();
  registerGcmBenchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
