// SPDX-License-Identifier: BSD-2-Clause
// The cipher every seal and open runs: AES-128 in ECB mode over spans of
// blocks, under a container key made in advance. In line: every seal and open
// goes through it, most of them on a few blocks.
#ifndef QUARN_CONTAINER_CIPHER_H
#define QUARN_CONTAINER_CIPHER_H

#include <cstddef>
#include <cstdint>

#include "compressor.h"
#include "container/container_keys.h"
#include "kernels/aes/aes_kernels.h"
#include "kernels/aes/aes_sizes.h"

namespace quarn::detail {

// The cipher of one seal or open: AES-128 in ECB mode under round keys
// that stay put while the cipher lives (a key object's, or the library key's
// held for that long), on the kernel set they were made with. Every call goes
// through the span kernels, which read the keys where they are.
class ContainerCipher {
 public:
  explicit ContainerCipher(const ContainerKeys& keys) : keys_(keys) {}

  // The ciphertext of every container's first kConstantHeadBytes.
  const Byte* constantHead() const { return keys_.constantHead; }

  void encrypt(const Byte* in, Byte* out, uint64_t blocks) const {
    const AesSpan span = {in, out, blocks};
    encrypt(&span, 1);
  }
  void decrypt(const Byte* in, Byte* out, uint64_t blocks) const {
    const AesSpan span = {in, out, blocks};
    decrypt(&span, 1);
  }
  // Each span in turn, in one kernel call.
  void encrypt(const AesSpan* spans, size_t count) const {
    keys_.kernels->ecbEncryptSpans(keys_.spanKeys(), kAes128Rounds, spans,
                                   count, nullptr, nullptr);
  }
  void decrypt(const AesSpan* spans, size_t count) const {
    decrypt(spans, count, nullptr, nullptr);
  }
  // The spans, then those followUp asks for once they are decrypted, in the
  // same kernel call.
  void decrypt(const AesSpan* spans, size_t count, AesSpanFollowUp followUp,
               void* context) const {
    keys_.kernels->ecbDecryptSpans(keys_.spanKeys(), kAes128Rounds, spans,
                                   count, followUp, context);
  }

 private:
  const ContainerKeys& keys_;
};

}  // namespace quarn::detail

#endif  // QUARN_CONTAINER_CIPHER_H
