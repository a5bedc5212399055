// SPDX-License-Identifier: BSD-2-Clause
// Uses every part of the installed C++ interface once: the library key, seal
// and open, the exported cipher state, AES (FIPS-197 C.1) and SHA-256 (FIPS
// 180-4 "abc"), with the headers named by their collision-free
// <quarn/...> paths (consumer.c uses the plain names). Prints what failed
// and exits 1, or prints "ok".
#include <quarn/aes.h>
#include <quarn/compressor.h>
#include <quarn/sha256.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

std::vector<unsigned char> bytes(const char* hex) {
  std::vector<unsigned char> out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
    out.push_back(static_cast<unsigned char>(
        std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return out;
}

}  // namespace

int main() {
  const std::vector<unsigned char> key =
      bytes("000102030405060708090a0b0c0d0e0f");
  check(set_library_key(std::vector<unsigned char>(15)) == QUARN_BAD_KEY_LENGTH,
        "a 15-byte key is refused");
  check(set_library_key(key) == QUARN_OK, "a 16-byte key is taken");
  check(aes_key == key, "aes_key holds the key");

  std::vector<unsigned char> payload = bytes("0123456789abcdef0123");
  std::vector<unsigned char> container;
  check(compress_image(payload.data(), payload.size(), container) == QUARN_OK,
        "seal");
  check(container.size() == 160,
        "a 10-byte payload gives a 160-byte container");
  std::vector<unsigned char> opened;
  check(decompress_image(container, opened) == QUARN_OK && opened == payload,
        "open gives back the payload");

  AES cipher(AESKeyLength::AES_128);
  check(cipher.EncryptECB(bytes("00112233445566778899aabbccddeeff"), key) ==
            bytes("69c4e0d86a7b0430d8cdb78070b4c55a"),
        "AES-128 FIPS-197 C.1");

  SHA256 sha;
  sha.add("abc", 3);
  check(sha.getHash() ==
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
        "SHA-256 of \"abc\"");

  char text[] = "Quarn 2.0";
  toLowerString(text);
  check(std::strcmp(text, "quarn 2.0") == 0, "toLowerString");

  if (failures == 0) std::printf("ok\n");
  return failures == 0 ? 0 : 1;
}
