// SPDX-License-Identifier: BSD-2-Clause
// The emulated builds of the VAES, 512-bit VAES, GCM, SHA-NI and AVX-512
// SHA-256 kernels (vaes_emulated.h, vaes512_emulated.h, gcm_vaes_emulated.h,
// shani_emulated.h, avx512_emulated.h): extra kernel sets for the tests,
// never chosen by the library. Each returns nullptr when this CPU lacks the
// instructions its emulation runs on.
#ifndef QUARN_TESTS_EMULATED_KERNELS_H
#define QUARN_TESTS_EMULATED_KERNELS_H

#include "kernels/aes/aes_kernels.h"
#include "kernels/gcm/gcm_kernels.h"
#include "kernels/sha256/sha256_kernels.h"
#include "kernels/sha256/sha256_lanes.h"
#include "platform/cpu_features.h"

namespace quarn::detail {

// VAES on two AES-NI operations per instruction; needs AES-NI and AVX2.
const AesKernels* emulatedVaesKernels();
// 512-bit VAES on four AES-NI operations per instruction, AVX-512 on
// SSE; needs AES-NI and AVX2.
const AesKernels* emulatedVaes512Kernels();
// The GCM sets on YMM and ZMM, VAES and VPCLMULQDQ on AES-NI and PCLMULQDQ
// operations per lane; need AES-NI, PCLMULQDQ and AVX2, and for ZMM
// AVX512F, BW and VL.
const GcmKernels* emulatedVaesGcmKernels();
const GcmKernels* emulatedVaes512GcmKernels();
// SHA-NI in scalar code; needs SSSE3 and SSE4.1.
Sha256BlocksFn emulatedSha256ShaniBlocks();
// The interleaved SHA-NI streams, likewise.
Sha256LaneKernel emulatedSha256ShaniLanes();
// The 16 SHA-256 lanes of AVX-512 on pairs of AVX2 registers; needs AVX2.
Sha256LaneKernel emulatedSha256Avx512Lanes();

// The features the emulated builds check in place of cpuFeatures(): each
// emulated set counts as present when the CPU can run its emulation.
const CpuFeatures& emulatedCpuFeatures();

}  // namespace quarn::detail

#endif  // QUARN_TESTS_EMULATED_KERNELS_H
