// SPDX-License-Identifier: BSD-2-Clause
#include "classes/aes_stream.h"

#include <cstring>

#include "dispatch/active_kernels.h"

namespace quarn::detail {

AesStream::AesStream(AesMode mode, const unsigned char* key,
                     unsigned int keyWords, const unsigned char* iv)
    : kernels_(activeAesKernels()), mode_(mode), rounds_(aesRounds(keyWords)) {
  // The key is only read here, and every run() reuses the schedule made from it.
  kernels_.expandKey(key, keyWords, schedule_.data());
  // A null iv leaves the chain all zeros, so the kernel is never handed unset bytes, whatever the
  // mode.
  if (iv)
    std::memcpy(chain_.data(), iv, chain_.size());
  else
    std::memset(chain_.data(), 0, chain_.size());
}

void AesStream::run(const unsigned char* in, unsigned char* out,
                    size_t blocks) {
  (kernels_.*mode_)(schedule_.data(), rounds_, chain_.data(), in, out, blocks);
}

}  // namespace quarn::detail
