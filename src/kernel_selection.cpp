// Chooses, once per process, the fastest AES kernel set and SHA-256 block
// function that the CPU offers; a build with QUARN_PORTABLE_ONLY always
// takes the portable ones.
#include "aes_kernels.h"
#include "sha256_kernels.h"

namespace quarn::detail {
namespace {

const AesKernels& fastestAesKernels() {
#ifndef QUARN_PORTABLE_ONLY
  if (const AesKernels* k = vaesKernels()) return *k;
  if (const AesKernels* k = aesniKernels()) return *k;
#endif
  return portableAesKernels();
}

Sha256BlocksFn fastestSha256Blocks() {
#ifndef QUARN_PORTABLE_ONLY
  if (Sha256BlocksFn shani = sha256ShaniBlocks()) return shani;
#endif
  return portableSha256Blocks;
}

}  // namespace

const AesKernels& activeAesKernels() {
  static const AesKernels& chosen = fastestAesKernels();
  return chosen;
}

Sha256BlocksFn activeSha256Blocks() {
  static const Sha256BlocksFn chosen = fastestSha256Blocks();
  return chosen;
}

}  // namespace quarn::detail
