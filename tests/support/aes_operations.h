// SPDX-License-Identifier: BSD-2-Clause
// The AES surface the tests and the cipher fuzzer drive: the three key
// lengths with the sizes FIPS-197 gives them, and the six mode operations
// (ECB, CBC and CFB128, each encrypting and decrypting), each with its
// kernel in a kernel set and its array and vector forms in the class.
#ifndef QUARN_TESTS_AES_OPERATIONS_H
#define QUARN_TESTS_AES_OPERATIONS_H

#include <algorithm>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <utility>

#include "aes.h"
#include "bytes.h"
#include "kernels/aes/aes_kernels.h"
#include "kernels/aes/aes_portable.h"

namespace quarn_test {

constexpr size_t kAesBlock = 16;

// FIPS-197 section 5: key words Nk and rounds Nr of each key length.
struct KeyShape {
  AESKeyLength length;
  const char* name;
  unsigned int nk;
  unsigned int rounds;
  size_t keyBytes() const { return 4 * nk; }
  size_t scheduleBytes() const { return kAesBlock * (rounds + 1); }
};

inline constexpr KeyShape kKeyShapes[] = {
    {AESKeyLength::AES_128, "AES-128", 4, 10},
    {AESKeyLength::AES_192, "AES-192", 6, 12},
    {AESKeyLength::AES_256, "AES-256", 8, 14},
};

inline const KeyShape& keyShape(AESKeyLength length) {
  for (const KeyShape& shape : kKeyShapes)
    if (shape.length == length) return shape;
  throw std::invalid_argument("no such key length");
}

enum class Mode { ECB, CBC, CFB };
enum class Direction { Encrypt, Decrypt };
enum class Form { Array, Vector };

inline constexpr Form kForms[] = {Form::Array, Form::Vector};

inline const char* formName(Form form) {
  return form == Form::Array ? "array form" : "vector form";
}

// One mode operation. Both forms take an iv, which ECB ignores; the array
// form returns new[] storage of inLen bytes that the caller deletes.
struct ModeOperation {
  const char* name;
  Mode mode;
  Direction direction;
  quarn::detail::AesBlockKernel quarn::detail::AesKernels::*kernel;
  unsigned char* (*arrayForm)(AES&, const unsigned char* in, unsigned int inLen,
                              const unsigned char* key,
                              const unsigned char* iv);
  Bytes (*vectorForm)(AES&, Bytes in, Bytes key, Bytes iv);

  bool chained() const { return mode != Mode::ECB; }
  bool encrypts() const { return direction == Direction::Encrypt; }
  // The span kernel that runs this kernel over several spans: ECB's only,
  // else nullptr.
  quarn::detail::AesSpanKernel quarn::detail::AesKernels::*spanKernel() const {
    if (chained()) return nullptr;
    return encrypts() ? &quarn::detail::AesKernels::ecbEncryptSpans
                      : &quarn::detail::AesKernels::ecbDecryptSpans;
  }
};

// Runs a span kernel over `count` spans, the last `following` of them (at
// most kMaxFollowingSpans) asked for by its follow-up once the others are
// done, as an open asks for its payload's.
inline void runSpansFollowingUp(quarn::detail::AesSpanKernel kernel,
                                quarn::detail::AesSpanKeys keys,
                                unsigned int rounds,
                                const quarn::detail::AesSpan* spans,
                                size_t count, size_t following) {
  struct Following {
    static size_t ask(void* context, quarn::detail::AesSpan* next) {
      const Following& f = *static_cast<const Following*>(context);
      std::copy(f.spans, f.spans + f.count, next);
      return f.count;
    }
    const quarn::detail::AesSpan* spans;
    size_t count;
  } rest = {spans + (count - following), following};
  kernel(keys, rounds, spans, count - following, Following::ask, &rest);
}

// The vector forms get their arguments moved in: they own (and wipe) the key
// they are handed, so no copy of it is left to the caller.
inline constexpr ModeOperation kModeOperations[] = {
    {"ECB encrypt", Mode::ECB, Direction::Encrypt,
     &quarn::detail::AesKernels::ecbEncrypt,
     [](AES& a, const unsigned char* in, unsigned int len,
        const unsigned char* key,
        const unsigned char*) { return a.EncryptECB(in, len, key); },
     [](AES& a, Bytes in, Bytes key, Bytes) {
       return a.EncryptECB(std::move(in), std::move(key));
     }},
    {"ECB decrypt", Mode::ECB, Direction::Decrypt,
     &quarn::detail::AesKernels::ecbDecrypt,
     [](AES& a, const unsigned char* in, unsigned int len,
        const unsigned char* key,
        const unsigned char*) { return a.DecryptECB(in, len, key); },
     [](AES& a, Bytes in, Bytes key, Bytes) {
       return a.DecryptECB(std::move(in), std::move(key));
     }},
    {"CBC encrypt", Mode::CBC, Direction::Encrypt,
     &quarn::detail::AesKernels::cbcEncrypt,
     [](AES& a, const unsigned char* in, unsigned int len,
        const unsigned char* key,
        const unsigned char* iv) { return a.EncryptCBC(in, len, key, iv); },
     [](AES& a, Bytes in, Bytes key, Bytes iv) {
       return a.EncryptCBC(std::move(in), std::move(key), std::move(iv));
     }},
    {"CBC decrypt", Mode::CBC, Direction::Decrypt,
     &quarn::detail::AesKernels::cbcDecrypt,
     [](AES& a, const unsigned char* in, unsigned int len,
        const unsigned char* key,
        const unsigned char* iv) { return a.DecryptCBC(in, len, key, iv); },
     [](AES& a, Bytes in, Bytes key, Bytes iv) {
       return a.DecryptCBC(std::move(in), std::move(key), std::move(iv));
     }},
    {"CFB encrypt", Mode::CFB, Direction::Encrypt,
     &quarn::detail::AesKernels::cfbEncrypt,
     [](AES& a, const unsigned char* in, unsigned int len,
        const unsigned char* key,
        const unsigned char* iv) { return a.EncryptCFB(in, len, key, iv); },
     [](AES& a, Bytes in, Bytes key, Bytes iv) {
       return a.EncryptCFB(std::move(in), std::move(key), std::move(iv));
     }},
    {"CFB decrypt", Mode::CFB, Direction::Decrypt,
     &quarn::detail::AesKernels::cfbDecrypt,
     [](AES& a, const unsigned char* in, unsigned int len,
        const unsigned char* key,
        const unsigned char* iv) { return a.DecryptCFB(in, len, key, iv); },
     [](AES& a, Bytes in, Bytes key, Bytes iv) {
       return a.DecryptCFB(std::move(in), std::move(key), std::move(iv));
     }},
};

inline const ModeOperation& modeOperation(Mode mode, Direction direction) {
  for (const ModeOperation& op : kModeOperations)
    if (op.mode == mode && op.direction == direction) return op;
  throw std::invalid_argument("no such mode operation");
}

// The operation that undoes `op`: the other direction of the same mode.
inline const ModeOperation& inverseOf(const ModeOperation& op) {
  return modeOperation(op.mode,
                       op.encrypts() ? Direction::Decrypt : Direction::Encrypt);
}

inline Bytes runArrayForm(AES& aes, const ModeOperation& op, const Bytes& in,
                          const Bytes& key, const Bytes& iv) {
  const auto len = static_cast<unsigned int>(in.size());
  std::unique_ptr<unsigned char[]> out(
      op.arrayForm(aes, in.data(), len, key.data(), iv.data()));
  return Bytes(out.get(), out.get() + len);
}

inline Bytes runVectorForm(AES& aes, const ModeOperation& op, Bytes in,
                           Bytes key, Bytes iv) {
  return op.vectorForm(aes, std::move(in), std::move(key), std::move(iv));
}

inline Bytes run(AES& aes, Form form, const ModeOperation& op, const Bytes& in,
                 const Bytes& key, const Bytes& iv) {
  return form == Form::Array ? runArrayForm(aes, op, in, key, iv)
                             : runVectorForm(aes, op, in, key, iv);
}

// The key of round r (0 < r < Nr) of FIPS-197's equivalent inverse cipher:
// InvMixColumns of the schedule's round key, through the portable tables.
inline Bytes inverseCipherRoundKey(const unsigned char* roundKey) {
  unsigned char state[4][4];
  for (size_t i = 0; i < kAesBlock; ++i) state[i % 4][i / 4] = roundKey[i];
  quarn::detail::aes_portable::InvMixColumns(state);
  Bytes key(kAesBlock);
  for (size_t i = 0; i < kAesBlock; ++i) key[i] = state[i % 4][i / 4];
  return key;
}

}  // namespace quarn_test

#endif  // QUARN_TESTS_AES_OPERATIONS_H
