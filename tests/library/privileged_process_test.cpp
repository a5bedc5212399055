// SPDX-License-Identifier: BSD-2-Clause
// A process running with raised privileges (setuid, setgid, file
// capabilities) must not let the user who started it choose the key file or
// the kernel sets: the library reads QUARN_KEY_FILE and QUARN_CPU_DISABLE
// through secure_getenv, which answers nothing in such a process (and
// tests/library/check_environment_reads.sh checks that it reads the
// environment in no other way). Running this binary setuid is impractical, so
// it brings its own secure_getenv, which the library's reference binds to
// when linked statically: it forwards to the C library's unless told to
// answer as in a privileged process.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "compressor.h"
#include "dispatch/kernel_selection.h"
#include "keys/command_keys.h"
#include "support/command_errors.h"
#include "test_support.h"

namespace {

std::atomic<bool> actAsPrivileged{false};

}  // namespace

extern "C" char* secure_getenv(const char* name) noexcept {
  using Getter = char* (*)(const char*);
  static const Getter cLibrary =
      reinterpret_cast<Getter>(dlsym(RTLD_NEXT, "secure_getenv"));
  if (actAsPrivileged) return nullptr;
  return cLibrary(name);
}

namespace {

using quarn_test::Bytes;

class PrivilegedProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* words = getenv("QUARN_CPU_DISABLE");
    if (words) cpuDisable_ = words;
  }
  void TearDown() override {
    actAsPrivileged = false;
    unsetenv("QUARN_KEY_FILE");
    if (cpuDisable_)
      setenv("QUARN_CPU_DISABLE", cpuDisable_->c_str(), 1);
    else
      unsetenv("QUARN_CPU_DISABLE");
  }

 private:
  std::optional<std::string> cpuDisable_;  // as the suite was run
};

TEST_F(PrivilegedProcess, IgnoresTheKeyFileVariable) {
  const Bytes key = {0x6d, 0x21, 0x0e, 0x9b, 0x47, 0xc3, 0x18, 0xfa,
                     0x52, 0x8c, 0x3d, 0xe0, 0x75, 0x1a, 0xb6, 0x09};
  const quarn_test::TempDir dir;
  quarn_test::relyOnKeyFile(
      dir.write("k.key", "6d210e9b47c318fa528c3de0751ab609\n"));
  Bytes container;

  actAsPrivileged = true;
  EXPECT_EQ(compress_image(nullptr, 0, container), QUARN_NO_KEY);
  EXPECT_TRUE(aes_key.empty());
  const std::string problem = quarn_key_problem();
  EXPECT_NE(problem.find("capability-raised process ignores it"),
            std::string::npos)
      << problem;

  // The same process, unprivileged: the same variable gives the key.
  actAsPrivileged = false;
  EXPECT_EQ(compress_image(nullptr, 0, container), QUARN_OK);
  EXPECT_EQ(aes_key, key);
}

// The words the process's choice reads, and the sets they give: in a
// privileged process the variable that switches every hardware set off
// changes nothing.
TEST_F(PrivilegedProcess, IgnoresTheCpuDisableVariable) {
  using quarn::detail::chooseAesKernelsFor;
  using quarn::detail::chooseSha256KernelsFor;
  using quarn::detail::disabledWordsFromEnvironment;
  const char* best[] = {chooseAesKernelsFor({}).chosen->name,
                        chooseSha256KernelsFor({}).chosen->name};
  setenv("QUARN_CPU_DISABLE", "aesni,vaes,bitsliced,shani,avx2", 1);

  actAsPrivileged = true;
  EXPECT_TRUE(disabledWordsFromEnvironment().empty());
  EXPECT_STREQ(chooseAesKernelsFor(disabledWordsFromEnvironment()).chosen->name,
               best[0]);
  EXPECT_STREQ(
      chooseSha256KernelsFor(disabledWordsFromEnvironment()).chosen->name,
      best[1]);

  // The same process, unprivileged: the portable sets only.
  actAsPrivileged = false;
  EXPECT_STREQ(chooseAesKernelsFor(disabledWordsFromEnvironment()).chosen->name,
               "portable");
  EXPECT_STREQ(
      chooseSha256KernelsFor(disabledWordsFromEnvironment()).chosen->name,
      "portable");
}

}  // namespace

namespace {

// The command takes the key file's name from the library's own reading of
// the variable, so a privileged command ignores it too.
TEST_F(PrivilegedProcess, TheCommandIgnoresTheKeyFileVariableToo) {
  const quarn_test::TempDir dir;
  const std::string path =
      dir.write("k.key", "6d210e9b47c318fa528c3de0751ab609\n");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  setenv("QUARN_KEY_FILE", path.c_str(), 1);
  const Arguments noOptions;
  unsigned char key[16];

  actAsPrivileged = true;
  EXPECT_THROW(readCommandKey(noOptions, libraryKeyLength(),
                              KeyChoice::FixedLength, key),
               Failure);

  actAsPrivileged = false;
  readCommandKey(noOptions, libraryKeyLength(), KeyChoice::FixedLength, key);
  EXPECT_EQ(key[0], 0x6d);
  EXPECT_EQ(key[15], 0x09);
}

}  // namespace
