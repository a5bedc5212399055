// SPDX-License-Identifier: BSD-2-Clause
// The rounds of FIPS 180-4, 6.2.2, on vectors whose word j belongs to
// message j: the AVX2 and AVX-512 lane kernels are this code over their
// registers. Included by each kernel's source, which compiles it for its
// own instructions.
//
// `Ops` gives the register type `Reg`, the lane count `kLanes`, and the
// operations on every word at once: add, subtract, xor3, choose (Ch),
// majority (Maj), rotateRight<n>, shiftRight<n>, broadcast (of a word in
// memory), takeAsIs (an empty asm that claims to change its register, so
// that the compiler does not regroup a sum across it), load and store of
// kLanes words, and loadMessageWords, which reads the 16 words of one
// block of every lane (lane j's at data[j] + offset), big-endian, word t of
// lane j into word j of w[t].
// Every function of Ops is inline and compiled for the kernel's
// instructions (QUARN_LANE_TARGET).
#ifndef QUARN_SHA256_LANE_ROUNDS_H
#define QUARN_SHA256_LANE_ROUNDS_H

#include <cstddef>
#include <cstdint>

#include "kernels/sha256/sha256_kernels.h"
#include "kernels/sha256/sha256_lanes.h"
#include "kernels/sha256/sha256_round_constants.h"

namespace quarn::detail {

template <class Ops>
struct LaneRounds {
  using Reg = typename Ops::Reg;

  QUARN_LANE_TARGET static Reg bigSigma0(Reg a) {
    return Ops::xor3(Ops::template rotateRight<2>(a),
                     Ops::template rotateRight<13>(a),
                     Ops::template rotateRight<22>(a));
  }
  QUARN_LANE_TARGET static Reg bigSigma1(Reg e) {
    return Ops::xor3(Ops::template rotateRight<6>(e),
                     Ops::template rotateRight<11>(e),
                     Ops::template rotateRight<25>(e));
  }
  QUARN_LANE_TARGET static Reg smallSigma0(Reg w) {
    return Ops::xor3(Ops::template rotateRight<7>(w),
                     Ops::template rotateRight<18>(w),
                     Ops::template shiftRight<3>(w));
  }
  QUARN_LANE_TARGET static Reg smallSigma1(Reg w) {
    return Ops::xor3(Ops::template rotateRight<17>(w),
                     Ops::template rotateRight<19>(w),
                     Ops::template shiftRight<10>(w));
  }

  // One block of every lane into v (the working variables a..h, which
  // come back in their roles after 64 rounds).
  //
  // The new e = d + T1 is summed from the operands that are ready first, so
  // that it waits only for one addition after Sigma1(e): d + h + W + K does
  // not depend on the round before. T1 then comes back as the new e minus
  // d. The constants are read from memory (`k` is hidden from the
  // compiler), as a broadcast operand, rather than built in a register.
  QUARN_LANE_TARGET static void block(Reg v[8], Reg w[16]) {
    Reg a = v[0], b = v[1], c = v[2], d = v[3];
    Reg e = v[4], f = v[5], g = v[6], h = v[7];
    const uint32_t* k = kSha256RoundConstants;
    __asm__("" : "+r"(k));
#pragma GCC unroll 64
    for (int t = 0; t < 64; ++t) {
      Reg& wt = w[t % 16];
      if (t >= 16)
        wt = Ops::add(Ops::add(smallSigma1(w[(t - 2) % 16]), w[(t - 7) % 16]),
                      Ops::add(smallSigma0(w[(t - 15) % 16]), wt));
      Reg newE = Ops::add(Ops::add(d, h), Ops::add(wt, Ops::broadcast(k + t)));
      Ops::takeAsIs(newE);
      newE = Ops::add(newE, Ops::choose(e, f, g));
      Ops::takeAsIs(newE);
      newE = Ops::add(newE, bigSigma1(e));
      const Reg t1 = Ops::subtract(newE, d);
      h = g;
      g = f;
      f = e;
      e = newE;
      d = c;
      const Reg newA =
          Ops::add(Ops::add(t1, Ops::majority(a, b, c)), bigSigma0(a));
      c = b;
      b = a;
      a = newA;
    }
    v[0] = Ops::add(v[0], a);
    v[1] = Ops::add(v[1], b);
    v[2] = Ops::add(v[2], c);
    v[3] = Ops::add(v[3], d);
    v[4] = Ops::add(v[4], e);
    v[5] = Ops::add(v[5], f);
    v[6] = Ops::add(v[6], g);
    v[7] = Ops::add(v[7], h);
  }

  // The lane kernel's body (sha256_lanes.h); the caller clears the
  // registers and the stack it leaves.
  QUARN_LANE_TARGET static void blocks(uint32_t* state,
                                       const Sha256LaneBlocks& blocks) {
    Reg v[8];
    for (int i = 0; i < 8; ++i) v[i] = Ops::load(state + i * Ops::kLanes);
    for (size_t n = 0; n < blocks.blocks;) {
      const unsigned char* from[Ops::kLanes];
      const size_t end = blocks.run(Ops::kLanes, n, from);
      for (size_t offset = 0; n < end; ++n, offset += kSha256BlockBytes) {
        Reg w[16];
        Ops::loadMessageWords(from, offset, w);
        block(v, w);
      }
    }
    for (int i = 0; i < 8; ++i) Ops::store(state + i * Ops::kLanes, v[i]);
  }
};

}  // namespace quarn::detail

#endif  // QUARN_SHA256_LANE_ROUNDS_H
