// SPDX-License-Identifier: BSD-2-Clause
// A program that includes OpenSSL's <openssl/sha.h>, whose function SHA256
// hides the global class of that name, beside quarn's headers: it names the
// classes through namespace quarn (and once as `class SHA256`, the form for
// code that uses the global name) and checks quarn's digests against
// OpenSSL's on lengths around the block and padding boundaries. Prints what
// failed and exits 1, or prints "ok".
#include <openssl/sha.h>
#include <quarn/aes.h>
#include <quarn/sha256.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const char* what, size_t length) {
  if (!ok) {
    std::printf("FAILED: %s (%zu bytes)\n", what, length);
    ++failures;
  }
}

}  // namespace

int main() {
  std::vector<unsigned char> message(1000);
  for (size_t i = 0; i < message.size(); ++i)
    message[i] = static_cast<unsigned char>(i * 131 + 7);

  for (size_t length : {0, 3, 55, 56, 63, 64, 65, 119, 120, 128, 1000}) {
    unsigned char expected[SHA256_DIGEST_LENGTH];
    SHA256(message.data(), length, expected);  // OpenSSL's function

    quarn::SHA256 hasher;
    hasher.add(message.data(), length);
    unsigned char digest[quarn::SHA256::HashBytes];
    hasher.getHash(digest);
    check(std::memcmp(digest, expected, sizeof digest) == 0,
          "quarn::SHA256 against OpenSSL", length);

    class SHA256 global;
    global.add(message.data(), length);
    global.getHash(digest);
    check(std::memcmp(digest, expected, sizeof digest) == 0,
          "class SHA256 against OpenSSL", length);
  }

  // FIPS-197 C.1 through the namespace's names for the cipher.
  quarn::AES cipher(quarn::AESKeyLength::AES_128);
  unsigned char key[16], plain[16];
  for (int i = 0; i < 16; ++i) {
    key[i] = static_cast<unsigned char>(i);
    plain[i] = static_cast<unsigned char>(i * 0x11);
  }
  const unsigned char expected[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b,
                                      0x04, 0x30, 0xd8, 0xcd, 0xb7, 0x80,
                                      0x70, 0xb4, 0xc5, 0x5a};
  unsigned char* encrypted = cipher.EncryptECB(plain, sizeof plain, key);
  check(std::memcmp(encrypted, expected, sizeof expected) == 0,
        "quarn::AES, FIPS-197 C.1", sizeof plain);
  delete[] encrypted;

  if (failures == 0) std::printf("ok\n");
  return failures == 0 ? 0 : 1;
}
