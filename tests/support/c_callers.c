// SPDX-License-Identifier: BSD-2-Clause
// Compiled as C, where compressor.h declares the out-length as a pointer.
#include "c_callers.h"

int callCompressImageFromC(Byte* pixels, uint64_t inlen, Byte* compressed,
                           uint64_t* outlen) {
  return c_compress_image(pixels, inlen, compressed, outlen);
}

int callDecompressImageFromC(Byte* compressed, uint64_t compressedlen,
                             Byte* outdata, uint64_t* outlen) {
  return c_decompress_image(compressed, compressedlen, outdata, outlen);
}
