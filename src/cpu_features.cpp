#include "cpu_features.h"

#include <cpuid.h>

namespace quarn::detail {
namespace {

// XCR0: which register state the operating system saves on a context
// switch; 0 when XGETBV is not available.
unsigned int enabledXsaveState() {
  unsigned int eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_OSXSAVE)) return 0;
  unsigned int xcr0_lo, xcr0_hi;
  __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
  return xcr0_lo;
}

constexpr unsigned int kXmmYmmState = 0x6;      // SSE and AVX state
constexpr unsigned int kOpmaskZmmState = 0xe0;  // AVX-512 opmask and ZMM state

CpuFeatures detect() {
  CpuFeatures f;
  unsigned int eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
  const bool sse41 = ecx & bit_SSE4_1;
  const unsigned int xcr0 = enabledXsaveState();
  f.ymmState = (ecx & bit_AVX) && (xcr0 & kXmmYmmState) == kXmmYmmState;
  f.aesni = sse41 && (ecx & bit_AES);
  unsigned int ebx7 = 0, ecx7 = 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx7, &ecx7, &edx)) {
    f.shani = sse41 && (ebx7 & bit_SHA);
    f.vaes = f.aesni && (ebx7 & bit_AVX2) && (ecx7 & bit_VAES) && f.ymmState;
    f.zmmState = f.ymmState && (ebx7 & bit_AVX512F) &&
                 (xcr0 & kOpmaskZmmState) == kOpmaskZmmState;
    f.avx2 = f.ymmState && (ebx7 & bit_AVX2);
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
