// SPDX-License-Identifier: BSD-2-Clause
// The x86-64 instruction-set extensions the accelerated paths use, read once
// from CPUID (and XGETBV for the register state the OS saves) on first use;
// thread-safe. What each kernel set needs is written once, below, for the
// kernels' own checks and for the kernel selection.
#ifndef QUARN_CPU_FEATURES_H
#define QUARN_CPU_FEATURES_H

namespace quarn::detail {

// The CPUID flags as the CPU reports them, and whether the operating system
// saves the YMM and ZMM registers across context switches (without that,
// 256- and 512-bit instructions must not be used even when the CPU has
// them).
struct CpuFeatures {
  bool sse41 = false;
  bool aes = false;
  bool avx = false;
  bool avx2 = false;
  bool bmi1 = false;
  bool bmi2 = false;
  bool vaes = false;
  bool sha = false;
  bool avx512f = false;
  bool avx512vl = false;
  bool osYmm = false;
  bool osZmm = false;
};

const CpuFeatures& cpuFeatures();

inline bool canRunAesni(const CpuFeatures& f) { return f.aes && f.sse41; }

inline bool canRunVaes(const CpuFeatures& f) {
  return canRunAesni(f) && f.vaes && f.avx2 && f.osYmm;
}

inline bool canRunShani(const CpuFeatures& f) { return f.sha && f.sse41; }

// The AVX2 SHA-256 kernel also uses ANDN (BMI1) and RORX (BMI2).
inline bool canRunAvx2Sha256(const CpuFeatures& f) {
  return f.avx && f.avx2 && f.osYmm && f.bmi1 && f.bmi2;
}

// VZEROUPPER and the YMM registers.
inline bool canUseYmm(const CpuFeatures& f) { return f.avx && f.osYmm; }

// ZMM16..31 exist and may be written.
inline bool canUseZmm(const CpuFeatures& f) {
  return canUseYmm(f) && f.avx512f && f.osZmm;
}

// The 16-lane SHA-256 kernel needs AVX-512F in ZMM registers; its set
// hashes one message on the AVX2 kernel.
inline bool canRunAvx512Sha256(const CpuFeatures& f) {
  return canRunAvx2Sha256(f) && canUseZmm(f);
}

}  // namespace quarn::detail

#endif  // QUARN_CPU_FEATURES_H
