// Runs one kernel set on key and data that Valgrind's memcheck is told are
// undefined. memcheck then reports every branch taken on them and every
// memory address computed from them ("Conditional jump or move depends on
// uninitialised value", "Use of uninitialised value of size 8"): exactly the
// behaviour through which a kernel's timing could depend on its secrets.
//
//   secret_flow CASE       CASE: one of the names listed by secret_flow
//
// Exits 0 when the case ran, 2 for an unknown case and 3 when this CPU (as
// Valgrind presents it) lacks the kernel set; memcheck's --error-exitcode
// tells a report apart.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "aes/aes_kernels.h"
#include "aes/aes_sizes.h"
#include "sha256/sha256_kernels.h"

namespace {

using quarn::detail::AesBlockKernel;
using quarn::detail::AesKernels;

constexpr size_t kBlocks = 35;  // every loop and tail of the widest kernel

void markSecret(void* p, size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }

// Every mode, key length and direction of one set, with the key, the iv and
// the input secret.
void runAesSet(const AesKernels& set) {
  const AesBlockKernel kernels[] = {set.ecbEncrypt, set.ecbDecrypt,
                                    set.cbcEncrypt, set.cbcDecrypt,
                                    set.cfbEncrypt, set.cfbDecrypt};
  const unsigned int keyWords[] = {quarn::detail::kAes128KeyWords,
                                   quarn::detail::kAes192KeyWords,
                                   quarn::detail::kAes256KeyWords};
  for (unsigned int nk : keyWords) {
    const unsigned int rounds = quarn::detail::aesRounds(nk);
    unsigned char key[32];
    std::vector<unsigned char> schedule(
        quarn::detail::aesScheduleBytes(rounds));
    std::memset(key, 0x5c, sizeof key);
    markSecret(key, sizeof key);
    set.expandKey(key, nk, schedule.data());
    for (AesBlockKernel kernel : kernels) {
      std::vector<unsigned char> in(16 * kBlocks, 0x33), out(in.size());
      unsigned char chain[16] = {};
      markSecret(in.data(), in.size());
      markSecret(chain, sizeof chain);
      kernel(schedule.data(), rounds, chain, in.data(), out.data(), kBlocks);
    }
  }
}

// The portable compression with the padding of the hasher around it, on a
// secret message of several blocks and a partial one.
void runPortableSha256() {
  std::vector<unsigned char> message(3 * 64 + 17, 0x61);
  markSecret(message.data(), message.size());
  SHA256 hasher;
  SHA256Internal::add(hasher, message.data(), message.size(),
                      &quarn::detail::portableSha256Blocks);
  SHA256Internal::processBuffer(hasher, &quarn::detail::portableSha256Blocks);
}

int runAesCase(const AesKernels* set) {
  if (!set) return 3;
  runAesSet(*set);
  return 0;
}

struct Case {
  const char* name;
  int (*run)();
};

const Case kCases[] = {
    {"aes-portable",
     [] { return runAesCase(&quarn::detail::portableAesKernels()); }},
    {"aes-aesni", [] { return runAesCase(quarn::detail::aesniKernels()); }},
    {"aes-bitsliced",
     [] { return runAesCase(&quarn::detail::bitslicedAesKernels()); }},
    {"sha256-portable",
     [] {
       runPortableSha256();
       return 0;
     }},
};

}  // namespace

int main(int argc, char** argv) {
  for (const Case& c : kCases)
    if (argc == 2 && std::strcmp(argv[1], c.name) == 0) return c.run();
  std::fprintf(stderr, "usage: secret_flow CASE\ncases:");
  for (const Case& c : kCases) std::fprintf(stderr, " %s", c.name);
  std::fprintf(stderr, "\n");
  return 2;
}
