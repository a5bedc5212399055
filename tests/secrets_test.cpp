// Key material must not outlive a call in the clear: every heap block the
// library releases during a cipher, seal, open or key call is looked into
// just before it goes back to the allocator, and none may still hold the
// key or any round key (direct or in the inverse cipher's form). Nor may the
// staging buffer of a seal or open still hold payload bytes.
//
// Under AddressSanitizer or ThreadSanitizer the allocator's free hook shows
// each block; otherwise this binary's replacement of the global operator
// new and delete does (plain malloc and free, with a look on release).
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "aes.h"
#include "aes/aes_kernels.h"
#include "aes/aes_portable.h"
#include "aes_operations.h"
#include "bytes.h"
#include "compressor.h"
#include "expect_bytes.h"
#include "kernel_sets.h"
#include "platform/secret_memory.h"
#include "test_support.h"

namespace {

using quarn_test::Bytes;
constexpr size_t kRoundKeyBytes = 16;

// Watches the heap blocks released on this thread while it lives, and
// counts those that still hold one of the secret 16-byte patterns.
class ReleaseWatch {
 public:
  // The secrets are the caller's and must outlive the watch; no copy is
  // made, since a copy released while watching would count.
  explicit ReleaseWatch(const std::vector<Bytes>& secrets) : secrets_(secrets) {
    active_ = this;
  }
  ReleaseWatch(std::vector<Bytes>&&) = delete;
  ~ReleaseWatch() { active_ = nullptr; }
  ReleaseWatch(const ReleaseWatch&) = delete;
  ReleaseWatch& operator=(const ReleaseWatch&) = delete;

  size_t released() const { return released_; }
  size_t stillSecret() const { return stillSecret_; }

  // Called for every release in the process; must not allocate.
  static void inspect(const void* p, size_t n) {
    ReleaseWatch* w = active_;
    if (!w || !p) return;
    active_ = nullptr;  // no watching of our own doing
    ++w->released_;
    for (const Bytes& s : w->secrets_)
      if (memmem(p, n, s.data(), s.size())) {
        ++w->stillSecret_;
        break;
      }
    active_ = w;
  }

 private:
  static thread_local ReleaseWatch* active_;
  const std::vector<Bytes>& secrets_;
  size_t released_ = 0;
  size_t stillSecret_ = 0;
};

thread_local ReleaseWatch* ReleaseWatch::active_ = nullptr;

}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUARN_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUARN_SANITIZER_ALLOCATOR 1
#endif
#endif

#ifdef QUARN_SANITIZER_ALLOCATOR
// The sanitizers' public allocator interface.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, size_t),
    void (*free_hook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);

namespace {
void onMalloc(const volatile void*, size_t) {}
void onFree(const volatile void* p) {
  const void* block = const_cast<const void*>(p);
  if (block) ReleaseWatch::inspect(block, __sanitizer_get_allocated_size(p));
}
const int hooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
}  // namespace
#else
namespace {
void* allocate(size_t n) {
  for (;;) {
    if (void* p = std::malloc(n ? n : 1)) return p;
    const std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}
void release(void* p) noexcept {
  if (p) ReleaseWatch::inspect(p, malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept {
  return operator new(n, t);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
#endif

namespace {

using quarn::detail::SecretBuffer;
using quarn::detail::secureWipe;
using quarn_test::KeyShape;
using quarn_test::ModeOperation;
using quarn_test::randomBytes;

Bytes testKey(size_t n, unsigned char seed) {
  Bytes k(n);
  for (size_t i = 0; i < n; ++i)
    k[i] = static_cast<unsigned char>(seed + 37 * i + (i >> 2));
  return k;
}

// Every round key of the key, as it stands and through InvMixColumns (the
// form an equivalent inverse cipher keeps).
std::vector<Bytes> roundKeysOf(const KeyShape& shape, const Bytes& key) {
  const Bytes schedule =
      quarn_test::expandKey(quarn::detail::portableAesKernels(), shape, key);
  std::vector<Bytes> keys;
  for (size_t at = 0; at < schedule.size(); at += kRoundKeyBytes) {
    const Bytes rk(schedule.begin() + at,
                   schedule.begin() + at + kRoundKeyBytes);
    keys.push_back(rk);
    unsigned char state[4][4];
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) state[r][c] = rk[r + 4 * c];
    quarn::detail::aes_portable::InvMixColumns(state);
    Bytes inverse(kRoundKeyBytes);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) inverse[r + 4 * c] = state[r][c];
    keys.push_back(inverse);
  }
  return keys;
}

TEST(SecureWipe, ZeroesExactlyTheGivenBytes) {
  unsigned char buf[40];
  std::memset(buf, 0xcc, sizeof buf);
  secureWipe(buf + 3, 30);
  for (size_t i = 0; i < sizeof buf; ++i)
    EXPECT_EQ(buf[i], i >= 3 && i < 33 ? 0 : 0xcc) << i;
  secureWipe(nullptr, 0);
}

// The watch itself: it must see an unwiped release, or every check below
// would pass for nothing.
TEST(ReleaseWatch, SeesAKeyReleasedUnwiped) {
  const std::vector<Bytes> secrets = {testKey(16, 1)};
  const Bytes& key = secrets[0];
  ReleaseWatch watch(secrets);
  { Bytes copy = key; }
  EXPECT_EQ(watch.stillSecret(), 1u);
  EXPECT_GE(watch.released(), 1u);
}

TEST(ReleaseWatch, SecretBufferIsWipedBeforeRelease) {
  const std::vector<Bytes> secrets = {testKey(16, 2)};
  const Bytes& key = secrets[0];
  ReleaseWatch watch(secrets);
  {
    SecretBuffer buf(64);
    std::memcpy(buf.data() + 20, key.data(), key.size());
  }
  EXPECT_EQ(watch.released(), 1u);
  EXPECT_EQ(watch.stillSecret(), 0u);
}

TEST(KeyMaterial, AesModesReleaseNoKeyOrRoundKey) {
  const Bytes iv = testKey(16, 200);
  const Bytes in = randomBytes(64, 99);
  for (const KeyShape& shape : quarn_test::kKeyShapes) {
    const Bytes key = testKey(shape.keyBytes(), 7);
    const std::vector<Bytes> secrets = roundKeysOf(shape, key);
    AES aes(shape.length);
    for (const ModeOperation& op : quarn_test::kModeOperations) {
      SCOPED_TRACE(std::string(op.name) + " key bytes " +
                   std::to_string(key.size()));
      ReleaseWatch watch(secrets);
      quarn_test::runVectorForm(aes, op, in, key, iv);
      quarn_test::runArrayForm(aes, op, in, key, iv);
      // Failing calls too: the key copy is wiped however the call ends.
      EXPECT_THROW(quarn_test::runVectorForm(
                       aes, op, Bytes(in.begin(), in.end() - 1), key, iv),
                   std::length_error);
      if (op.chained()) {
        EXPECT_THROW(quarn_test::runVectorForm(aes, op, in, key, Bytes(8)),
                     std::invalid_argument);
      }
      EXPECT_GE(watch.released(), 4u);
      EXPECT_EQ(watch.stillSecret(), 0u);
    }
  }
}

class LibraryKeyMaterial : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("QUARN_KEY_FILE"); }
};

TEST_F(LibraryKeyMaterial, SealOpenAndKeyCallsReleaseNoKeyOrRoundKey) {
  const KeyShape& shape = quarn_test::keyShape(AESKeyLength::AES_128);
  const Bytes oldKey = testKey(16, 31), key = testKey(16, 63);
  ASSERT_EQ(set_library_key(oldKey), QUARN_OK);
  std::vector<Bytes> secrets = roundKeysOf(shape, key);
  const std::vector<Bytes> oldSecrets = roundKeysOf(shape, oldKey);
  secrets.insert(secrets.end(), oldSecrets.begin(), oldSecrets.end());

  // Sizes that take the direct and the staged paths, in place and apart.
  for (size_t n : {0, 13, 5000, 70000}) {
    SCOPED_TRACE(n);
    Bytes payload = randomBytes(n, static_cast<unsigned>(n));
    ReleaseWatch watch(secrets);
    ASSERT_EQ(set_library_key(key), QUARN_OK);
    ASSERT_EQ(c_set_library_key(key.data(), key.size()), QUARN_OK);
    EXPECT_EQ(set_library_key(Bytes(key.begin(), key.end() - 1)),
              QUARN_BAD_KEY_LENGTH);
    Bytes container;
    ASSERT_EQ(compress_image(payload.data(), n, container), QUARN_OK);
    Bytes pixels;
    ASSERT_EQ(decompress_image(container, pixels), QUARN_OK);
    Bytes buf(container.size());
    std::copy(payload.begin(), payload.end(), buf.begin());
    uint64_t len = 0;
    ASSERT_EQ(c_compress_image(buf.data(), n, buf.data(), len), QUARN_OK);
    ASSERT_EQ(c_decompress_image(buf.data(), len, buf.data(), len), QUARN_OK);
    container[5] ^= 1;  // a rejected open
    EXPECT_EQ(decompress_image(container, pixels), QUARN_REJECTED);
    EXPECT_GE(watch.released(), 3u);
    EXPECT_EQ(watch.stillSecret(), 0u);
    ASSERT_EQ(set_library_key(oldKey), QUARN_OK);
  }
}

// Buffers that overlap go through a staging buffer, which holds decrypted
// payload while opening; one payload large enough for several chunks of it.
TEST_F(LibraryKeyMaterial, StagingBufferReleasesNoPlaintext) {
  ASSERT_EQ(set_library_key(testKey(16, 90)), QUARN_OK);
  const size_t n = 150000;
  const Bytes payload = quarn_test::randomBytes(n, 91);
  std::vector<Bytes> slices;
  for (size_t at : {size_t{0}, size_t{5000}, size_t{70000}, n - 16})
    slices.emplace_back(payload.begin() + at, payload.begin() + at + 16);
  Bytes buf(n + 160);
  std::copy(payload.begin(), payload.end(), buf.begin());

  ReleaseWatch watch(slices);
  uint64_t len = 0;
  ASSERT_EQ(c_compress_image(buf.data(), n, buf.data(), len), QUARN_OK);
  ASSERT_EQ(c_decompress_image(buf.data(), len, buf.data(), len), QUARN_OK);
  EXPECT_GE(watch.released(), 2u);  // a staging buffer each way
  EXPECT_EQ(watch.stillSecret(), 0u);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), buf.begin()));
}

TEST_F(LibraryKeyMaterial, KeyFileReadReleasesNoKey) {
  const Bytes key = testKey(16, 77);
  const std::string hex = quarn_test::toHex(key);
  const quarn_test::TempDir dir;
  quarn_test::relyOnKeyFile(dir.write("key", hex));

  std::vector<Bytes> secrets =
      roundKeysOf(quarn_test::keyShape(AESKeyLength::AES_128), key);
  secrets.push_back(Bytes(hex.begin(), hex.begin() + 16));  // the file text
  {
    ReleaseWatch watch(secrets);
    Bytes container;
    ASSERT_EQ(compress_image(nullptr, 0, container), QUARN_OK);
    EXPECT_EQ(watch.stillSecret(), 0u);
  }
  EXPECT_BYTES_EQ(aes_key, key);
}

}  // namespace
