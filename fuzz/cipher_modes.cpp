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
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "fuzz_support.h"

using namespace quarn::fuzz;
using quarn::detail::AesBlockKernel;
using quarn::detail::AesKernels;

namespace {

enum Flags : uint8_t { kShortKey = 1, kShortIv = 2, kPartialBlock = 4 };

struct ModeCase {
  const char* name;
  AesBlockKernel AesKernels::*kernel;
  bool chained;
  bool encrypt;
  // The public vector form of the mode.
  Bytes (*vectorForm)(AES&, const Bytes&, const Bytes&, const Bytes&);
  // The public array form of the mode.
  unsigned char* (*arrayForm)(AES&, const Bytes&, const Bytes&, const Bytes&);
};

const ModeCase kModes[] = {
    {"ecb-enc", &AesKernels::ecbEncrypt, false, true,
     [](AES& a, const Bytes& in, const Bytes& k, const Bytes&) {
       return a.EncryptECB(in, k);
     },
     [](AES& a, const Bytes& in, const Bytes& k, const Bytes&) {
       return a.EncryptECB(in.data(), in.size(), k.data());
     }},
    {"ecb-dec", &AesKernels::ecbDecrypt, false, false,
     [](AES& a, const Bytes& in, const Bytes& k, const Bytes&) {
       return a.DecryptECB(in, k);
     },
     [](AES& a, const Bytes& in, const Bytes& k, const Bytes&) {
       return a.DecryptECB(in.data(), in.size(), k.data());
     }},
    {"cbc-enc", &AesKernels::cbcEncrypt, true, true,
     [](AES& a, const Bytes& in, const Bytes& k, const Bytes& iv) {
       return a.EncryptCBC(in, k, iv);
     },
     [](AES& a, const Bytes& in, const Bytes& k, const Bytes& iv) {
       return a.EncryptCBC(in.data(), in.size(), k.data(), iv.data());
     }},
    {"cbc-dec", &AesKernels::cbcDecrypt, true, false,
     [](AES& a, const Bytes& in, const Bytes& k, const Bytes& iv) {
       return a.DecryptCBC(in, k, iv);
     },
     [](AES& a, const Bytes& in, const Bytes& k, const Bytes& iv) {
       return a.DecryptCBC(in.data(), in.size(), k.data(), iv.data());
     }},
    {"cfb-enc", &AesKernels::cfbEncrypt, true, true,
     [](AES& a, const Bytes& in, const Bytes& k, const Bytes& iv) {
       return a.EncryptCFB(in, k, iv);
     },
     [](AES& a, const Bytes& in, const Bytes& k, const Bytes& iv) {
       return a.EncryptCFB(in.data(), in.size(), k.data(), iv.data());
     }},
    {"cfb-dec", &AesKernels::cfbDecrypt, true, false,
     [](AES& a, const Bytes& in, const Bytes& k, const Bytes& iv) {
       return a.DecryptCFB(in, k, iv);
     },
     [](AES& a, const Bytes& in, const Bytes& k, const Bytes& iv) {
       return a.DecryptCFB(in.data(), in.size(), k.data(), iv.data());
     }},
};

// Cut points that leave the whole message to one call.
constexpr uint32_t kOnePiece[3] = {0, 0, 0};

// The mode that undoes each mode, by index in kModes.
constexpr size_t kInverse[] = {1, 0, 3, 2, 5, 4};

struct Schedule {
  unsigned int nk, rounds;
  unsigned char bytes[16 * 15];
};

Schedule expand(const AesKernels& set, const Bytes& key, unsigned int nk) {
  Schedule s{nk, nk + 6, {}};
  set.expandKey(key.data(), nk, s.bytes);
  return s;
}

// Runs a kernel over the message in the pieces given by the cut points
// (block counts), carrying the chain from piece to piece.
Bytes runInPieces(AesBlockKernel kernel, const Schedule& s, const Bytes& iv,
                  const Bytes& in, const uint32_t cuts[3]) {
  Bytes out(in.size());
  unsigned char chain[kBlock];
  std::memcpy(chain, iv.data(), kBlock);
  const size_t blocks = in.size() / kBlock;
  size_t done = 0;
  for (int i = 0; i <= 3; ++i) {
    const size_t n =
        i < 3 ? std::min<size_t>(cuts[i], blocks - done) : blocks - done;
    if (n)
      kernel(s.bytes, s.rounds, chain, in.data() + done * kBlock,
             out.data() + done * kBlock, n);
    done += n;
  }
  return out;
}

Bytes runInPlace(AesBlockKernel kernel, const Schedule& s, const Bytes& iv,
                 Bytes buf) {
  unsigned char chain[kBlock];
  std::memcpy(chain, iv.data(), kBlock);
  if (!buf.empty())
    kernel(s.bytes, s.rounds, chain, buf.data(), buf.data(),
           buf.size() / kBlock);
  return buf;
}

// Each mode from its definition over the single-block cipher E or D.
Bytes byDefinition(size_t mode, const Schedule& s, const Bytes& iv,
                   const Bytes& in) {
  const AesKernels& p = quarn::detail::portableAesKernels();
  Bytes out(in.size());
  unsigned char prev[kBlock], t[kBlock], unused[kBlock];
  std::memcpy(prev, iv.data(), kBlock);
  auto E = [&](const unsigned char* x, unsigned char* y) {
    p.ecbEncrypt(s.bytes, s.rounds, unused, x, y, 1);
  };
  auto D = [&](const unsigned char* x, unsigned char* y) {
    p.ecbDecrypt(s.bytes, s.rounds, unused, x, y, 1);
  };
  for (size_t at = 0; at < in.size(); at += kBlock) {
    const unsigned char* x = in.data() + at;
    unsigned char* y = out.data() + at;
    switch (mode) {
      case 0:
        E(x, y);
        break;
      case 1:
        D(x, y);
        break;
      case 2:
        for (size_t i = 0; i < kBlock; ++i) t[i] = x[i] ^ prev[i];
        E(t, y);
        std::memcpy(prev, y, kBlock);
        break;
      case 3:
        D(x, t);
        for (size_t i = 0; i < kBlock; ++i) y[i] = t[i] ^ prev[i];
        std::memcpy(prev, x, kBlock);
        break;
      case 4:
        E(prev, t);
        for (size_t i = 0; i < kBlock; ++i) y[i] = x[i] ^ t[i];
        std::memcpy(prev, y, kBlock);
        break;
      case 5:
        E(prev, t);
        for (size_t i = 0; i < kBlock; ++i) y[i] = x[i] ^ t[i];
        std::memcpy(prev, x, kBlock);
        break;
    }
  }
  return out;
}

std::vector<const AesKernels*> kernelSets() {
  std::vector<const AesKernels*> sets = {&quarn::detail::portableAesKernels()};
  if (const AesKernels* k = quarn::detail::aesniKernels()) sets.push_back(k);
  if (const AesKernels* k = quarn::detail::vaesKernels()) sets.push_back(k);
  sets.push_back(&quarn::detail::activeAesKernels());
  return sets;
}

void checkKernels(const Bytes& key, unsigned int nk, const Bytes& iv,
                  const Bytes& msg, const uint32_t cuts[3]) {
  static const std::vector<const AesKernels*> sets = kernelSets();
  const Schedule reference = expand(*sets[0], key, nk);
  for (size_t m = 0; m < std::size(kModes); ++m) {
    const Bytes want =
        runInPieces(sets[0]->*kModes[m].kernel, reference, iv, msg, kOnePiece);
    FUZZ_CHECK(byDefinition(m, reference, iv, msg) == want);
    for (const AesKernels* set : sets) {
      const Schedule s = expand(*set, key, nk);
      FUZZ_CHECK(std::memcmp(s.bytes, reference.bytes, 16 * (s.rounds + 1)) ==
                 0);
      const AesBlockKernel kernel = set->*kModes[m].kernel;
      FUZZ_CHECK(runInPieces(kernel, s, iv, msg, cuts) == want);
      FUZZ_CHECK(runInPlace(kernel, s, iv, msg) == want);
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
void checkPublicClass(AESKeyLength length, const Bytes& key, const Bytes& iv,
                      const Bytes& msg, const Bytes& fullKey,
                      const Bytes& fullIv) {
  AES aes(length);
  const unsigned int nk = 4 + 2 * static_cast<unsigned int>(length);
  const bool shortKey = key.size() < 4 * nk;
  const bool partial = msg.size() % kBlock != 0;
  const Schedule s = expand(quarn::detail::portableAesKernels(), fullKey, nk);
  for (size_t m = 0; m < std::size(kModes); ++m) {
    const ModeCase& mode = kModes[m];
    const bool shortIv = mode.chained && iv.size() < kBlock;
    if (shortKey || shortIv || partial) {
      const bool badArgument = shortKey || shortIv;
      if (badArgument && !partial)
        FUZZ_CHECK(throws<std::invalid_argument>(
            [&] { mode.vectorForm(aes, msg, key, iv); }));
      else if (partial && !badArgument)
        FUZZ_CHECK(throws<std::length_error>(
            [&] { mode.vectorForm(aes, msg, key, iv); }));
      else
        FUZZ_CHECK(throws<std::logic_error>(
            [&] { mode.vectorForm(aes, msg, key, iv); }));
      if (partial)
        FUZZ_CHECK(throws<std::length_error>(
            [&] { delete[] mode.arrayForm(aes, msg, fullKey, fullIv); }));
      continue;
    }
    const Bytes want = runInPlace(
        quarn::detail::portableAesKernels().*mode.kernel, s, fullIv, msg);
    const Bytes got = mode.vectorForm(aes, msg, key, iv);
    FUZZ_CHECK(got == want);
    std::unique_ptr<unsigned char[]> array(mode.arrayForm(aes, msg, key, iv));
    FUZZ_CHECK(msg.empty() ||
               std::memcmp(array.get(), want.data(), want.size()) == 0);
    FUZZ_CHECK(kModes[kInverse[m]].vectorForm(aes, got, key, iv) == msg);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputReader reader(data, size);
  const auto length = static_cast<AESKeyLength>(reader.byte() % 3);
  const unsigned int nk = 4 + 2 * static_cast<unsigned int>(length);
  const uint8_t flags = reader.byte();
  Bytes fullKey = reader.take(32);
  fullKey.resize(32);
  Bytes fullIv = reader.take(16);
  fullIv.resize(16);
  uint32_t cuts[3];
  for (uint32_t& c : cuts) c = reader.u16() % 64;
  Bytes msg = reader.rest();

  const Bytes whole(msg.begin(), msg.begin() + msg.size() / kBlock * kBlock);
  checkKernels(fullKey, nk, fullIv, whole, cuts);

  // Longer keys and ivs than needed are allowed; only their leading bytes
  // count, so the trimmed and the full ones must agree.
  Bytes key(fullKey.begin(), fullKey.begin() + 4 * nk);
  Bytes iv = fullIv;
  if (flags & kShortKey) key.resize(flags % (4 * nk));
  if (flags & kShortIv) iv.resize(flags % kBlock);
  if (!(flags & kPartialBlock)) msg = whole;
  checkPublicClass(length, key, iv, msg, fullKey, fullIv);
  return 0;
}
