// The x86-64 instruction-set extensions the accelerated paths use, read once
// from CPUID (and XGETBV for the AVX state) on first use; thread-safe.
#ifndef QUARN_CPU_FEATURES_H
#define QUARN_CPU_FEATURES_H

namespace quarn::detail {

struct CpuFeatures {
  bool aesni = false;     // AES-NI and SSE4.1
  bool vaes = false;      // VAES with AVX2, OS-enabled YMM state
  bool shani = false;     // SHA extensions with SSE4.1
  bool ymmState = false;  // the OS saves YMM registers: AVX can be used
  bool zmmState = false;  // the OS saves ZMM registers: AVX-512F can be used
  bool avx2 = false;      // AVX2 with OS-enabled YMM state
  bool bmi2 = false;      // BMI1 and BMI2 (ANDN, RORX)
};

const CpuFeatures& cpuFeatures();

}  // namespace quarn::detail

#endif  // QUARN_CPU_FEATURES_H
