// SPDX-License-Identifier: BSD-2-Clause
// The AES S-box and its inverse as Boolean circuits on bit slices: slice b
// holds bit b (the coefficient of x^b) of 64 independent bytes, and every
// step is an AND, XOR or NOT of whole slices. No table is read and nothing
// branches, so the time taken does not depend on the bytes.
//
// SubBytes is the affine map of FIPS-197 applied to the multiplicative
// inverse in GF(2^8) (0 maps to 0). The inverse is computed in a tower of
// fields isomorphic to the AES field, where inverting takes a few products
// of 2-bit elements:
//
//   GF(4)   = GF(2)[w] / (w^2 + w + 1)       a = a.hi w + a.lo
//   GF(16)  = GF(4)[z] / (z^2 + z + w)       a = a.hi z + a.lo
//   GF(256) = GF(16)[y] / (y^2 + y + M)      a = a.hi y + a.lo, M = w z + 1
//
// A tower element is numbered as a byte: bit 7 is hi.hi.hi, bit 0 is
// lo.lo.lo. The isomorphism sends x to beta = 0x6d, a root of
// x^8 + x^4 + x^3 + x + 1 in the tower, so the AES byte with bits x_i maps to
// the sum of x_i beta^i. The four linear maps below are that basis change,
// its inverse, and each combined with the affine map (or its inverse) on the
// AES side. Each is written as a short chain of XORs; the rows in the
// comments give, for output bit i, the mask of the input bits it sums.
#ifndef QUARN_AES_BITSLICED_SBOX_H
#define QUARN_AES_BITSLICED_SBOX_H

#include <cstdint>

namespace quarn::detail::bitsliced {

using Slice = uint64_t;

namespace tower {

struct Gf4 {
  Slice hi, lo;
};
struct Gf16 {
  Gf4 hi, lo;
};
struct Gf256 {
  Gf16 hi, lo;
};

inline Gf4 add(Gf4 a, Gf4 b) { return {a.hi ^ b.hi, a.lo ^ b.lo}; }
inline Gf16 add(Gf16 a, Gf16 b) { return {add(a.hi, b.hi), add(a.lo, b.lo)}; }

// (a1 w + a0)(b1 w + b0) = (a1 b1 + a1 b0 + a0 b1) w + (a1 b1 + a0 b0), the
// middle sum taken from one product of sums (Karatsuba).
inline Gf4 mul(Gf4 a, Gf4 b) {
  const Slice high = a.hi & b.hi;
  const Slice low = a.lo & b.lo;
  const Slice sums = (a.hi ^ a.lo) & (b.hi ^ b.lo);
  return {sums ^ low, high ^ low};
}

// (a1 w + a0)^2 = a1 w + (a1 + a0); in GF(4) this is also the inverse.
inline Gf4 square(Gf4 a) { return {a.hi, a.hi ^ a.lo}; }

// w (a1 w + a0) = (a1 + a0) w + a1.
inline Gf4 mulW(Gf4 a) { return {a.hi ^ a.lo, a.hi}; }

// (c z + d)(e z + f) = (ce + cf + de) z + (ce w + df).
inline Gf16 mul(Gf16 a, Gf16 b) {
  const Gf4 high = mul(a.hi, b.hi);
  const Gf4 low = mul(a.lo, b.lo);
  const Gf4 sums = mul(add(a.hi, a.lo), add(b.hi, b.lo));
  return {add(sums, low), add(mulW(high), low)};
}

// (c z + d)(c z + c + d) = c^2 w + d (c + d), an element of GF(4), so
// (c z + d)^-1 = (c z + c + d) (c^2 w + d (c + d))^-1. Zero maps to zero.
inline Gf16 inverse(Gf16 a) {
  const Gf4 sum = add(a.hi, a.lo);
  const Gf4 norm = add(mulW(square(a.hi)), mul(a.lo, sum));
  const Gf4 normInverse = square(norm);
  return {mul(normInverse, a.hi), mul(normInverse, sum)};
}

// a^2 M for a = c z + d, worked out by hand:
// a^2 = c^2 z + (c^2 w + d^2), and multiplying by w z + 1 leaves
// (d0 w + d1) z + ((c1 + d1) w + (c0 + c1 + d0 + d1)).
inline Gf16 squareTimesM(Gf16 a) {
  const Slice c1d1 = a.hi.hi ^ a.lo.hi;
  return {{a.lo.lo, a.lo.hi}, {c1d1, c1d1 ^ a.hi.lo ^ a.lo.lo}};
}

// (a y + b)(a y + a + b) = a^2 M + b (a + b), an element of GF(16), so
// (a y + b)^-1 = (a y + a + b) (a^2 M + b (a + b))^-1. Zero maps to zero.
inline Gf256 inverse(const Gf256& g) {
  const Gf16 sum = add(g.hi, g.lo);
  const Gf16 norm = add(squareTimesM(g.hi), mul(g.lo, sum));
  const Gf16 normInverse = inverse(norm);
  return {mul(normInverse, g.hi), mul(normInverse, sum)};
}

inline Gf256 fromBits(Slice y0, Slice y1, Slice y2, Slice y3, Slice y4,
                      Slice y5, Slice y6, Slice y7) {
  return {{{y7, y6}, {y5, y4}}, {{y3, y2}, {y1, y0}}};
}

// Rows 53 d8 26 66 dc d2 7e a0: the AES byte in tower coordinates.
inline Gf256 fromAes(const Slice (&x)[8]) {
  const Slice u0 = x[4] ^ x[6];
  const Slice u1 = x[1] ^ x[2];
  const Slice u2 = x[3] ^ u0;
  const Slice u3 = x[5] ^ u1;
  const Slice u4 = x[1] ^ u0;
  const Slice u5 = x[7] ^ u2;
  return fromBits(x[0] ^ u4, u5, u3, x[6] ^ u3, x[2] ^ u5, x[7] ^ u4, u2 ^ u3,
                  x[5] ^ x[7]);
}

// Rows 8e 14 4f 66 86 78 09 c6, then 5d added: the inverse affine map of
// FIPS-197 (adding 0x63 first) followed by the change into the tower.
inline Gf256 fromAesInverseAffine(const Slice (&x)[8]) {
  const Slice u0 = x[1] ^ x[2];
  const Slice u1 = x[6] ^ u0;
  const Slice u2 = x[0] ^ x[3];
  const Slice u3 = x[7] ^ u0;
  return fromBits(~(x[3] ^ u3), x[2] ^ x[4], ~(u1 ^ u2), ~(x[5] ^ u1), ~u3,
                  x[3] ^ x[4] ^ x[5] ^ x[6], ~u2, x[7] ^ u1);
}

inline void toBits(const Gf256& g, Slice (&x)[8]) {
  x[0] = g.lo.lo.lo;
  x[1] = g.lo.lo.hi;
  x[2] = g.lo.hi.lo;
  x[3] = g.lo.hi.hi;
  x[4] = g.hi.lo.lo;
  x[5] = g.hi.lo.hi;
  x[6] = g.hi.hi.lo;
  x[7] = g.hi.hi.hi;
}

// Rows 67 d0 12 f2 ba c6 0c 46: a tower element as an AES byte.
inline void toAes(const Gf256& g, Slice (&y)[8]) {
  Slice x[8];
  toBits(g, x);
  const Slice u0 = x[1] ^ x[6];
  const Slice u1 = x[2] ^ u0;
  const Slice u2 = x[4] ^ x[7];
  const Slice u3 = x[5] ^ u2;
  y[0] = x[0] ^ x[5] ^ u1;
  y[1] = x[6] ^ u2;
  y[2] = x[1] ^ x[4];
  y[3] = u0 ^ u3;
  y[4] = x[1] ^ x[3] ^ u3;
  y[5] = x[7] ^ u1;
  y[6] = x[2] ^ x[3];
  y[7] = u1;
}

// Rows 51 3b ef 11 ed 4c 90 c4, then 63 added: the change back from the
// tower followed by the affine map of FIPS-197.
inline void toAesAffine(const Gf256& g, Slice (&y)[8]) {
  Slice x[8];
  toBits(g, x);
  const Slice u0 = x[2] ^ x[6];
  const Slice u1 = x[0] ^ x[3];
  const Slice u2 = x[5] ^ u1;
  const Slice u3 = x[7] ^ u0;
  const Slice u4 = x[0] ^ x[4];
  const Slice u5 = x[1] ^ u2;
  y[0] = ~(x[6] ^ u4);
  y[1] = ~(x[4] ^ u5);
  y[2] = u3 ^ u5;
  y[3] = u4;
  y[4] = u2 ^ u3;
  y[5] = ~(x[3] ^ u0);
  y[6] = ~(x[4] ^ x[7]);
  y[7] = u3;
}

}  // namespace tower

// SubBytes on the 64 bytes held in s.
inline void subBytes(Slice (&s)[8]) {
  tower::toAesAffine(tower::inverse(tower::fromAes(s)), s);
}

// InvSubBytes on the 64 bytes held in s.
inline void invSubBytes(Slice (&s)[8]) {
  tower::toAes(tower::inverse(tower::fromAesInverseAffine(s)), s);
}

}  // namespace quarn::detail::bitsliced

#endif  // QUARN_AES_BITSLICED_SBOX_H
