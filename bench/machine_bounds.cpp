// SPDX-License-Identifier: BSD-2-Clause
// What bounds the benchmark's figures on the machine it runs on, measured in
// the same run: the core clock, the memory bandwidth far beyond the caches,
// and the cost of first touching fresh memory with small and with huge
// pages. docs/performance.md turns the clock into cycles per byte and sets
// the figures against these bounds.
//
// The clock comes from a chain of dependent 64-bit additions, one cycle
// each on every x86-64 core, timed by the wall clock: the clock the core
// actually runs at, turbo included, where no cycle counter is readable (as in
// many virtual machines).
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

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

int main() {
  const double ghz = coreClockGhz();
  const Bandwidth bw = memoryBandwidth();
  const FreshMemory small = freshMemory(false);
  const FreshMemory huge = freshMemory(true);
  std::printf("| bound | measured |\n|---|--:|\n");
  printRow("core clock (dependent additions), GHz", "%.2f", ghz);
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
