// The library-wide cipher state, aes and aes_key, and the store around the
// key: its lock, installing a key and reading the key file.
#include "library_key.h"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "aes.h"
#include "compressor.h"
#include "key_file.h"
#include "secret_memory.h"

using quarn::detail::kLibraryKeyBytes;

namespace {

constexpr const char* kKeyFileVariable = "QUARN_KEY_FILE";

// Reserving the key's storage up front means installing a key never
// allocates, and its bytes never move.
std::vector<unsigned char> reservedKeyStorage() {
  std::vector<unsigned char> v;
  v.reserve(kLibraryKeyBytes);
  return v;
}

}  // namespace

AES aes(AESKeyLength::AES_128);
std::vector<unsigned char> aes_key = reservedKeyStorage();

namespace quarn::detail {
namespace {

// Constructed after aes_key and so destroyed before it: the key's bytes are
// wiped before its storage goes back at unload.
const ScopedWipe keyWipeAtUnload(aes_key);

std::shared_mutex& keyMutex() {
  static std::shared_mutex m;
  return m;
}

// Reads the key file named by QUARN_KEY_FILE. Returns false on any problem.
bool readKeyFileFromEnvironment(unsigned char* key) {
  const char* path = std::getenv(kKeyFileVariable);
  if (!path || !*path) return false;
  return readKeyFile(path, key, kLibraryKeyBytes).status == KeyFileStatus::Ok;
}

// With no key in place, tries the key file; later calls try again until one
// is in place.
void loadKeyFileIfUnset() {
  std::unique_lock lock(keyMutex());
  if (!aes_key.empty()) return;
  SecretArray<unsigned char, kLibraryKeyBytes> key;
  if (readKeyFileFromEnvironment(key.data()))
    aes_key.assign(key.data(), key.data() + key.size());
}

bool expandUnderLock(AesKeyExpansion expand, unsigned char* roundKeys) {
  std::shared_lock lock(keyMutex());
  if (aes_key.size() != kLibraryKeyBytes) return false;
  expand(aes_key.data(), kAes128KeyWords, roundKeys);
  return true;
}

}  // namespace

void installLibraryKey(const unsigned char* key) {
  std::unique_lock lock(keyMutex());
  aes_key.assign(key, key + kLibraryKeyBytes);
}

bool expandLibraryKey(AesKeyExpansion expand, unsigned char* roundKeys) {
  if (expandUnderLock(expand, roundKeys)) return true;
  loadKeyFileIfUnset();
  return expandUnderLock(expand, roundKeys);
}

}  // namespace quarn::detail
