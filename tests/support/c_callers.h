// SPDX-License-Identifier: BSD-2-Clause
// The entry points whose out-length C++ declares as a reference, called as
// a C program calls them: with a pointer, which may be null (c_callers.c).
#ifndef QUARN_TESTS_C_CALLERS_H
#define QUARN_TESTS_C_CALLERS_H

#include "compressor.h"

#ifdef __cplusplus
extern "C" {
#endif

int callCompressImageFromC(Byte* pixels, uint64_t inlen, Byte* compressed,
                           uint64_t* outlen);
int callDecompressImageFromC(Byte* compressed, uint64_t compressedlen,
                             Byte* outdata, uint64_t* outlen);

#ifdef __cplusplus
}
#endif

#endif  // QUARN_TESTS_C_CALLERS_H
