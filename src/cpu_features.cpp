#include "cpu_features.h"

#include <cpuid.h>

namespace quarn::detail {
namespace {

bool osSavesYmmState() {
  unsigned int eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_OSXSAVE))
    return false;
  unsigned int xcr0_lo, xcr0_hi;
  __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
  return (xcr0_lo & 0x6) == 0x6;  // XMM and YMM state enabled
}

CpuFeatures detect() {
  CpuFeatures f;
  unsigned int eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
  const bool sse41 = ecx & bit_SSE4_1;
  const bool avx = ecx & bit_AVX;
  f.aesni = sse41 && (ecx & bit_AES);
  unsigned int ebx7 = 0, ecx7 = 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx7, &ecx7, &edx)) {
    f.shani = sse41 && (ebx7 & bit_SHA);
    f.vaes =
        f.aesni && (ebx7 & bit_AVX2) && (ecx7 & bit_VAES) && osSavesYmmState();
    f.avx2 = avx && (ebx7 & bit_AVX2) && osSavesYmmState();
    f.bmi2 = (ebx7 & bit_BMI) && (ebx7 & bit_BMI2);
  }
  return f;
}

}  // namespace

const CpuFeatures& cpuFeatures() {
  static const CpuFeatures features = detect();
  return features;
}

}  // namespace quarn::detail
