// SPDX-License-Identifier: BSD-2-Clause
// Key material in pages that core dumps leave out: /proc/self/smaps must
// show "dd" (MADV_DONTDUMP) in the VmFlags of the pages of the library key's
// store, of aes_key's bytes, of a key object and of the streams, and "lo"
// (locked) for the library's own pages where RLIMIT_MEMLOCK leaves room.
// Past that limit a key object is still made, and still left out of dumps.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "compressor.h"
#include "keys/library_key.h"
#include "test_support.h"

namespace {

using quarn_test::Bytes;

const Bytes kKey = {0x4e, 0x12, 0xa9, 0x70, 0x3b, 0xd5, 0x86, 0x2f,
                    0xc1, 0x58, 0x0a, 0xe7, 0x94, 0x6d, 0x33, 0xb8};

// The VmFlags words of the mapping that holds p, or "" when none does.
std::string vmFlagsOf(const void* p) {
  const auto address = reinterpret_cast<uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (fields >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= address && address < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line.substr(8) + " ";
    }
  }
  return "";
}

bool hasFlag(const std::string& flags, const char* flag) {
  return flags.find(std::string(" ") + flag + " ") != std::string::npos;
}

// Whether locking a few more pages fits RLIMIT_MEMLOCK (VmLck is what this
// process holds locked already). The sanitizers' runtimes make mlock do
// nothing, so under them no page is ever locked.
bool lockingHasRoom() {
#if QUARN_TEST_SANITIZED
  return false;
#else
  rlimit limit{};
  getrlimit(RLIMIT_MEMLOCK, &limit);
  if (limit.rlim_cur == RLIM_INFINITY) return true;
  std::ifstream status("/proc/self/status");
  unsigned long lockedKiB = 0;
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmLck:", 0) == 0) lockedKiB = std::stoul(line.substr(6));
  return lockedKiB * 1024 + 64 * 1024 <= limit.rlim_cur;
#endif
}

TEST(SecretPages, KeyStoreKeyObjectsAndStreamsAreLeftOutOfCoreDumps) {
  const bool room = lockingHasRoom();
  ASSERT_EQ(set_library_key(kKey), QUARN_OK);
  quarn::detail::LibraryKeyHold hold;
  ASSERT_TRUE(hold.acquire());
  const std::string store = vmFlagsOf(hold.keys());
  EXPECT_TRUE(hasFlag(store, "dd")) << store;
  if (room) {
    EXPECT_TRUE(hasFlag(store, "lo")) << store;
  }
  // aes_key's bytes are a heap block: left out of dumps, not locked.
  const std::string mirror = vmFlagsOf(aes_key.data());
  EXPECT_TRUE(hasFlag(mirror, "dd")) << mirror;

  quarn_key* key = nullptr;
  ASSERT_EQ(quarn_key_new(kKey.data(), kKey.size(), &key), QUARN_OK);
  quarn_key* copy = nullptr;
  ASSERT_EQ(quarn_key_from_library(&copy), QUARN_OK);
  quarn_sealer* sealer = nullptr;
  ASSERT_EQ(quarn_sealer_new(key, 100, &sealer), QUARN_OK);
  quarn_opener* opener = nullptr;
  ASSERT_EQ(quarn_opener_new(key, &opener), QUARN_OK);
  const struct {
    const char* what;
    const void* p;
  } objects[] = {{"key object", key},
                 {"key object of the library key", copy},
                 {"sealer", sealer},
                 {"opener", opener}};
  for (const auto& o : objects) {
    const std::string flags = vmFlagsOf(o.p);
    EXPECT_TRUE(hasFlag(flags, "dd")) << o.what << ": " << flags;
    if (room) {
      EXPECT_TRUE(hasFlag(flags, "lo")) << o.what << ": " << flags;
    }
  }
  quarn_sealer_free(sealer);
  quarn_opener_free(opener);
  quarn_key_free(copy);
  quarn_key_free(key);
}

// With no room to lock (a soft limit of 0 bytes), a key object is made all
// the same, and is still left out of dumps.
TEST(SecretPages, KeyObjectsNeedNoRoomToLock) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_MEMLOCK, &saved), 0);
  rlimit none = saved;
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_MEMLOCK, &none), 0);
  quarn_key* key = nullptr;
  const int status = quarn_key_new(kKey.data(), kKey.size(), &key);
  ASSERT_EQ(setrlimit(RLIMIT_MEMLOCK, &saved), 0);
  ASSERT_EQ(status, QUARN_OK);
  EXPECT_TRUE(hasFlag(vmFlagsOf(key), "dd"));
  const Bytes payload(40, 9);
  Bytes sealed(quarn_sealed_size(40));
  uint64_t n = 0;
  EXPECT_EQ(quarn_seal_with(key, payload.data(), 40, sealed.data(),
                            sealed.size(), &n),
            QUARN_OK);
  quarn_key_free(key);
}

}  // namespace
