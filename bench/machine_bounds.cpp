// SPDX-License-Identifier: BSD-2-Clause
// What bounds the benchmark's figures on the machine it runs on, measured in
// the same run: the core clock, the rate of AES instructions at each width
// the CPU has and the bytes per second that rate allows each key length,
// the memory bandwidth far beyond the caches, and the cost of first
// touching fresh memory with small and with huge pages.
// docs/performance.md turns the clock into cycles per byte and sets the
// figures against these bounds.
//
// The clock comes from a chain of dependent 64-bit additions, one cycle
// each on every x86-64 core, timed by the wall clock: the clock the core
// actually runs at, turbo included, where no cycle counter is readable (as in
// many virtual machines).
//
// The AES rate comes from a loop of independent rounds, fourteen registers
// each taking one AESENC after the other with the same round key: enough
// rounds under way to keep every AES unit of any core busy, so what it
// counts is how many the core retires per second. An AES kernel does no
// better than that rate: a block of AES-128 takes ten of those rounds (the
// first key's XOR runs elsewhere), AES-192 twelve and AES-256 fourteen, and
// one instruction does one block per 128-bit lane.
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/cpu_features.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMiB = 1024 * 1024;
// Far beyond any last-level cache of the machines measured.
constexpr size_t kStreamBytes = 256 * kMiB;
constexpr size_t kFreshBytes = 64 * kMiB;
constexpr int kTries = 5;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fastest of kTries runs of f, in seconds.
template <typename F>
double fastest(F f) {
  double best = 1e30;
  for (int i = 0; i < kTries; ++i) {
    const Clock::time_point start = Clock::now();
    f();
    best = std::min(best, secondsSince(start));
  }
  return best;
}

double coreClockGhz() {
  constexpr uint64_t kLoops = 20'000'000;
  constexpr uint64_t kAddsPerLoop = 64;
  const double seconds = fastest([] {
    uint64_t x = 0;
    for (uint64_t i = 0; i < kLoops; ++i)
      __asm__ volatile(".rept 64\n\taddq $1, %0\n\t.endr" : "+r"(x));
  });
  return static_cast<double>(kLoops * kAddsPerLoop) / seconds / 1e9;
}

// One AES instruction width: its register name, 128-bit lanes, and whether
// this CPU and its OS let it run.
struct AesWidth {
  int bits;
  int lanes;
  bool runs;
};

// Loops of fourteen independent rounds on registers 0..13 with the key in
// register 15, at one width; the 256- and 512-bit loops end with
// VZEROUPPER, so that later SSE code pays no transition.
// clang-format off
#define QUARN_EACH_STATE(M, reg)                                     \
  M(reg, 0) M(reg, 1) M(reg, 2) M(reg, 3) M(reg, 4) M(reg, 5)        \
  M(reg, 6) M(reg, 7) M(reg, 8) M(reg, 9) M(reg, 10) M(reg, 11)      \
  M(reg, 12) M(reg, 13)
// clang-format on
// AES-NI's two-operand form and the VEX/EVEX three-operand one (AT&T
// order: key, state, destination).
#define QUARN_AESENC(reg, n) "aesenc %%" reg "15, %%" reg #n "\n\t"
#define QUARN_VAESENC(reg, n) \
  "vaesenc %%" reg "15, %%" reg #n ", %%" reg #n "\n\t"
#define QUARN_XMM_CLOBBERS                                                \
  "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", \
      "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm15"

constexpr uint64_t kAesLoops = 5'000'000;
constexpr uint64_t kAesPerLoop = 4 * 14;

void aesLoop128() {
  for (uint64_t i = 0; i < kAesLoops; ++i)
    __asm__ volatile(
        ".rept 4\n\t" QUARN_EACH_STATE(QUARN_AESENC, "xmm") ".endr" ::
            : QUARN_XMM_CLOBBERS);
}

void aesLoop256() {
  for (uint64_t i = 0; i < kAesLoops; ++i)
    __asm__ volatile(".rept 4\n\t" QUARN_EACH_STATE(
                         QUARN_VAESENC, "ymm") ".endr\n\tvzeroupper" ::
                         : QUARN_XMM_CLOBBERS);
}

void aesLoop512() {
  for (uint64_t i = 0; i < kAesLoops; ++i)
    __asm__ volatile(".rept 4\n\t" QUARN_EACH_STATE(
                         QUARN_VAESENC, "zmm") ".endr\n\tvzeroupper" ::
                         : QUARN_XMM_CLOBBERS);
}

// AES instructions retired per second at each width, 0 where the width
// does not run here.
double aesInstructionsPerSecond(const AesWidth& width) {
  if (!width.runs) return 0;
  void (*loop)() = width.bits == 128   ? aesLoop128
                   : width.bits == 256 ? aesLoop256
                                       : aesLoop512;
  return static_cast<double>(kAesLoops * kAesPerLoop) / fastest(loop);
}

struct Bandwidth {
  double readGbs, writeGbs, copyGbs, cachedCopyGbs;
};

Bandwidth memoryBandwidth() {
  std::unique_ptr<unsigned char[]> a(new unsigned char[kStreamBytes]);
  std::unique_ptr<unsigned char[]> b(new unsigned char[kStreamBytes]);
  std::memset(a.get(), 1, kStreamBytes);
  std::memset(b.get(), 2, kStreamBytes);
  const auto gbs = [](double seconds) { return kStreamBytes / seconds / 1e9; };
  volatile uint64_t sink = 0;
  Bandwidth bw;
  bw.readGbs = gbs(fastest([&] {
    const auto* words = reinterpret_cast<const uint64_t*>(a.get());
    uint64_t sum = 0;
    for (size_t i = 0; i < kStreamBytes / 8; ++i) sum += words[i];
    sink = sum;
  }));
  bw.writeGbs = gbs(fastest([&] { std::memset(b.get(), 3, kStreamBytes); }));
  bw.copyGbs =
      gbs(fastest([&] { std::memcpy(b.get(), a.get(), kStreamBytes); }));
  // 1 MiB copied again and again stays in the caches: what a caller's copy
  // of a 1 MiB vector costs.
  constexpr int kCachedCopies = 200;
  bw.cachedCopyGbs = kCachedCopies * kMiB / 1e9 / fastest([&] {
                       for (int i = 0; i < kCachedCopies; ++i) {
                         std::memcpy(b.get(), a.get(), kMiB);
                         __asm__ volatile("" : : "r"(b.get()) : "memory");
                       }
                     });
  (void)sink;
  return bw;
}

struct FreshMemory {
  double touchMs, releaseMs;
};

// Milliseconds to map kFreshBytes and write one byte per 4 KiB page (every
// page is faulted in and cleared by the kernel), and to unmap them again;
// with hugePages the range is offered transparent huge pages first.
FreshMemory freshMemory(bool hugePages) {
  FreshMemory best = {1e30, 1e30};
  for (int i = 0; i < kTries; ++i) {
    const Clock::time_point start = Clock::now();
    void* p = mmap(nullptr, kFreshBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) break;
    if (hugePages) madvise(p, kFreshBytes, MADV_HUGEPAGE);
    auto* bytes = static_cast<volatile unsigned char*>(p);
    for (size_t at = 0; at < kFreshBytes; at += 4096) bytes[at] = 1;
    const Clock::time_point touched = Clock::now();
    munmap(p, kFreshBytes);
    best.touchMs =
        std::min(best.touchMs,
                 1e3 * std::chrono::duration<double>(touched - start).count());
    best.releaseMs = std::min(best.releaseMs, 1e3 * secondsSince(touched));
  }
  return best;
}

void printRow(const char* bound, const char* format, double value) {
  std::printf("| %s | ", bound);
  std::printf(format, value);
  std::printf(" |\n");
}

}  // namespace

// The widths of AES instruction, each where the set that uses it could.
AesWidth aesWidths[] = {{128, 1, false}, {256, 2, false}, {512, 4, false}};

void printAesBounds(double ghz) {
  using namespace quarn::detail;
  const CpuFeatures& f = cpuFeatures();
  aesWidths[0].runs = canRunAesni(f);
  aesWidths[1].runs = canRunVaes(f);
  aesWidths[2].runs = canRunVaes512(f);
  constexpr int kRounds[] = {10, 12, 14};
  constexpr int kKeyBits[] = {128, 192, 256};
  char bound[128];
  for (const AesWidth& w : aesWidths) {
    const double perSecond = aesInstructionsPerSecond(w);
    if (perSecond == 0) {
      std::printf("| AES instructions, %d-bit | not on this CPU |\n", w.bits);
      continue;
    }
    std::snprintf(bound, sizeof bound,
                  "AES instructions, %d-bit, G/s (per cycle: %.2f)", w.bits,
                  perSecond / (ghz * 1e9));
    printRow(bound, "%.2f", perSecond / 1e9);
    for (int k = 0; k < 3; ++k) {
      std::snprintf(bound, sizeof bound, "AES-%d bound at %d bits, GB/s",
                    kKeyBits[k], w.bits);
      printRow(bound, "%.1f", perSecond * w.lanes * 16 / kRounds[k] / 1e9);
    }
  }
  std::printf("| full-rate 512-bit AES (the 512-bit set is chosen) | %s |\n",
              hasFullRate512BitAes(f) ? "yes" : "no");
}

int main() {
  const double ghz = coreClockGhz();
  const Bandwidth bw = memoryBandwidth();
  const FreshMemory small = freshMemory(false);
  const FreshMemory huge = freshMemory(true);
  std::printf("| bound | measured |\n|---|--:|\n");
  printRow("core clock (dependent additions), GHz", "%.2f", ghz);
  printAesBounds(ghz);
  printRow("memory read, 256 MiB, GB/s", "%.1f", bw.readGbs);
  printRow("memory write (memset), 256 MiB, GB/s", "%.1f", bw.writeGbs);
  printRow("memory copy (memcpy), 256 MiB, GB/s copied", "%.1f", bw.copyGbs);
  printRow("cached copy (memcpy), 1 MiB, GB/s copied", "%.1f",
           bw.cachedCopyGbs);
  printRow("fresh 64 MiB, 4 KiB pages: map and first touch, ms", "%.1f",
           small.touchMs);
  printRow("fresh 64 MiB, 4 KiB pages: unmap, ms", "%.1f", small.releaseMs);
  printRow("fresh 64 MiB, huge pages offered: map and first touch, ms", "%.1f",
           huge.touchMs);
  printRow("fresh 64 MiB, huge pages offered: unmap, ms", "%.1f",
           huge.releaseMs);
  return 0;
}
