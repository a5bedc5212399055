// SPDX-License-Identifier: BSD-2-Clause
#include "platform/cpu_features.h"

#include <cpuid.h>

namespace quarn::detail {
namespace {

constexpr unsigned int kXmmYmmState = 0x6;      // SSE and AVX state
constexpr unsigned int kOpmaskZmmState = 0xe0;  // AVX-512 opmask and ZMM state

// XCR0: which register state the operating system saves on a context
// switch; 0 when XGETBV is not available.
unsigned int enabledXsaveState(unsigned int leaf1Ecx) {
  if (!(leaf1Ecx & bit_OSXSAVE)) return 0;
  unsigned int xcr0_lo, xcr0_hi;
  __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
  return xcr0_lo;
}

// CPUID leaf 0 spells the vendor in EBX, EDX, ECX.
bool madeByAmd() {
  unsigned int eax, ebx, ecx, edx;
  if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return false;
  return ebx == 0x68747541 && edx == 0x69746e65 &&
         ecx == 0x444d4163;  // "Auth" "enti" "cAMD"
}

// The display family and model from CPUID leaf 1 EAX: the extended family
// is added when the base family is 0Fh, the extended model is prefixed when
// the base family is 06h or 0Fh.
void readFamilyAndModel(unsigned int leaf1Eax, CpuFeatures& f) {
  const unsigned int baseFamily = (leaf1Eax >> 8) & 0xf;
  const unsigned int baseModel = (leaf1Eax >> 4) & 0xf;
  f.family = baseFamily;
  f.model = baseModel;
  if (baseFamily == 0xf) f.family += (leaf1Eax >> 20) & 0xff;
  if (baseFamily == 0xf || baseFamily == 0x6)
    f.model |= ((leaf1Eax >> 16) & 0xf) << 4;
}

CpuFeatures detect() {
  CpuFeatures f;
  unsigned int eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
  f.amd = madeByAmd();
  readFamilyAndModel(eax, f);
  f.sse41 = ecx & bit_SSE4_1;
  f.aes = ecx & bit_AES;
  f.avx = ecx & bit_AVX;
  f.pclmul = ecx & bit_PCLMUL;
  const unsigned int xcr0 = enabledXsaveState(ecx);
  f.osYmm = (xcr0 & kXmmYmmState) == kXmmYmmState;
  f.osZmm = f.osYmm && (xcr0 & kOpmaskZmmState) == kOpmaskZmmState;
  unsigned int ebx7, ecx7;
  if (__get_cpuid_count(7, 0, &eax, &ebx7, &ecx7, &edx)) {
    f.avx2 = ebx7 & bit_AVX2;
    f.bmi1 = ebx7 & bit_BMI;
    f.bmi2 = ebx7 & bit_BMI2;
    f.sha = ebx7 & bit_SHA;
    f.avx512f = ebx7 & bit_AVX512F;
    f.avx512vl = ebx7 & bit_AVX512VL;
    f.vaes = ecx7 & bit_VAES;
    f.vpclmul = ecx7 & bit_VPCLMULQDQ;
    f.avx512bw = ebx7 & bit_AVX512BW;
  }
  return f;
}

}  // namespace

const CpuFeatures& cpuFeatures() {
  static const CpuFeatures features = detect();
  return features;
}

}  // namespace quarn::detail
