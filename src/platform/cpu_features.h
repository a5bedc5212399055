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
  // Carry-less multiplication, for GHASH: PCLMULQDQ on XMM, VPCLMULQDQ on
  // YMM and ZMM; AVX512BW for the byte shuffles on ZMM.
  bool pclmul = false;
  bool vpclmul = false;
  bool avx512bw = false;
  // Who made the core and which one it is: the display family and model
  // (the base fields with their extensions added as the vendors' manuals
  // define them), 0 when CPUID leaf 1 is missing.
  bool amd = false;
  unsigned family = 0;
  unsigned model = 0;
};

const CpuFeatures& cpuFeatures();

inline bool canRunAesni(const CpuFeatures& f) { return f.aes && f.sse41; }

inline bool canRunVaes(const CpuFeatures& f) {
  return canRunAesni(f) && f.vaes && f.avx2 && f.osYmm;
}

// 512-bit VAES: EVEX-encoded, so AVX512F and the ZMM state as well.
inline bool canRunVaes512(const CpuFeatures& f) {
  return canRunVaes(f) && f.avx512f && f.osZmm;
}

inline bool canRunShani(const CpuFeatures& f) { return f.sha && f.sse41; }

// The AVX2 SHA-256 kernel also uses ANDN (BMI1) and RORX (BMI2).
inline bool canRunAvx2Sha256(const CpuFeatures& f) {
  return f.avx && f.avx2 && f.osYmm && f.bmi1 && f.bmi2;
}

// GCM: AES-NI with PCLMULQDQ; VAES with VPCLMULQDQ on YMM.
inline bool canRunAesniGcm(const CpuFeatures& f) {
  return canRunAesni(f) && f.pclmul;
}
inline bool canRunVaesGcm(const CpuFeatures& f) {
  return canRunVaes(f) && canRunAesniGcm(f) && f.vpclmul;
}

// VZEROUPPER and the YMM registers.
inline bool canUseYmm(const CpuFeatures& f) { return f.avx && f.osYmm; }

// ZMM16..31 exist and may be written.
inline bool canUseZmm(const CpuFeatures& f) {
  return canUseYmm(f) && f.avx512f && f.osZmm;
}

// GCM on ZMM: the VAES set's instructions at 512 bits, with AVX512BW for
// the byte shuffles and AVX512VL for the 32 registers at every width.
inline bool canRunVaes512Gcm(const CpuFeatures& f) {
  return canRunVaesGcm(f) && canRunVaes512(f) && f.avx512bw && f.avx512vl;
}

// The cores that retire 512-bit AES instructions (VAESENC and the rest on
// ZMM) at the same rate as 128- and 256-bit ones, so that a ZMM kernel does
// twice the work of a YMM kernel per cycle; only there does 512-bit AES pay.
//
// AMD family 1Ah (Zen 5) with the full 512-bit data path: models 00h-1Fh
// (EPYC 9005 "Turin", also its dense variant) and 40h-4Fh (Ryzen 9000
// "Granite Ridge" and the mobile models of the same die). Measured on an EPYC
// of family 1Ah model 02h: a loop of 16 independent AES rounds retires two
// instructions per cycle at 128, 256 and 512 bits alike (quarn_machine_bounds
// reports it), and the ZMM kernel set runs AES-128 ECB at about twice the
// YMM set's speed. The Zen 5 models with a 256-bit data path (models 20h-2Fh
// and 60h-6Fh, the "Strix" and "Krackan" notebooks) split each 512-bit
// instruction in two and are left out. So are Intel's AVX-512 cores (Ice
// Lake, Sapphire Rapids and their kin) and AMD Zen 4, where a 512-bit AES
// instruction runs at half the rate of a 256-bit one (and older Intel cores
// lower their clock for 512-bit work): there the YMM kernels are as fast or
// faster.
inline bool hasFullRate512BitAes(const CpuFeatures& f) {
  if (!(f.vaes && canUseZmm(f) && f.amd && f.family == 0x1a)) return false;
  return f.model <= 0x1f || (f.model >= 0x40 && f.model <= 0x4f);
}

// The 16-lane SHA-256 kernel needs AVX-512F in ZMM registers; its set
// hashes one message on the AVX2 kernel.
inline bool canRunAvx512Sha256(const CpuFeatures& f) {
  return canRunAvx2Sha256(f) && canUseZmm(f);
}

}  // namespace quarn::detail

#endif  // QUARN_CPU_FEATURES_H
