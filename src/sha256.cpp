// SHA-256 (FIPS 180-4): buffering, padding and the portable compression.
#include "sha256.h"

#include <algorithm>
#include <cstring>

#include "sha256_kernels.h"

namespace {

const char dec2hex[] = "0123456789abcdef";

// H(0): the first 32 bits of the fractional parts of the square roots of the
// first eight primes.
const uint32_t initialHash[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372,
                                 0xa54ff53a, 0x510e527f, 0x9b05688c,
                                 0x1f83d9ab, 0x5be0cd19};

// a rotated right by c bits.
inline uint32_t rotate(uint32_t a, uint32_t c) {
  return (a >> c) | (a << ((32 - c) & 31));
}

// x with its four bytes in reverse order.
inline uint32_t swap(uint32_t x) {
  return (x >> 24) | ((x >> 8) & 0x0000ff00) | ((x << 8) & 0x00ff0000) |
         (x << 24);
}

// Sigma1(e) + Ch(e, f, g).
inline uint32_t f1(uint32_t e, uint32_t f, uint32_t g) {
  const uint32_t sigma1 = rotate(e, 6) ^ rotate(e, 11) ^ rotate(e, 25);
  const uint32_t choose = g ^ (e & (f ^ g));
  return sigma1 + choose;
}

// Sigma0(a) + Maj(a, b, c).
inline uint32_t f2(uint32_t a, uint32_t b, uint32_t c) {
  const uint32_t sigma0 = rotate(a, 2) ^ rotate(a, 13) ^ rotate(a, 22);
  const uint32_t majority = (a & b) | (c & (a | b));
  return sigma0 + majority;
}

}  // namespace

SHA256::SHA256() { reset(); }

std::string SHA256::operator()(const void* data, size_t numBytes) {
  reset();
  add(data, numBytes);
  return getHash();
}

std::string SHA256::operator()(const std::string& text) {
  return (*this)(text.c_str(), text.size());
}

void SHA256::add(const void* data, size_t numBytes) {
  SHA256Internal::add(*this, data, numBytes,
                      quarn::detail::activeSha256Blocks());
}

std::string SHA256::getHash() {
  unsigned char rawHash[HashBytes];
  getHash(rawHash);

  std::string result;
  result.reserve(2 * HashBytes);
  for (unsigned char byte : rawHash) {
    result += dec2hex[byte >> 4];
    result += dec2hex[byte & 15];
  }
  return result;
}

void SHA256::getHash(unsigned char* buffer) {
  uint32_t oldHash[HashValues];
  std::memcpy(oldHash, m_hash, sizeof oldHash);

  processBuffer();

  for (unsigned int i = 0; i < HashValues; ++i) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint32_t bigEndian = swap(m_hash[i]);
#else
    const uint32_t bigEndian = m_hash[i];
#endif
    std::memcpy(buffer + 4 * i, &bigEndian, sizeof bigEndian);
  }
  // Restored whole rather than word by word: the kernels load the state in
  // 16-byte pieces, which wide stores can forward to and narrow ones cannot.
  std::memcpy(m_hash, oldHash, sizeof m_hash);
}

void SHA256::reset() {
  m_numBytes = 0;
  m_bufferSize = 0;

  std::memcpy(m_hash, initialHash, sizeof m_hash);  // wide stores, as above
}

void SHA256::processBlock(const void* data) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);

  // The block may lie at any address, so each word is copied out bytewise
  // and then turned into the big-endian value the standard reads.
  uint32_t words[64];
  for (int i = 0; i < 16; ++i) {
    uint32_t word;
    std::memcpy(&word, bytes + 4 * i, sizeof word);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    words[i] = swap(word);
#else
    words[i] = word;
#endif
  }

  // W(t) for the eight rounds from `first` on.
  const auto extendSchedule = [&words](int first) {
    for (int t = first; t < first + 8; ++t) {
      const uint32_t w15 = words[t - 15];
      const uint32_t w2 = words[t - 2];
      const uint32_t sigma0 = rotate(w15, 7) ^ rotate(w15, 18) ^ (w15 >> 3);
      const uint32_t sigma1 = rotate(w2, 17) ^ rotate(w2, 19) ^ (w2 >> 10);
      words[t] = sigma1 + words[t - 7] + sigma0 + words[t - 16];
    }
  };

  // One round on the variables in their current roles. Instead of moving
  // all eight values along, the caller rotates the roles: the variable that
  // received x + y plays a next, the one that received d + x plays e.
  const auto round = [](uint32_t a, uint32_t b, uint32_t c, uint32_t& d,
                        uint32_t e, uint32_t f, uint32_t g, uint32_t& h,
                        uint32_t k, uint32_t w) {
    const uint32_t x = f1(e, f, g) + h + k + w;
    const uint32_t y = f2(a, b, c);
    d += x;
    h = x + y;
  };

  uint32_t a = m_hash[0];
  uint32_t b = m_hash[1];
  uint32_t c = m_hash[2];
  uint32_t d = m_hash[3];
  uint32_t e = m_hash[4];
  uint32_t f = m_hash[5];
  uint32_t g = m_hash[6];
  uint32_t h = m_hash[7];

  round(a, b, c, d, e, f, g, h, 0x428a2f98, words[0]);
  round(h, a, b, c, d, e, f, g, 0x71374491, words[1]);
  round(g, h, a, b, c, d, e, f, 0xb5c0fbcf, words[2]);
  round(f, g, h, a, b, c, d, e, 0xe9b5dba5, words[3]);
  round(e, f, g, h, a, b, c, d, 0x3956c25b, words[4]);
  round(d, e, f, g, h, a, b, c, 0x59f111f1, words[5]);
  round(c, d, e, f, g, h, a, b, 0x923f82a4, words[6]);
  round(b, c, d, e, f, g, h, a, 0xab1c5ed5, words[7]);
  round(a, b, c, d, e, f, g, h, 0xd807aa98, words[8]);
  round(h, a, b, c, d, e, f, g, 0x12835b01, words[9]);
  round(g, h, a, b, c, d, e, f, 0x243185be, words[10]);
  round(f, g, h, a, b, c, d, e, 0x550c7dc3, words[11]);
  round(e, f, g, h, a, b, c, d, 0x72be5d74, words[12]);
  round(d, e, f, g, h, a, b, c, 0x80deb1fe, words[13]);
  round(c, d, e, f, g, h, a, b, 0x9bdc06a7, words[14]);
  round(b, c, d, e, f, g, h, a, 0xc19bf174, words[15]);
  extendSchedule(16);
  round(a, b, c, d, e, f, g, h, 0xe49b69c1, words[16]);
  round(h, a, b, c, d, e, f, g, 0xefbe4786, words[17]);
  round(g, h, a, b, c, d, e, f, 0x0fc19dc6, words[18]);
  round(f, g, h, a, b, c, d, e, 0x240ca1cc, words[19]);
  round(e, f, g, h, a, b, c, d, 0x2de92c6f, words[20]);
  round(d, e, f, g, h, a, b, c, 0x4a7484aa, words[21]);
  round(c, d, e, f, g, h, a, b, 0x5cb0a9dc, words[22]);
  round(b, c, d, e, f, g, h, a, 0x76f988da, words[23]);
  extendSchedule(24);
  round(a, b, c, d, e, f, g, h, 0x983e5152, words[24]);
  round(h, a, b, c, d, e, f, g, 0xa831c66d, words[25]);
  round(g, h, a, b, c, d, e, f, 0xb00327c8, words[26]);
  round(f, g, h, a, b, c, d, e, 0xbf597fc7, words[27]);
  round(e, f, g, h, a, b, c, d, 0xc6e00bf3, words[28]);
  round(d, e, f, g, h, a, b, c, 0xd5a79147, words[29]);
  round(c, d, e, f, g, h, a, b, 0x06ca6351, words[30]);
  round(b, c, d, e, f, g, h, a, 0x14292967, words[31]);
  extendSchedule(32);
  round(a, b, c, d, e, f, g, h, 0x27b70a85, words[32]);
  round(h, a, b, c, d, e, f, g, 0x2e1b2138, words[33]);
  round(g, h, a, b, c, d, e, f, 0x4d2c6dfc, words[34]);
  round(f, g, h, a, b, c, d, e, 0x53380d13, words[35]);
  round(e, f, g, h, a, b, c, d, 0x650a7354, words[36]);
  round(d, e, f, g, h, a, b, c, 0x766a0abb, words[37]);
  round(c, d, e, f, g, h, a, b, 0x81c2c92e, words[38]);
  round(b, c, d, e, f, g, h, a, 0x92722c85, words[39]);
  extendSchedule(40);
  round(a, b, c, d, e, f, g, h, 0xa2bfe8a1, words[40]);
  round(h, a, b, c, d, e, f, g, 0xa81a664b, words[41]);
  round(g, h, a, b, c, d, e, f, 0xc24b8b70, words[42]);
  round(f, g, h, a, b, c, d, e, 0xc76c51a3, words[43]);
  round(e, f, g, h, a, b, c, d, 0xd192e819, words[44]);
  round(d, e, f, g, h, a, b, c, 0xd6990624, words[45]);
  round(c, d, e, f, g, h, a, b, 0xf40e3585, words[46]);
  round(b, c, d, e, f, g, h, a, 0x106aa070, words[47]);
  extendSchedule(48);
  round(a, b, c, d, e, f, g, h, 0x19a4c116, words[48]);
  round(h, a, b, c, d, e, f, g, 0x1e376c08, words[49]);
  round(g, h, a, b, c, d, e, f, 0x2748774c, words[50]);
  round(f, g, h, a, b, c, d, e, 0x34b0bcb5, words[51]);
  round(e, f, g, h, a, b, c, d, 0x391c0cb3, words[52]);
  round(d, e, f, g, h, a, b, c, 0x4ed8aa4a, words[53]);
  round(c, d, e, f, g, h, a, b, 0x5b9cca4f, words[54]);
  round(b, c, d, e, f, g, h, a, 0x682e6ff3, words[55]);
  extendSchedule(56);
  round(a, b, c, d, e, f, g, h, 0x748f82ee, words[56]);
  round(h, a, b, c, d, e, f, g, 0x78a5636f, words[57]);
  round(g, h, a, b, c, d, e, f, 0x84c87814, words[58]);
  round(f, g, h, a, b, c, d, e, 0x8cc70208, words[59]);
  round(e, f, g, h, a, b, c, d, 0x90befffa, words[60]);
  round(d, e, f, g, h, a, b, c, 0xa4506ceb, words[61]);
  round(c, d, e, f, g, h, a, b, 0xbef9a3f7, words[62]);
  round(b, c, d, e, f, g, h, a, 0xc67178f2, words[63]);

  m_hash[0] += a;
  m_hash[1] += b;
  m_hash[2] += c;
  m_hash[3] += d;
  m_hash[4] += e;
  m_hash[5] += f;
  m_hash[6] += g;
  m_hash[7] += h;
}

void SHA256::processBuffer() {
  SHA256Internal::processBuffer(*this, quarn::detail::activeSha256Blocks());
}

void SHA256Internal::add(SHA256& h, const void* data, size_t numBytes,
                         Sha256BlocksFn compress) {
  if (numBytes == 0) return;  // data may be null then
  const unsigned char* cursor = static_cast<const unsigned char*>(data);

  if (h.m_bufferSize > 0) {
    const size_t head = std::min(numBytes, SHA256::BlockSize - h.m_bufferSize);
    std::memcpy(h.m_buffer + h.m_bufferSize, cursor, head);
    h.m_bufferSize += head;
    cursor += head;
    numBytes -= head;
    if (h.m_bufferSize < SHA256::BlockSize) return;
    compress(h.m_hash, h.m_buffer, 1);
    h.m_numBytes += SHA256::BlockSize;
    h.m_bufferSize = 0;
  }

  // Whole blocks straight from the caller's memory, in one kernel call.
  const size_t blocks = numBytes / SHA256::BlockSize;
  if (blocks > 0) {
    compress(h.m_hash, cursor, blocks);
    const size_t wholeBytes = blocks * SHA256::BlockSize;
    h.m_numBytes += wholeBytes;
    cursor += wholeBytes;
    numBytes -= wholeBytes;
  }

  std::memcpy(h.m_buffer, cursor, numBytes);
  h.m_bufferSize = numBytes;
}

void SHA256Internal::processBuffer(SHA256& h, Sha256BlocksFn compress) {
  constexpr size_t blockBits = SHA256::BlockSize * 8;
  constexpr size_t lengthFieldBits = 64;

  // The position of the length field: behind the waiting bits and the 1 bit,
  // in this block if 64 bits remain there, else in the next one.
  size_t paddedLength = h.m_bufferSize * 8 + 1;
  const size_t used = paddedLength % blockBits;
  paddedLength -= used;
  paddedLength += used <= blockBits - lengthFieldBits
                      ? blockBits - lengthFieldBits
                      : 2 * blockBits - lengthFieldBits;
  paddedLength /= 8;

  unsigned char extra[SHA256::BlockSize];
  h.m_buffer[h.m_bufferSize] = 0x80;
  std::memset(h.m_buffer + h.m_bufferSize + 1, 0,
              SHA256::BlockSize - h.m_bufferSize - 1);
  if (paddedLength > SHA256::BlockSize)
    std::memset(extra, 0, paddedLength - SHA256::BlockSize);

  const uint64_t msgBits = (h.m_numBytes + h.m_bufferSize) * 8;
  unsigned char* lengthField = paddedLength < SHA256::BlockSize
                                   ? h.m_buffer + paddedLength
                                   : extra + (paddedLength - SHA256::BlockSize);
  for (int i = 0; i < 8; ++i)
    lengthField[i] = static_cast<unsigned char>(msgBits >> (56 - 8 * i));

  compress(h.m_hash, h.m_buffer, 1);
  if (paddedLength > SHA256::BlockSize) compress(h.m_hash, extra, 1);
}

void SHA256Internal::portableBlocks(uint32_t state[8],
                                    const unsigned char* data, size_t blocks) {
  SHA256 h;
  std::memcpy(h.m_hash, state, sizeof h.m_hash);
  for (size_t i = 0; i < blocks; ++i)
    h.processBlock(data + i * SHA256::BlockSize);
  std::memcpy(state, h.m_hash, sizeof h.m_hash);
}

namespace quarn::detail {
namespace {

Sha256BlocksFn fastestAvailable() {
#ifndef QUARN_PORTABLE_ONLY
  if (Sha256BlocksFn shani = sha256ShaniBlocks()) return shani;
#endif
  return &SHA256Internal::portableBlocks;
}

}  // namespace

Sha256BlocksFn activeSha256Blocks() {
  static const Sha256BlocksFn chosen = fastestAvailable();
  return chosen;
}

}  // namespace quarn::detail
