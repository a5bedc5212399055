// SPDX-License-Identifier: BSD-2-Clause
// Class SHA256 (FIPS 180-4): buffering and the digest; the padding is in
// sha256_padding.cpp. Whole blocks go to the block function that
// activeSha256Blocks() chose; processBlock is the portable one
// (sha256_portable.cpp).
#include "sha256.h"

#include <algorithm>
#include <cstring>

#include "classes/sha256_internal.h"
#include "dispatch/active_kernels.h"
#include "kernels/sha256/sha256_kernels.h"
#include "kernels/sha256/sha256_padding.h"

namespace {

// The lowercase hex digit of a nibble of the digest, which may be a secret's:
// no table is indexed by it and no branch depends on it. The digits '0'..'9'
// and 'a'..'f' are two runs 39 code points apart, and `above9` is all ones
// exactly when the nibble is above 9.
char hexDigit(unsigned int nibble) {
  const unsigned int above9 = 0u - ((9u - nibble) >> 31);
  return static_cast<char>('0' + nibble + (above9 & ('a' - '0' - 10)));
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
    result += hexDigit(byte >> 4);
    result += hexDigit(byte & 15u);
  }
  return result;
}

void SHA256::getHash(unsigned char* buffer) {
  uint32_t oldHash[HashValues];
  std::memcpy(oldHash, m_hash, sizeof oldHash);

  processBuffer();

  // Each word most significant byte first (the host is little-endian).
  for (unsigned int i = 0; i < HashValues; ++i) {
    const uint32_t bigEndian = __builtin_bswap32(m_hash[i]);
    std::memcpy(buffer + 4 * i, &bigEndian, sizeof bigEndian);
  }
  std::memcpy(m_hash, oldHash, sizeof m_hash);
}

void SHA256::reset() {
  m_numBytes = 0;
  m_bufferSize = 0;
  std::memcpy(m_hash, quarn::detail::kSha256InitialState, sizeof m_hash);
}

// Exported with the class; the hasher itself compresses through
// activeSha256Blocks().
void SHA256::processBlock(const void* data) {
  quarn::detail::portableSha256Blocks(
      m_hash, static_cast<const unsigned char*>(data), 1);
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
  quarn::detail::sha256CompressFinalBlocks(h.m_hash, h.m_buffer, h.m_bufferSize,
                                           h.m_numBytes + h.m_bufferSize,
                                           compress);
}
