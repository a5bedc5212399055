// SPDX-License-Identifier: BSD-2-Clause
// The AES modes driven by the fuzz input: key length, key, iv, message and
// the pieces it is fed in. Every kernel set the CPU offers must give the
// portable set's bytes, in one call, in pieces and in place; the portable
// results must follow each mode's definition from the single-block cipher;
// the public class must give the same bytes, undo itself, and throw the
// documented exception for a short key, a short iv or a partial block.
//
// Input layout: key length, flags, key (32 bytes), iv (16), three cut
// points (2 bytes each), then the message.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "aes_mode_definition.h"
#include "aes_operations.h"
#include "dispatch/active_kernels.h"
#include "fuzz_support.h"
#include "kernel_sets.h"

using namespace quarn::fuzz;
using quarn::detail::AesBlockKernel;
using quarn::detail::AesKernels;
using quarn_test::expandKey;
using quarn_test::KeyShape;
using quarn_test::keyShape;
using quarn_test::kModeOperations;
using quarn_test::ModeOperation;

namespace {

enum Flags : uint8_t { kShortKey = 1, kShortIv = 2, kPartialBlock = 4 };

// Cut points that leave the whole message to one call.
constexpr uint32_t kOnePiece[3] = {0, 0, 0};

// Runs a kernel over the message in the pieces given by the cut points
// (block counts), carrying the chain from piece to piece.
Bytes runInPieces(AesBlockKernel kernel, const KeyShape& shape,
                  const Bytes& schedule, const Bytes& iv, const Bytes& in,
                  const uint32_t cuts[3]) {
  Bytes out(in.size());
  unsigned char chain[kAesBlock];
  std::memcpy(chain, iv.data(), kAesBlock);
  const size_t blocks = in.size() / kAesBlock;
  size_t done = 0;
  for (int i = 0; i <= 3; ++i) {
    const size_t n =
        i < 3 ? std::min<size_t>(cuts[i], blocks - done) : blocks - done;
    if (n)
      kernel(schedule.data(), shape.rounds, chain, in.data() + done * kAesBlock,
             out.data() + done * kAesBlock, n);
    done += n;
  }
  return out;
}

Bytes runInPlace(AesBlockKernel kernel, const KeyShape& shape,
                 const Bytes& schedule, const Bytes& iv, Bytes buf) {
  unsigned char chain[kAesBlock];
  std::memcpy(chain, iv.data(), kAesBlock);
  if (!buf.empty())
    kernel(schedule.data(), shape.rounds, chain, buf.data(), buf.data(),
           buf.size() / kAesBlock);
  return buf;
}

// Each mode from its definition over the portable single-block cipher.
Bytes byDefinition(const ModeOperation& op, const KeyShape& shape,
                   const Bytes& schedule, const Bytes& iv, const Bytes& in) {
  const AesKernels& p = quarn::detail::portableAesKernels();
  unsigned char unused[kAesBlock];
  auto encrypt = [&](const unsigned char* x, unsigned char* y) {
    p.ecbEncrypt(schedule.data(), shape.rounds, unused, x, y, 1);
  };
  auto decrypt = [&](const unsigned char* x, unsigned char* y) {
    p.ecbDecrypt(schedule.data(), shape.rounds, unused, x, y, 1);
  };
  return quarn_test::modeByDefinition(op, encrypt, decrypt, iv, in);
}

// Every set the CPU offers, portable first, and the one the library chose.
std::vector<const AesKernels*> kernelSets() {
  std::vector<const AesKernels*> sets = quarn_test::availableAesSets();
  sets.push_back(&quarn::detail::activeAesKernels());
  return sets;
}

void checkKernels(const Bytes& key, const KeyShape& shape, const Bytes& iv,
                  const Bytes& msg, const uint32_t cuts[3]) {
  static const std::vector<const AesKernels*> sets = kernelSets();
  const Bytes reference = expandKey(*sets[0], shape, key);
  for (const ModeOperation& op : kModeOperations) {
    const Bytes want =
        runInPieces(sets[0]->*op.kernel, shape, reference, iv, msg, kOnePiece);
    FUZZ_CHECK(byDefinition(op, shape, reference, iv, msg) == want);
    for (const AesKernels* set : sets) {
      const Bytes schedule = expandKey(*set, shape, key);
      FUZZ_CHECK(schedule == reference);
      const AesBlockKernel kernel = set->*op.kernel;
      FUZZ_CHECK(runInPieces(kernel, shape, schedule, iv, msg, cuts) == want);
      FUZZ_CHECK(runInPlace(kernel, shape, schedule, iv, msg) == want);
    }
  }
}

template <typename Exception, typename Call>
bool throws(Call call) {
  try {
    call();
  } catch (const Exception&) {
    return true;
  }
  return false;
}

// The public class: the kernels' bytes through both forms, each mode undone
// by its inverse, and the documented exceptions.
void checkPublicClass(const KeyShape& shape, const Bytes& key, const Bytes& iv,
                      const Bytes& msg, const Bytes& fullKey,
                      const Bytes& fullIv) {
  AES aes(shape.length);
  const bool shortKey = key.size() < shape.keyBytes();
  const bool partial = msg.size() % kAesBlock != 0;
  const Bytes schedule =
      expandKey(quarn::detail::portableAesKernels(), shape, fullKey);
  for (const ModeOperation& op : kModeOperations) {
    const bool shortIv = op.chained() && iv.size() < kAesBlock;
    if (shortKey || shortIv || partial) {
      // The length is looked at before the key and the iv.
      if (partial)
        FUZZ_CHECK(throws<std::length_error>(
            [&] { op.vectorForm(aes, msg, key, iv); }));
      else
        FUZZ_CHECK(throws<std::invalid_argument>(
            [&] { op.vectorForm(aes, msg, key, iv); }));
      if (partial)
        FUZZ_CHECK(throws<std::length_error>(
            [&] { quarn_test::runArrayForm(aes, op, msg, fullKey, fullIv); }));
      continue;
    }
    const Bytes want =
        runInPlace(quarn::detail::portableAesKernels().*op.kernel, shape,
                   schedule, fullIv, msg);
    const Bytes got = op.vectorForm(aes, msg, key, iv);
    FUZZ_CHECK(got == want);
    FUZZ_CHECK(quarn_test::runArrayForm(aes, op, msg, key, iv) == want);
    FUZZ_CHECK(quarn_test::inverseOf(op).vectorForm(aes, got, key, iv) == msg);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputReader reader(data, size);
  const KeyShape& shape =
      keyShape(static_cast<AESKeyLength>(reader.byte() % 3));
  const uint8_t flags = reader.byte();
  Bytes fullKey = reader.take(32);
  fullKey.resize(32);
  Bytes fullIv = reader.take(16);
  fullIv.resize(16);
  uint32_t cuts[3];
  for (uint32_t& c : cuts) c = reader.u16() % 64;
  Bytes msg = reader.rest();

  const Bytes whole(msg.begin(),
                    msg.begin() + msg.size() / kAesBlock * kAesBlock);
  checkKernels(fullKey, shape, fullIv, whole, cuts);

  // Longer keys and ivs than needed are allowed; only their leading bytes
  // count, so the trimmed and the full ones must agree.
  Bytes key(fullKey.begin(), fullKey.begin() + shape.keyBytes());
  Bytes iv = fullIv;
  if (flags & kShortKey) key.resize(flags % shape.keyBytes());
  if (flags & kShortIv) iv.resize(flags % kAesBlock);
  if (!(flags & kPartialBlock)) msg = whole;
  checkPublicClass(shape, key, iv, msg, fullKey, fullIv);
  return 0;
}
