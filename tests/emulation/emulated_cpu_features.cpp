// SPDX-License-Identifier: BSD-2-Clause
#include "emulated_kernels.h"

namespace quarn::detail {
namespace {

// This CPU as the emulated builds see it: with the instructions they emulate.
CpuFeatures detect() {
  CpuFeatures f = cpuFeatures();
  f.vaes = true;
  f.avx512f = true;
  f.osZmm = true;
  f.vpclmul = true;
  f.sha = true;
  // The 16 SHA-256 lanes on pairs of YMM registers.
  f.avx512f = f.osZmm = canRunAvx2Sha256(f);
  return f;
}

}  // namespace

const CpuFeatures& emulatedCpuFeatures() {
  static const CpuFeatures features = detect();
  return features;
}

}  // namespace quarn::detail
