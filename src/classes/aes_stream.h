// SPDX-License-Identifier: BSD-2-Clause
// One AES mode over a message given in pieces of whole blocks. The key is
// expanded once, into memory wiped with the object, and the chaining value
// of CBC and CFB carries from each piece to the next, so the pieces give
// the bytes of one call on the whole message. The mode operations of class
// AES are one piece of such a stream; the command streams files through it.
#ifndef QUARN_AES_STREAM_H
#define QUARN_AES_STREAM_H

#include <cstddef>

#include "kernels/aes/aes_kernels.h"
#include "kernels/aes/aes_sizes.h"
#include "platform/secret_memory.h"

namespace quarn::detail {

class AesStream {
 public:
  // Under the 4 * keyWords bytes at key (keyWords 4, 6 or 8), on the active
  // kernel set; iv is the 16-byte initialisation vector, null for ECB.
  AesStream(AesMode mode, const unsigned char* key, unsigned int keyWords,
            const unsigned char* iv);
  AesStream(const AesStream&) = delete;
  AesStream& operator=(const AesStream&) = delete;

  // The next `blocks` whole blocks from in to out, which may be in itself
  // (no other overlap).
  void run(const unsigned char* in, unsigned char* out, size_t blocks);

 private:
  const AesKernels& kernels_;
  AesMode mode_;
  unsigned int rounds_;
  SecretArray<unsigned char, aesScheduleBytes(kAesMaxRounds)> schedule_;
  SecretArray<unsigned char, kAesBlockBytes> chain_;
};

}  // namespace quarn::detail

#endif  // QUARN_AES_STREAM_H
