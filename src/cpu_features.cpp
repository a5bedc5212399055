#include "cpu_features.h"

#include <cpuid.h>

namespace quarn::detail {
namespace {

bool osSavesYmmState(unsigned int leaf1Ecx) {
  if (!(leaf1Ecx & bit_OSXSAVE)) return false;
  unsigned int xcr0_lo, xcr0_hi;
  __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
  return (xcr0_lo & 0x6) == 0x6;  // XMM and YMM state enabled
}

CpuFeatures detect() {
  CpuFeatures f;
  unsigned int eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
  f.sse41 = ecx & bit_SSE4_1;
  f.aes = ecx & bit_AES;
  f.osYmm = osSavesYmmState(ecx);
  unsigned int ebx7, ecx7;
  if (__get_cpuid_count(7, 0, &eax, &ebx7, &ecx7, &edx)) {
    f.avx2 = ebx7 & bit_AVX2;
    f.bmi2 = ebx7 & bit_BMI2;
    f.sha = ebx7 & bit_SHA;
    f.vaes = ecx7 & bit_VAES;
  }
  return f;
}

}  // namespace

const CpuFeatures& cpuFeatures() {
  static const CpuFeatures features = detect();
  return features;
}

}  // namespace quarn::detail
