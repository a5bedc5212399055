// SPDX-License-Identifier: BSD-2-Clause
// What a call leaves behind of its secrets, in the three places a secret
// outlives a call unseen by the caller:
//
//   - the stack below the call: the call runs on a private stack
//     (private_stack.h), which afterwards also holds the registers, general
//     and vector, in a signal frame;
//   - the registers, at their full width: the vector registers (YMM upper
//     halves, ZMM0..31 where the OS saves them) and the AVX-512 mask
//     registers, stored aside the moment the call returns (register_file.h);
//   - every heap block released while the call runs (released_blocks.h).
//
// A secret is a byte string with a name ("round key 3", "plaintext"); any 8
// consecutive bytes of it count as a residue. The builders below name what
// each kind of call handles: a key with every round key it expands to, the
// plaintext and the blocks a chaining mode passes through the cipher, and a
// SHA-256 message schedule. Secrets held by the caller or the test itself
// must stay off the private stack and out of the call's released blocks,
// so that everything found there is the call's doing.
#ifndef QUARN_TESTS_RESIDUE_H
#define QUARN_TESTS_RESIDUE_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "aes_operations.h"
#include "bytes.h"
#include "kernels/aes/aes_portable.h"
#include "kernels/sha256/sha256_round_constants.h"
#include "private_stack.h"
#include "released_blocks.h"

namespace quarn_test {

constexpr size_t kResidueBytes = 8;

// Named byte strings; a lookup of any 8 bytes.
class Secrets {
 public:
  // The n bytes at p, as 8-byte windows at every `stride`-th byte for which
  // `keep` (when given) holds: a window of public bytes alone, such as
  // padding, would match them wherever they stand.
  void add(const std::string& name, const unsigned char* p, size_t n,
           size_t stride = 1,
           const std::function<bool(size_t at)>& keep = nullptr) {
    if (n < kResidueBytes) return;
    const auto index = static_cast<uint32_t>(names_.size());
    names_.push_back(name);
    for (size_t at = 0; at + kResidueBytes <= n; at += stride)
      if (!keep || keep(at)) needles_.emplace(load(p + at), index);
  }
  void add(const std::string& name, const Bytes& bytes) {
    add(name, bytes.data(), bytes.size());
  }
  void add(const Secrets& other) {
    const auto offset = static_cast<uint32_t>(names_.size());
    names_.insert(names_.end(), other.names_.begin(), other.names_.end());
    for (const auto& [needle, index] : other.needles_)
      needles_.emplace(needle, offset + index);
  }

  // The name of the secret whose 8 bytes start at p, or nullptr. Neither
  // allocates nor frees, so it may run inside free().
  const std::string* at(const unsigned char* p) const {
    const auto it = needles_.find(load(p));
    return it == needles_.end() ? nullptr : &names_[it->second];
  }

 private:
  static uint64_t load(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }

  std::vector<std::string> names_;
  std::unordered_map<uint64_t, uint32_t> needles_;
};

// One secret found: which, and where.
struct Residue {
  std::string secret;
  std::string where;
};

// The findings as lines, at most a few of them; "" when there are none.
inline std::string describe(const std::vector<Residue>& found) {
  constexpr size_t kShown = 6;
  std::string text;
  for (size_t i = 0; i < found.size() && i < kShown; ++i)
    text += found[i].secret + " in " + found[i].where + "\n";
  if (found.size() > kShown)
    text += "and " + std::to_string(found.size() - kShown) + " more\n";
  return text;
}

// Runs calls on a private stack and reports their residues.
class ResidueObserver {
 public:
  std::vector<Residue> observe(const std::function<void()>& call,
                               const Secrets& secrets) {
    HeapFindings heap{&secrets};
    const Bytes* stack = nullptr;
    {
      const ReleaseWatch watch(lookIntoReleased, &heap);
      stack = &stack_.run(call);
    }
    std::vector<Residue> found;
    for (size_t i = 0; i < heap.count && i < HeapFindings::kKept; ++i)
      found.push_back(
          {*heap.found[i].secret, "a released heap block of " +
                                      std::to_string(heap.found[i].blockBytes) +
                                      " bytes, at byte " +
                                      std::to_string(heap.found[i].offset)});
    scanStack(*stack, secrets, found);
    scanRegisters(stack_.registers(), secrets, found);
    return found;
  }

 private:
  // What the release watch finds, kept without allocating.
  struct HeapFindings {
    static constexpr size_t kKept = 8;
    const Secrets* secrets;
    struct {
      const std::string* secret;
      size_t blockBytes, offset;
    } found[kKept] = {};
    size_t count = 0;
  };

  static void lookIntoReleased(void* context, const unsigned char* block,
                               size_t n) {
    auto& heap = *static_cast<HeapFindings*>(context);
    for (size_t at = 0; at + kResidueBytes <= n; ++at)
      if (const std::string* secret = heap.secrets->at(block + at)) {
        if (heap.count < HeapFindings::kKept)
          heap.found[heap.count] = {secret, n, at};
        ++heap.count;
        return;
      }
  }

  // The stack from its lowest written byte up: all that any run wrote.
  static void scanStack(const Bytes& stack, const Secrets& secrets,
                        std::vector<Residue>& found) {
    size_t first = 0;
    while (first < stack.size() && stack[first] == PrivateStack::kFill) ++first;
    for (size_t at = first; at + kResidueBytes <= stack.size(); ++at)
      if (const std::string* secret = secrets.at(stack.data() + at)) {
        found.push_back({*secret, "the stack, " +
                                      std::to_string(stack.size() - at) +
                                      " bytes below its top"});
        at += kResidueBytes - 1;
      }
  }

  // Every secret in every register, each where it starts: a register may
  // hold pieces of several (one per lane).
  static void scanRegisters(const RegisterFile& r, const Secrets& secrets,
                            std::vector<Residue>& found) {
    for (size_t reg = 0; reg < r.count; ++reg)
      scanRegister(r.vectors + reg * r.bytes, r.bytes,
                   std::string(r.name) + std::to_string(reg), 16, secrets,
                   found);
    for (size_t reg = 0; reg < r.maskCount; ++reg)
      scanRegister(r.masks + reg * RegisterFile::kMaskBytes,
                   RegisterFile::kMaskBytes, "k" + std::to_string(reg), 0,
                   secrets, found);
  }

  // The `bytes` of one register; `narrowBytes` is the width of its narrow
  // name (XMM's 16), beyond which a finding is marked, or 0.
  static void scanRegister(const unsigned char* bytes, size_t n,
                           const std::string& name, size_t narrowBytes,
                           const Secrets& secrets,
                           std::vector<Residue>& found) {
    for (size_t at = 0; at + kResidueBytes <= n; ++at)
      if (const std::string* secret = secrets.at(bytes + at)) {
        found.push_back(
            {*secret,
             name + " bytes " + std::to_string(at) + ".." +
                 std::to_string(at + 7) +
                 (narrowBytes && at >= narrowBytes ? " (above XMM)" : "")});
        at += kResidueBytes - 1;
      }
  }

  PrivateStack stack_;
};

// ---- What each kind of call handles ----

// The key and every round key it expands to, as the kernels hold them: the
// schedule's round keys, and those of the equivalent inverse cipher
// (InvMixColumns applied to rounds 1..Nr-1), which the x86 kernels decrypt
// with.
inline Secrets aesKeySecrets(const KeyShape& shape, const unsigned char* key) {
  namespace portable = quarn::detail::aes_portable;
  Secrets s;
  s.add("the key", key, shape.keyBytes());
  Bytes schedule(shape.scheduleBytes());
  portable::KeyExpansion(key, shape.nk, schedule.data());
  for (unsigned int r = 0; r <= shape.rounds; ++r) {
    const unsigned char* k = schedule.data() + kAesBlock * r;
    s.add("round key " + std::to_string(r), k, kAesBlock);
    if (r == 0 || r == shape.rounds) continue;
    s.add("inverse-cipher round key " + std::to_string(r),
          inverseCipherRoundKey(k));
  }
  return s;
}

inline Secrets aesKeySecrets(const KeyShape& shape, const Bytes& key) {
  return aesKeySecrets(shape, key.data());
}

// What one mode operation on `in` (giving `out`) handles besides the key:
// the plaintext, and the blocks the chaining modes pass through the cipher
// (with C(-1) = iv): CFB's keystream E(C(j-1)) = P(j) ^ C(j), and CBC's
// cipher input P(j) ^ C(j-1), the output of its decryption.
inline Secrets aesDataSecrets(const ModeOperation& op, const Bytes& iv,
                              const Bytes& in, const Bytes& out) {
  const Bytes& plain = op.encrypts() ? in : out;
  const Bytes& cipher = op.encrypts() ? out : in;
  Secrets s;
  s.add("plaintext", plain);
  if (!op.chained()) return s;
  for (size_t j = 0; j * kAesBlock < plain.size(); ++j) {
    const unsigned char* p = plain.data() + kAesBlock * j;
    const unsigned char* c = op.mode == Mode::CFB
                                 ? cipher.data() + kAesBlock * j
                             : j == 0 ? iv.data()
                                      : cipher.data() + kAesBlock * (j - 1);
    Bytes block(kAesBlock);
    for (size_t i = 0; i < kAesBlock; ++i) block[i] = p[i] ^ c[i];
    s.add((op.mode == Mode::CFB ? "keystream block " : "CBC cipher block ") +
              std::to_string(j),
          block);
  }
  return s;
}

// The message schedule W(0..63) of one 64-byte block (FIPS 180-4, 6.2.2).
inline std::vector<uint32_t> sha256Schedule(const unsigned char* block) {
  const auto ror = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  std::vector<uint32_t> w(64);
  for (int t = 0; t < 16; ++t)
    w[t] = uint32_t{block[4 * t]} << 24 | uint32_t{block[4 * t + 1]} << 16 |
           uint32_t{block[4 * t + 2]} << 8 | block[4 * t + 3];
  for (int t = 16; t < 64; ++t) {
    const uint32_t s0 =
        ror(w[t - 15], 7) ^ ror(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const uint32_t s1 =
        ror(w[t - 2], 17) ^ ror(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = s1 + w[t - 7] + s0 + w[t - 16];
  }
  return w;
}

inline Bytes wordBytes(const std::vector<uint32_t>& words) {
  Bytes bytes(4 * words.size());
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

// What compressing `count` 64-byte blocks handles: each block, its message
// schedule W(t) and the round inputs W(t) + K(t), as host-order words in the
// order of t, the form every kernel keeps them in. Only the first
// `messageBytes` bytes are the caller's message; the padding behind them is
// public, so windows that hold nothing but padding, and the schedule of a
// block of padding alone, are left out.
inline Secrets sha256Secrets(const unsigned char* blocks, size_t count,
                             size_t messageBytes = SIZE_MAX) {
  constexpr size_t kWord = 4;
  Secrets s;
  for (size_t b = 0; b < count; ++b) {
    const unsigned char* block = blocks + 64 * b;
    const size_t mine = messageBytes <= 64 * b
                            ? 0
                            : std::min<size_t>(64, messageBytes - 64 * b);
    if (mine == 0) continue;
    const std::string which = " of block " + std::to_string(b);
    s.add("message" + which, block, mine);
    // A window of words t and t+1 holds the message when word t does, or
    // when t+1 is past the 16 words read from the block.
    const size_t lastWord = (mine - 1) / kWord;
    const auto holdsMessage = [lastWord](size_t at) {
      const size_t t = at / kWord;
      return t <= lastWord || t + 1 >= 16;
    };
    std::vector<uint32_t> w = sha256Schedule(block);
    s.add("message schedule" + which, wordBytes(w).data(), 4 * w.size(), kWord,
          holdsMessage);
    for (int t = 0; t < 64; ++t)
      w[t] += quarn::detail::kSha256RoundConstants[t];
    s.add("round inputs W+K" + which, wordBytes(w).data(), 4 * w.size(), kWord,
          holdsMessage);
  }
  return s;
}

// What a lane kernel handles compressing `count` blocks at each of
// lanes[0..]: each lane's blocks, schedule and round inputs as above, and
// the same words as the lanes' registers hold them, word j of lane j beside
// word t of lane j + 1.
inline Secrets sha256LaneSecrets(const std::vector<const unsigned char*>& lanes,
                                 size_t count) {
  Secrets s;
  for (const unsigned char* lane : lanes) s.add(sha256Secrets(lane, count));
  for (size_t b = 0; b < count; ++b) {
    std::vector<std::vector<uint32_t>> w;
    for (const unsigned char* lane : lanes)
      w.push_back(sha256Schedule(lane + 64 * b));
    for (int t = 0; t < 64; ++t) {
      std::vector<uint32_t> across, withK;
      for (const auto& lane : w) {
        across.push_back(lane[t]);
        withK.push_back(lane[t] + quarn::detail::kSha256RoundConstants[t]);
      }
      const std::string which = " across the lanes, word " + std::to_string(t) +
                                " of block " + std::to_string(b);
      s.add("message schedule" + which, wordBytes(across).data(),
            4 * across.size(), 4);
      s.add("round inputs W+K" + which, wordBytes(withK).data(),
            4 * withK.size(), 4);
    }
  }
  return s;
}

// The padded message (FIPS 180-4, 5.1.1): what a hasher compresses.
inline Bytes sha256Padded(const Bytes& message) {
  Bytes padded = message;
  padded.push_back(0x80);
  while (padded.size() % 64 != 56) padded.push_back(0);
  const uint64_t bits = uint64_t{message.size()} * 8;
  for (int shift = 56; shift >= 0; shift -= 8)
    padded.push_back(static_cast<unsigned char>(bits >> shift));
  return padded;
}

}  // namespace quarn_test

#endif  // QUARN_TESTS_RESIDUE_H
