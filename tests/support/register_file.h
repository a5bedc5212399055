// SPDX-License-Identifier: BSD-2-Clause
// The registers a secret may outlive a call in, unseen by the caller, read
// and written whole: the vector registers at their full width (XMM0..15, as
// YMM0..15 where the OS saves YMM state, as ZMM0..31 where it saves ZMM
// state) and, with AVX-512, the opmask registers k0..k7.
//
// The routines that move them are written in assembly (register_file.cpp):
// nothing but moves between the registers and memory, so a store sees the
// registers exactly as they were when it was called. Code the compiler
// writes may use any vector register on its own, to copy or zero a few
// bytes; so the routine for this CPU is chosen beforehand, and its call is
// the first thing that follows the call under observation.
#ifndef QUARN_TESTS_REGISTER_FILE_H
#define QUARN_TESTS_REGISTER_FILE_H

#include <cstddef>

extern "C" {
void quarn_test_store_zmm(unsigned char* to);    // 32 x 64 bytes
void quarn_test_store_ymm(unsigned char* to);    // 16 x 32 bytes
void quarn_test_store_xmm(unsigned char* to);    // 16 x 16 bytes
void quarn_test_store_masks(unsigned char* to);  // 8 x 8 bytes
void quarn_test_load_zmm(const unsigned char* from);
void quarn_test_load_ymm(const unsigned char* from);
void quarn_test_load_xmm(const unsigned char* from);
void quarn_test_load_masks(const unsigned char* from);
}

namespace quarn_test {

// The register file as one run left it: `count` vector registers of `bytes`
// bytes each, register i at bytes * i, and `maskCount` opmask registers of
// 8 bytes each. Mask registers are read where AVX512BW makes their 64 bits
// reachable; with AVX512F alone they hold 16 bits, too few for a residue.
struct RegisterFile {
  static constexpr size_t kMaskBytes = 8;
  const char* name = "xmm";  // "xmm", "ymm" or "zmm"
  size_t count = 16;
  size_t bytes = 16;
  size_t maskCount = 0;  // 8, or 0 where they are not read
  unsigned char vectors[32 * 64] = {};
  unsigned char masks[8 * kMaskBytes] = {};
};

// The routines for this CPU, and the shape of its register file.
struct RegisterAccess {
  const char* name;
  size_t count, bytes, maskCount;
  void (*storeVectors)(unsigned char*);
  void (*loadVectors)(const unsigned char*);
  void (*storeMasks)(unsigned char*);  // null where masks are not read
  void (*loadMasks)(const unsigned char*);
};

// Only what the OS saves is touched, so these run on every x86-64 CPU.
const RegisterAccess& registerAccess();

// A file of this CPU's shape, all zero.
inline RegisterFile emptyRegisterFile() {
  const RegisterAccess& a = registerAccess();
  RegisterFile file;
  file.name = a.name, file.count = a.count, file.bytes = a.bytes;
  file.maskCount = a.maskCount;
  return file;
}

// Stores every register into `to`, shaped as emptyRegisterFile(). Inline,
// so that the stores are the first calls after the caller's own call.
inline void storeRegisterFile(const RegisterAccess& a, RegisterFile& to) {
  a.storeVectors(to.vectors);
  if (a.storeMasks) a.storeMasks(to.masks);
}

// Fills every register from `from`.
inline void loadRegisterFile(const RegisterAccess& a,
                             const RegisterFile& from) {
  a.loadVectors(from.vectors);
  if (a.loadMasks) a.loadMasks(from.masks);
}

}  // namespace quarn_test

#endif  // QUARN_TESTS_REGISTER_FILE_H
