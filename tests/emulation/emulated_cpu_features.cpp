#include "emulated_kernels.h"

namespace quarn::detail {
namespace {

CpuFeatures detect() {
  CpuFeatures f;
  f.aesni = cpuFeatures().aesni;
  f.vaes = f.aesni && __builtin_cpu_supports("avx2");
  f.shani = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
  return f;
}

}  // namespace

const CpuFeatures& emulatedCpuFeatures() {
  static const CpuFeatures features = detect();
  return features;
}

}  // namespace quarn::detail
