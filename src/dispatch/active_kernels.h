// SPDX-License-Identifier: BSD-2-Clause
// The kernel sets this process uses: what the layers above the selection
// (the container, the library key, the AES and SHA256 frames, the command's
// --version) ask of it. The choice is made once, on the first call of any of
// these (kernel_selection.h says how).
#ifndef QUARN_ACTIVE_KERNELS_H
#define QUARN_ACTIVE_KERNELS_H

#include <string>
#include <vector>

#include "kernels/aes/aes_kernels.h"
#include "kernels/gcm/gcm_kernels.h"
#include "kernels/sha256/sha256_kernels.h"

namespace quarn::detail {

const AesKernels& activeAesKernels();
Sha256BlocksFn activeSha256Blocks();
// The GCM set a new Aes128Gcm key (kernels/gcm/aes128_gcm.h) is made on.
const GcmKernels& activeGcmKernels();

// The report of the sets in use, one line per subsystem: aes, sha256, then
// gcm, e.g. "aes: vaes" or "aes: aesni (vaes failed its self-test)".
std::vector<std::string> kernelReport();

}  // namespace quarn::detail

#endif  // QUARN_ACTIVE_KERNELS_H
