// SPDX-License-Identifier: BSD-2-Clause
// Known-answer data for AES, typed from the published examples.
//
// FIPS-197: the cipher examples of Appendix B and Appendix C, the key
// expansions of Appendix A and the first round of Appendix B step by step.
// NIST SP 800-38A Appendix F: the ECB (F.1), CBC (F.2) and CFB128
// (F.3.13-F.3.18) examples. Bytes are written as hex strings in the order the
// documents print them; a schedule is its words w[0], w[1], ... in order.
#ifndef QUARN_TESTS_AES_VECTORS_H
#define QUARN_TESTS_AES_VECTORS_H

#include "aes.h"
#include "aes_operations.h"

namespace aes_vectors {

// The tables keep the layout of the printed examples.
// clang-format off

struct BlockExample {
  const char* name;
  AESKeyLength keyLength;
  const char* key;
  const char* plaintext;
  const char* ciphertext;
};

inline constexpr BlockExample kFips197Ciphers[] = {
    {"FIPS-197 B", AESKeyLength::AES_128, "2b7e151628aed2a6abf7158809cf4f3c",
     "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
    {"FIPS-197 C.1", AESKeyLength::AES_128, "000102030405060708090a0b0c0d0e0f",
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"FIPS-197 C.2", AESKeyLength::AES_192,
     "000102030405060708090a0b0c0d0e0f1011121314151617",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"FIPS-197 C.3", AESKeyLength::AES_256,
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
};

struct KeyExpansionExample {
  const char* name;
  AESKeyLength keyLength;
  const char* key;
  const char* schedule;  // all 4 * (Nr + 1) words
};

inline constexpr KeyExpansionExample kFips197KeyExpansions[] = {
    {"FIPS-197 A.1", AESKeyLength::AES_128, "2b7e151628aed2a6abf7158809cf4f3c",
     "2b7e1516" "28aed2a6" "abf71588" "09cf4f3c"
     "a0fafe17" "88542cb1" "23a33939" "2a6c7605"
     "f2c295f2" "7a96b943" "5935807a" "7359f67f"
     "3d80477d" "4716fe3e" "1e237e44" "6d7a883b"
     "ef44a541" "a8525b7f" "b671253b" "db0bad00"
     "d4d1c6f8" "7c839d87" "caf2b8bc" "11f915bc"
     "6d88a37a" "110b3efd" "dbf98641" "ca0093fd"
     "4e54f70e" "5f5fc9f3" "84a64fb2" "4ea6dc4f"
     "ead27321" "b58dbad2" "312bf560" "7f8d292f"
     "ac7766f3" "19fadc21" "28d12941" "575c006e"
     "d014f9a8" "c9ee2589" "e13f0cc8" "b6630ca6"},
    {"FIPS-197 A.2", AESKeyLength::AES_192,
     "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "8e73b0f7" "da0e6452" "c810f32b" "809079e5"
     "62f8ead2" "522c6b7b" "fe0c91f7" "2402f5a5"
     "ec12068e" "6c827f6b" "0e7a95b9" "5c56fec2"
     "4db7b4bd" "69b54118" "85a74796" "e92538fd"
     "e75fad44" "bb095386" "485af057" "21efb14f"
     "a448f6d9" "4d6dce24" "aa326360" "113b30e6"
     "a25e7ed5" "83b1cf9a" "27f93943" "6a94f767"
     "c0a69407" "d19da4e1" "ec1786eb" "6fa64971"
     "485f7032" "22cb8755" "e26d1352" "33f0b7b3"
     "40beeb28" "2f18a259" "6747d26b" "458c553e"
     "a7e1466c" "9411f1df" "821f750a" "ad07d753"
     "ca400538" "8fcc5006" "282d166a" "bc3ce7b5"
     "e98ba06f" "448c773c" "8ecc7204" "01002202"},
    {"FIPS-197 A.3", AESKeyLength::AES_256,
     "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "603deb10" "15ca71be" "2b73aef0" "857d7781"
     "1f352c07" "3b6108d7" "2d9810a3" "0914dff4"
     "9ba35411" "8e6925af" "a51a8b5f" "2067fcde"
     "a8b09c1a" "93d194cd" "be49846e" "b75d5b9a"
     "d59aecb8" "5bf3c917" "fee94248" "de8ebe96"
     "b5a9328a" "2678a647" "98312229" "2f6c79b3"
     "812c81ad" "dadf48ba" "24360af2" "fab8b464"
     "98c5bfc9" "bebd198e" "268c3ba7" "09e04214"
     "68007bac" "b2df3316" "96e939e4" "6c518d80"
     "c814e204" "76a9fb8a" "5025c02d" "59c58239"
     "de136967" "6ccc5a71" "fa256395" "9674ee15"
     "5886ca5d" "2e2f31d7" "7e0af1fa" "27cf73c3"
     "749c47ab" "18501dda" "e2757e4f" "7401905a"
     "cafaaae3" "e4d59b34" "9adf6ace" "bd10190d"
     "fe4890d1" "e6188d0b" "046df344" "706c631e"},
};

// Round 1 of the FIPS-197 Appendix B example: the state (column by column)
// before and after each step.
struct RoundStepExample {
  const char* start;
  const char* afterSubBytes;
  const char* afterShiftRows;
  const char* afterMixColumns;
};

inline constexpr RoundStepExample kFips197FirstRound = {
    "193de3bea0f4e22b9ac68d2ae9f84808", "d42711aee0bf98f1b8b45de51e415230",
    "d4bf5d30e0b452aeb84111f11e2798e5", "046681e5e0cb199a48f8d37a2806264c"};

using quarn_test::Mode;

struct ModeExample {
  const char* name;
  Mode mode;
  AESKeyLength keyLength;
  const char* key;
  const char* iv;  // empty for ECB
  const char* plaintext;
  const char* ciphertext;
};

#define SP800_38A_PLAINTEXT                                           \
  "6bc1bee22e409f96e93d7e117393172a" "ae2d8a571e03ac9c9eb76fac45af8e51" \
  "30c81c46a35ce411e5fbc1191a0a52ef" "f69f2445df4f9b17ad2b417be66c3710"
#define SP800_38A_KEY128 "2b7e151628aed2a6abf7158809cf4f3c"
#define SP800_38A_KEY192 "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b"
#define SP800_38A_KEY256 \
  "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"
#define SP800_38A_IV "000102030405060708090a0b0c0d0e0f"

inline constexpr ModeExample kSp80038aExamples[] = {
    {"F.1.1/F.1.2 ECB-AES128", Mode::ECB, AESKeyLength::AES_128,
     SP800_38A_KEY128, "", SP800_38A_PLAINTEXT,
     "3ad77bb40d7a3660a89ecaf32466ef97" "f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed030688" "7b0c785e27e8ad3f8223207104725dd4"},
    {"F.1.3/F.1.4 ECB-AES192", Mode::ECB, AESKeyLength::AES_192,
     SP800_38A_KEY192, "", SP800_38A_PLAINTEXT,
     "bd334f1d6e45f25ff712a214571fa5cc" "974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e" "9a4b41ba738d6c72fb16691603c18e0e"},
    {"F.1.5/F.1.6 ECB-AES256", Mode::ECB, AESKeyLength::AES_256,
     SP800_38A_KEY256, "", SP800_38A_PLAINTEXT,
     "f3eed1bdb5d2a03c064b5a7e3db181f8" "591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d" "23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {"F.2.1/F.2.2 CBC-AES128", Mode::CBC, AESKeyLength::AES_128,
     SP800_38A_KEY128, SP800_38A_IV, SP800_38A_PLAINTEXT,
     "7649abac8119b246cee98e9b12e9197d" "5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e22229516" "3ff1caa1681fac09120eca307586e1a7"},
    {"F.2.3/F.2.4 CBC-AES192", Mode::CBC, AESKeyLength::AES_192,
     SP800_38A_KEY192, SP800_38A_IV, SP800_38A_PLAINTEXT,
     "4f021db243bc633d7178183a9fa071e8" "b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e0" "08b0e27988598881d920a9e64f5615cd"},
    {"F.2.5/F.2.6 CBC-AES256", Mode::CBC, AESKeyLength::AES_256,
     SP800_38A_KEY256, SP800_38A_IV, SP800_38A_PLAINTEXT,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd6" "9cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461" "b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"F.3.13/F.3.14 CFB128-AES128", Mode::CFB, AESKeyLength::AES_128,
     SP800_38A_KEY128, SP800_38A_IV, SP800_38A_PLAINTEXT,
     "3b3fd92eb72dad20333449f8e83cfb4a" "c8a64537a0b3a93fcde3cdad9f1ce58b"
     "26751f67a3cbb140b1808cf187a4f4df" "c04b05357c5d1c0eeac4c66f9ff7f2e6"},
    {"F.3.15/F.3.16 CFB128-AES192", Mode::CFB, AESKeyLength::AES_192,
     SP800_38A_KEY192, SP800_38A_IV, SP800_38A_PLAINTEXT,
     "cdc80d6fddf18cab34c25909c99a4174" "67ce7f7f81173621961a2b70171d3d7a"
     "2e1e8a1dd59b88b1c8e60fed1efac4c9" "c05f9f9ca9834fa042ae8fba584b09ff"},
    {"F.3.17/F.3.18 CFB128-AES256", Mode::CFB, AESKeyLength::AES_256,
     SP800_38A_KEY256, SP800_38A_IV, SP800_38A_PLAINTEXT,
     "dc7e84bfda79164b7ecd8486985d3860" "39ffed143b28b1c832113c6331e5407b"
     "df10132415e54b92a13ed0a8267ae2f9" "75a385741ab9cef82031623d55b1e471"},
};

#undef SP800_38A_PLAINTEXT
#undef SP800_38A_KEY128
#undef SP800_38A_KEY192
#undef SP800_38A_KEY256
#undef SP800_38A_IV

// clang-format on

}  // namespace aes_vectors

#endif  // QUARN_TESTS_AES_VECTORS_H
