// SPDX-License-Identifier: BSD-2-Clause
// Key objects and streams share slabs of secret pages: a million keys made
// and freed in mixed order with a hundred thousand alive at once keep to a
// few dozen mappings (one mapping per key would pass vm.max_map_count), and
// once they are freed the process's mappings and resident memory are back
// where they were. A freed object's bytes are zeros in its slot, and a slot
// comes back zeroed. With the map count used up, making a key fails cleanly,
// and slabs the kernel will not unmap are kept and used again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "compressor.h"
#include "keys/key_object.h"
#include "platform/secret_pages.h"
#include "sanitized.h"
#include "test_support.h"

namespace {

using quarn::detail::allocateSecret;
using quarn::detail::kLargestSecretObjectBytes;
using quarn::detail::kLargestSecretSlabBytes;
using quarn::detail::releaseSecret;
using quarn::detail::secretSlotBytes;

const unsigned char kKey[16] = {0x61, 0x0f, 0x93, 0x2c, 0xd4, 0x7a, 0x18, 0xe5,
                                0x3b, 0xc6, 0x05, 0x9e, 0x72, 0x4d, 0xa0, 0xb7};

// Counts the lines of a /proc file with no allocation, so that counting
// changes nothing that is counted.
size_t linesOf(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[16384];
  size_t lines = 0;
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    lines += std::count(buffer, buffer + n, '\n');
  close(fd);
  return lines;
}

size_t mappings() { return linesOf("/proc/self/maps"); }

// Resident pages, from the Rss line of /proc/self/smaps_rollup, which the
// kernel counts page by page when it is read (statm's figure is summed
// from per-CPU counters, and may be off by hundreds of pages).
size_t residentPages() {
  const int fd = open("/proc/self/smaps_rollup", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[4096] = {};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  const char* rss = n > 0 ? std::strstr(text, "\nRss:") : nullptr;
  unsigned long kib = 0;
  if (!rss || sscanf(rss, "\nRss: %lu kB", &kib) != 1) return 0;
  return kib / 4;
}

quarn_key* makeKey() {
  quarn_key* key = nullptr;
  return quarn_key_new(kKey, sizeof kKey, &key) == QUARN_OK ? key : nullptr;
}

// What the process may hold past its starting point once every key is
// freed: a mapping of its own reading of /proc, and a few heap pages. A
// sanitizer's runtime maps memory of its own as it goes (some of it left
// out of core dumps too), by a few mappings and some dozens of KiB here.
constexpr size_t kMappingSlack = quarn_test::kSanitized ? 32 : 2;
constexpr size_t kResidentSlackPages = quarn_test::kSanitized ? 256 : 16;

constexpr size_t kKeysMade = 1000000;
constexpr size_t kMostAlive = 120000;
constexpr size_t kAtLeastAlive = 100000;

// The mappings that kMostAlive keys may take: their bytes in the largest
// slabs, twice over for slabs left part full by the frees, and the smaller
// slabs on the way up.
constexpr size_t kMappingBound =
    2 * ((kMostAlive * secretSlotBytes(sizeof(quarn_key)) +
          kLargestSecretSlabBytes - 1) /
         kLargestSecretSlabBytes) +
    16;

TEST(SecretSlabs, MillionKeysInMixedOrderKeepFewMappingsAndLeaveNone) {
  // The first key makes the library's choice of kernels and the pool's
  // first slab, which stays: the baseline counts them.
  quarn_key_free(makeKey());
  // The list of living keys is written through once, so that its pages
  // are resident from the start.
  std::vector<quarn_key*> alive(kMostAlive);
  alive.clear();
  std::mt19937 rng(20240611);
  (void)mappings();
  (void)residentPages();
  const size_t baseMappings = mappings();
  const size_t baseResident = residentPages();

  // Waves: keys are made three times in four until kMostAlive are alive,
  // then freed three times in four until none are, each freed key chosen at
  // random among the living.
  size_t made = 0, mostMappings = 0, checksWithManyAlive = 0;
  bool growing = true;
  while (made < kKeysMade || !alive.empty()) {
    if (alive.size() == kMostAlive) growing = false;
    if (alive.empty()) growing = true;
    const bool make =
        alive.empty() || (made < kKeysMade && alive.size() < kMostAlive &&
                          (rng() % 4 < 3) == growing);
    if (make) {
      quarn_key* key = makeKey();
      ASSERT_NE(key, nullptr) << "key " << made << " with " << alive.size()
                              << " alive, " << mappings() << " mappings";
      alive.push_back(key);
      ++made;
    } else {
      std::swap(alive[rng() % alive.size()], alive.back());
      quarn_key_free(alive.back());
      alive.pop_back();
    }
    if (made % 4096 == 0 && alive.size() >= kAtLeastAlive) {
      mostMappings = std::max(mostMappings, mappings() - baseMappings);
      ++checksWithManyAlive;
    }
  }
  EXPECT_GT(checksWithManyAlive, 10u);
  EXPECT_LE(mostMappings, kMappingBound)
      << "mappings past the start with " << kAtLeastAlive
      << " or more keys alive";
  EXPECT_LE(mappings(), baseMappings + kMappingSlack)
      << "at the start: " << baseMappings;
  EXPECT_LE(residentPages(), baseResident + kResidentSlackPages)
      << "at the start: " << baseResident;
  std::printf("at most %zu mappings past the start (bound %zu)\n", mostMappings,
              kMappingBound);
}

// Every slot size: an object's bytes are zeros once it is freed, while its
// slab stays mapped for a neighbour, and the slot comes back zeroed.
TEST(SecretSlabs, FreedObjectsAreZerosInTheirSlots) {
  for (const size_t n : {size_t{1}, size_t{48}, size_t{49}, sizeof(quarn_key),
                         size_t{700}, kLargestSecretObjectBytes}) {
    void* neighbour = allocateSecret(n);
    auto* object = static_cast<unsigned char*>(allocateSecret(n));
    ASSERT_TRUE(neighbour && object) << n;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(object) % 16, 0u) << n;
    EXPECT_EQ(std::count(object, object + n, 0), static_cast<long>(n)) << n;
    std::memset(object, 0xa5, n);
    releaseSecret(object);
    EXPECT_EQ(std::count(object, object + n, 0), static_cast<long>(n))
        << n << " bytes not wiped";
    auto* again = static_cast<unsigned char*>(allocateSecret(n));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::count(again, again + n, 0), static_cast<long>(n)) << n;
    releaseSecret(again);
    releaseSecret(neighbour);
  }
}

TEST(SecretSlabs, FreedKeyObjectIsZerosInItsSlot) {
  quarn_key* neighbour = makeKey();
  quarn_key* key = makeKey();
  ASSERT_TRUE(neighbour && key);
  const auto* bytes = reinterpret_cast<const unsigned char*>(key);
  ASSERT_EQ(std::memcmp(bytes, kKey, sizeof kKey), 0);
  quarn_key_free(key);
  EXPECT_EQ(std::count(bytes, bytes + sizeof(quarn_key), 0),
            static_cast<long>(sizeof(quarn_key)));
  quarn_key_free(neighbour);
}

// ---- With vm.max_map_count used up ----

// A child's exit status: 0, or the first of its checks that failed.
enum MapLimitFailure : int {
  kNoLimitReached = 77,  // the limit is too high to reach here
  kKeysBeforeLimit = 10,
  kNoOutOfMemory,  // a key was made past the limit, or a wrong status
  kNoKeysAgain,    // no key in the slabs that stayed
  kKeysAfterLimit,
  kSlabsLeft,  // mappings or resident memory past the start
};

constexpr size_t kMostFillers = 1000000;
constexpr size_t kKeysAtLimit = 20000;

// Single pages, every other one unreadable so that none merge, until the
// kernel refuses one more mapping.
bool fillMapCount(std::vector<void*>& fillers) {
  for (size_t i = 0; i < kMostFillers; ++i) {
    void* p = mmap(nullptr, 4096, i % 2 ? PROT_READ : PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return true;
    fillers.push_back(p);
  }
  return false;
}

// Makes keys until one is refused; its status in `status`.
size_t makeKeysUntilRefused(std::vector<quarn_key*>& keys, int& status) {
  const size_t before = keys.size();
  while (keys.size() < keys.capacity()) {
    quarn_key* key = nullptr;
    status = quarn_key_new(kKey, sizeof kKey, &key);
    if (status != QUARN_OK) break;
    keys.push_back(key);
  }
  return keys.size() - before;
}

void freeKeys(std::vector<quarn_key*>& keys) {
  for (size_t i = 0; i < keys.size(); i += 2) quarn_key_free(keys[i]);
  for (size_t i = 1; i < keys.size(); i += 2) quarn_key_free(keys[i]);
  keys.clear();
}

// The resident KiB of the mappings left out of core dumps ("dd" in their
// VmFlags): the slabs, and a few of the kernel's own.
size_t secretResidentKiB() {
  std::ifstream smaps("/proc/self/smaps");
  size_t total = 0, rss = 0;
  for (std::string line; std::getline(smaps, line);) {
    if (line.rfind("Rss:", 0) == 0) rss = std::stoul(line.substr(4));
    if (line.rfind("VmFlags:", 0) == 0 &&
        (line + " ").find(" dd ") != std::string::npos)
      total += rss;
  }
  return total;
}

int keysAtTheMapLimit() {
  // No slab is locked, so that all of them merge alike.
  rlimit noLocking{};
  getrlimit(RLIMIT_MEMLOCK, &noLocking);
  noLocking.rlim_cur = 0;
  setrlimit(RLIMIT_MEMLOCK, &noLocking);
  quarn_key_free(makeKey());
  std::vector<void*> fillers;
  fillers.reserve(kMostFillers);
  std::vector<quarn_key*> keys;
  keys.reserve(200000);
  const size_t baseMappings = mappings();
  const size_t baseSecretKiB = secretResidentKiB();
  // Slabs enough to merge into mappings that only a split can unmap from.
  for (size_t i = 0; i < kKeysAtLimit; ++i) keys.push_back(makeKey());
  if (std::count(keys.begin(), keys.end(), nullptr)) return kKeysBeforeLimit;
  if (!fillMapCount(fillers)) return kNoLimitReached;

  // Past the limit a key is refused as out of memory, and nothing breaks.
  int status = QUARN_OK;
  makeKeysUntilRefused(keys, status);
  if (status != QUARN_OUT_OF_MEMORY || keys.size() == keys.capacity())
    return kNoOutOfMemory;
  // The keys of the middle half of the address range go: whole slabs in the
  // middle of mappings are left empty, and the kernel refuses to unmap them
  // now (a mapping more to split one). The pool keeps them for reuse, to
  // give back once it can: slabs it lost would stay mapped, their pages
  // resident.
  std::sort(keys.begin(), keys.end());
  const size_t quarter = keys.size() / 4;
  for (size_t i = quarter; i < 3 * quarter; ++i) quarn_key_free(keys[i]);
  keys.erase(keys.begin() + quarter, keys.begin() + 3 * quarter);
  if (makeKeysUntilRefused(keys, status) == 0 || status != QUARN_OUT_OF_MEMORY)
    return kNoKeysAgain;
  freeKeys(keys);

  for (void* p : fillers) munmap(p, 4096);
  for (size_t i = 0; i < kKeysAtLimit; ++i) keys.push_back(makeKey());
  if (std::count(keys.begin(), keys.end(), nullptr)) return kKeysAfterLimit;
  freeKeys(keys);
  // One smallest slab may be kept, a different one from the start's.
  const size_t secretSlackKiB =
      quarn::detail::kSmallestSecretSlabBytes / 1024 +
      (quarn_test::kSanitized ? kResidentSlackPages * 4 : 0);
  return mappings() <= baseMappings + kMappingSlack &&
                 secretResidentKiB() <= baseSecretKiB + secretSlackKiB
             ? 0
             : kSlabsLeft;
}

TEST(SecretSlabs, KeysAtTheMapLimitAreRefusedAndNoSlabIsLost) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(keysAtTheMapLimit());
  const std::optional<int> status =
      quarn_test::waitForChild(child, std::chrono::seconds(60));
  ASSERT_TRUE(status && WIFEXITED(*status)) << "the child hung or crashed";
  if (WEXITSTATUS(*status) == kNoLimitReached)
    GTEST_SKIP() << "vm.max_map_count is past " << kMostFillers;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
