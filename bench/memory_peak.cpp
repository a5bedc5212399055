// SPDX-License-Identifier: BSD-2-Clause
// Peak memory of sealing and opening large payloads.
//
// Each step allocates and touches the caller's buffers first, so they are
// resident before it starts; it then resets the kernel's high-water mark of
// the resident set (VmHWM, through /proc/self/clear_refs) and reports how far
// the call raised the peak above the resident set it started from. Steps:
// a 1 GiB payload through the C entry points (the bound is 64 MiB above the
// caller's buffers), then the largest payload, 4294967132 bytes, through the
// C and the C++ interface. Needs about 13 GiB of memory.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "compressor.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = 1024 * kMiB;
constexpr uint64_t kCBound = 64 * kMiB;

uint64_t containerLength(uint64_t payload) {
  return (payload + QUARN_CONTAINER_OVERHEAD + 15) / 16 * 16;
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
uint64_t statusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, prefix.size(), prefix) == 0)
      return std::strtoull(line.c_str() + prefix.size(), nullptr, 10) * 1024;
  return 0;
}

// Starts a new high-water mark at the current resident set.
bool resetPeak() {
  std::ofstream clearRefs("/proc/self/clear_refs");
  clearRefs << "5";
  clearRefs.flush();
  return static_cast<bool>(clearRefs);
}

// The payload's bytes follow its index, so a round trip is checked without a
// second copy of the payload.
unsigned char patternAt(uint64_t i) {
  return static_cast<unsigned char>(i ^ (i >> 11) ^ (i >> 23));
}

void fillPattern(unsigned char* p, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) p[i] = patternAt(i);
}

bool holdsPattern(const unsigned char* p, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i)
    if (p[i] != patternAt(i)) return false;
  return true;
}

// A caller's buffer, touched so that it is resident.
std::unique_ptr<unsigned char[]> callerBuffer(uint64_t n) {
  std::unique_ptr<unsigned char[]> p(new unsigned char[n]);
  std::memset(p.get(), 0, n);
  return p;
}

double mib(uint64_t bytes) { return static_cast<double>(bytes) / kMiB; }

// Measures one step: the peak it adds above the resident set at its start.
class Step {
 public:
  explicit Step(const char* name) : name_(name) {
    if (!resetPeak()) {
      std::fprintf(stderr, "cannot reset the peak in /proc/self/clear_refs\n");
      std::exit(2);
    }
    start_ = statusBytes("VmRSS");
    began_ = std::chrono::steady_clock::now();
  }

  // Ends the step: takes its time and the peak it reached.
  void end() {
    seconds_ =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began_)
            .count();
    const uint64_t peak = statusBytes("VmHWM");
    added_ = peak > start_ ? peak - start_ : 0;
    highest_ = std::max(highest_, peak);
  }

  // The highest resident set any step reached. (ru_maxrss cannot tell: the
  // reset of the high-water mark resets it too.)
  static uint64_t highest() { return highest_; }

  // Prints the step's line; `bound` 0 means no bound applies.
  bool report(bool ok, uint64_t bound) const {
    const bool within = bound == 0 || added_ <= bound;
    std::printf("| %s | %.0f | %.1f | %.2f | %s | %s |\n", name_, mib(start_),
                mib(added_), seconds_, ok ? "yes" : "NO",
                bound == 0 ? "-"
                : within   ? "yes"
                           : "NO");
    return ok && within;
  }

 private:
  const char* name_;
  uint64_t start_ = 0;
  uint64_t added_ = 0;
  double seconds_ = 0;
  static inline uint64_t highest_ = 0;
  std::chrono::steady_clock::time_point began_;
};

bool sealAndOpenThroughC(const char* sealName, const char* openName, uint64_t n,
                         uint64_t bound) {
  auto payload = callerBuffer(n);
  fillPattern(payload.get(), n);
  auto container = callerBuffer(containerLength(n));

  uint64_t clen = 0;
  Step seal(sealName);
  const int sealed = c_compress_image(payload.get(), n, container.get(), clen);
  seal.end();
  const bool sealOk =
      seal.report(sealed == 0 && clen == containerLength(n), bound);

  std::memset(payload.get(), 0, n);
  uint64_t plen = 0;
  Step open(openName);
  const int opened =
      c_decompress_image(container.get(), clen, payload.get(), plen);
  open.end();
  const bool openOk = open.report(
      opened == 0 && plen == n && holdsPattern(payload.get(), n), bound);
  return sealOk && openOk;
}

// `open` calls decompress_image into the vector it is given; the step counts
// whatever the call's container argument costs.
template <typename Open>
bool openThroughCpp(const char* name, uint64_t n, Open open) {
  std::vector<unsigned char> pixels;
  Step step(name);
  const int opened = open(pixels);
  step.end();
  return step.report(
      opened == 0 && pixels.size() == n && holdsPattern(pixels.data(), n), 0);
}

bool sealAndOpenThroughCpp(uint64_t n) {
  std::vector<unsigned char> container;
  bool sealOk;
  {
    auto payload = callerBuffer(n);
    fillPattern(payload.get(), n);
    Step seal("C++ seal, largest payload (adds the container vector)");
    const int sealed = compress_image(payload.get(), n, container);
    seal.end();
    sealOk =
        seal.report(sealed == 0 && container.size() == containerLength(n), 0);
  }
  // A caller who keeps its container passes a copy; one who is done with
  // it moves it in and saves that copy.
  const bool copiedOk = openThroughCpp(
      "C++ open, largest payload, container copied in (adds the copy and the "
      "payload vector)",
      n, [&](std::vector<unsigned char>& pixels) {
        return decompress_image(container, pixels);
      });
  const bool movedOk = openThroughCpp(
      "C++ open, largest payload, container moved in (adds the payload "
      "vector)",
      n, [&](std::vector<unsigned char>& pixels) {
        return decompress_image(std::move(container), pixels);
      });
  return sealOk && copiedOk && movedOk;
}

}  // namespace

int main() {
  std::vector<unsigned char> key(16, 0x5a);
  if (c_set_library_key(key.data(), key.size()) != 0) return 2;

  std::printf(
      "| step | resident at start MiB | peak added MiB | seconds | "
      "round trip | within 64 MiB |\n|---|--:|--:|--:|---|---|\n");
  bool ok =
      sealAndOpenThroughC("C seal, 1 GiB", "C open, 1 GiB", kGiB, kCBound);
  ok = sealAndOpenThroughC("C seal, largest payload", "C open, largest payload",
                           QUARN_MAX_PAYLOAD, kCBound) &&
       ok;
  ok = sealAndOpenThroughCpp(QUARN_MAX_PAYLOAD) && ok;

  std::printf("\nHighest resident set of the run: %.0f MiB\n",
              mib(Step::highest()));
  return ok ? 0 : 1;
}
