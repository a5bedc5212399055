// Small helpers shared by the test files.
#ifndef QUARN_TESTS_TEST_SUPPORT_H
#define QUARN_TESTS_TEST_SUPPORT_H

#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "compressor.h"
#include "library_key.h"

namespace quarn_test {

// n pseudo-random bytes, the same ones for the same seed.
inline std::vector<unsigned char> randomBytes(size_t n, unsigned int seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> bytes(n);
  for (auto& b : bytes) b = static_cast<unsigned char>(rng());
  return bytes;
}

// Returns the library to "no key set", as when it is loaded.
inline void forgetLibraryKey() { quarn::detail::forgetLibraryKey(); }

// A file in /tmp holding the given text, removed again with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& text) {
    char path[] = "/tmp/quarn-test-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) {
      const ssize_t put = write(fd, text.data(), text.size());
      ok_ = put == static_cast<ssize_t>(text.size());
      close(fd);
      path_ = path;
    }
  }
  ~TempFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool ok_ = false;
};

}  // namespace quarn_test

#endif  // QUARN_TESTS_TEST_SUPPORT_H
