// SPDX-License-Identifier: BSD-2-Clause
// Keys in the quarn command: keygen's output and the files it makes, key
// files others may read, keys of each length for the cipher, a command
// that holds a key and is not dumpable, and no key material in any
// output.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bytes.h"
#include "command_fixture.h"

namespace quarn_test::command {
namespace {

TEST_F(QuarnCommandTest, KeygenDashWritesTheKeyToStandardOutput) {
  const Outcome o = quarn({"keygen", "-"});
  expectDone(o);
  ASSERT_EQ(o.out.size(), 33u) << o.out;
  EXPECT_EQ(o.out.find_first_not_of("0123456789abcdef"), 32u);
  EXPECT_EQ(o.out.back(), '\n');
  EXPECT_FALSE(fs::exists(dir_.path("-")));
  // The key works.
  writeKey("printed.key", o.out.substr(0, 32));
  expectDone(quarn({"seal", "--key-file", dir_.path("printed.key"),
                    dir_.path("in.txt"), dir_.path("sealed")}));
}

TEST_F(QuarnCommandTest, KeygenMakesAPrivateNewFile) {
  for (const mode_t mask : {022, 077}) {
    SCOPED_TRACE(mask);
    const std::string name = "new" + std::to_string(mask) + ".key";
    umask(mask);
    const Outcome o = quarn({"keygen", dir_.path(name)});
    umask(022);
    expectDone(o);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(modeOf(dir_.path(name)), 0600u);
    EXPECT_EQ(readFile(dir_.path(name)).size(), 33u);
  }
  fs::create_symlink("linked.key", dir_.path("dangling.key"));
  expectDone(quarn({"keygen", dir_.path("dangling.key")}));
  EXPECT_TRUE(fs::is_symlink(dir_.path("dangling.key")));
  EXPECT_EQ(readFile(dir_.path("linked.key")).size(), 33u);
  expectNoTemporaryFile(dir_.path());
}

// A key file that group or others may read still works, with one warning.
TEST_F(QuarnCommandTest, KeyFileOthersMayReadGetsOneWarning) {
  const struct {
    fs::perms mode;
    bool warned;
  } cases[] = {
      {fs::perms(0600), false}, {fs::perms(0400), false},
      {fs::perms(0640), true},  {fs::perms(0604), true},
      {fs::perms(0644), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    fs::permissions(dir_.path("k.key"), c.mode);
    for (const bool fromEnvironment : {false, true}) {
      const Outcome o = fromEnvironment
                            ? quarn({"seal", dir_.path("in.txt"), "-"}, {},
                                    {"QUARN_KEY_FILE=" + dir_.path("k.key")})
                            : quarn({"seal", "--key-file", dir_.path("k.key"),
                                     dir_.path("in.txt"), "-"});
      EXPECT_EQ(o.exitCode, 0) << o.err;
      EXPECT_EQ(o.out.size(), 176u);
      if (!c.warned) {
        EXPECT_EQ(o.err, "");
        continue;
      }
      expectOneErrorLine(o);
      EXPECT_NE(o.err.find("warning"), std::string::npos) << o.err;
      EXPECT_NE(o.err.find(dir_.path("k.key")), std::string::npos) << o.err;
    }
  }
}

// Keys of each length: keygen makes them, encrypt and decrypt take them
// with the same --bits, and a key file of another length is refused with
// the length it holds and the --bits that would take it.
TEST_F(QuarnCommandTest, KeygenMakesKeysOfEachLengthForTheCipher) {
  dir_.write("blocks", std::string(64, 'b'));
  for (const char* bits : {"128", "192", "256"}) {
    SCOPED_TRACE(bits);
    const std::string key = dir_.path(std::string("k") + bits + ".key");
    expectDone(quarn({"keygen", std::string("--bits=") + bits, key}));
    const std::string text = readFile(key);
    const size_t digits = std::stoul(bits) / 4;
    ASSERT_EQ(text.size(), digits + 1) << text;
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), digits);
    EXPECT_EQ(modeOf(key), 0600u);
    const Outcome encrypted =
        quarn({"encrypt", "--mode=cbc", "--iv", kIvHex, "--bits", bits,
               "--key-file", key, dir_.path("blocks"), dir_.path("ct")});
    expectDone(encrypted);
    const Outcome decrypted =
        quarn({"decrypt", "--mode=cbc", "--iv", kIvHex, "--bits", bits,
               "--key-file", key, dir_.path("ct"), "-"});
    expectDone(decrypted);
    EXPECT_EQ(decrypted.out, std::string(64, 'b'));
    for (const char* wrong : {"128", "192", "256"}) {
      if (std::string(wrong) == bits) continue;
      const Outcome refused =
          quarn({"encrypt", "--mode=ecb", "--bits", wrong, "--key-file", key,
                 dir_.path("blocks"), "-"});
      expectFailed(refused, 1);
      EXPECT_NE(refused.err.find(std::string("holds a ") + bits + "-bit key"),
                std::string::npos)
          << refused.err;
      EXPECT_NE(refused.err.find(std::string("--bits ") + bits),
                std::string::npos)
          << refused.err;
    }
  }
  expectDone(quarn({"keygen", dir_.path("default.key")}));
  EXPECT_EQ(readFile(dir_.path("default.key")).size(), 33u);
  expectFailed(quarn({"keygen", "--bits=512", dir_.path("bad.key")}), 2);
  expectNoOutput(dir_.path("bad.key"));
}

// The command holds the key while it waits for its input. It makes itself
// non-dumpable first: a SIGQUIT then dumps no core, and the kernel gives
// the command's /proc files to root, so that no other process of the same
// user can read its memory. The command runs as an unprivileged user (the
// test's own, or nobody when the test is root), beside a shell under the
// same user that shows what a dumpable process gets.
TEST_F(QuarnCommandTest, WaitingCommandIsNotDumpable) {
  const uid_t user = runningAsRoot() ? 65534 : getuid();
  const gid_t group = runningAsRoot() ? 65534 : getgid();
  const std::string cores = dir_.path("cores");
  fs::create_directory(cores);
  ASSERT_EQ(chmod(cores.c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0);
  ASSERT_EQ(chown(dir_.path("k.key").c_str(), user, group), 0);

  // Started by hand, to drop to `user` between fork and exec.
  const auto start = [&](std::vector<std::string> args, int in) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      struct rlimit core {};
      getrlimit(RLIMIT_CORE, &core);
      core.rlim_cur = core.rlim_max;
      setrlimit(RLIMIT_CORE, &core);
      if (chdir(cores.c_str()) != 0 || dup2(in, 0) != 0) _exit(126);
      if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(group) != 0 ||
                            setuid(user) != 0))
        _exit(126);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  };
  // Starts args reading from a pipe; returns once it waits for more.
  const auto startWaiting = [&](std::vector<std::string> args, int& input) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const pid_t pid = start(std::move(args), fds[0]);
    close(fds[0]);
    input = fds[1];
    EXPECT_EQ(write(input, "x", 1), 1);
    for (int waiting = 1; waiting > 0;)
      EXPECT_EQ(ioctl(input, FIONREAD, &waiting), 0);
    return pid;
  };
  const auto procOwner = [](pid_t pid) {
    struct stat st {};
    EXPECT_EQ(stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &st),
              0);
    return st.st_uid;
  };
  // Ends pid by SIGQUIT; whether it dumped a core.
  const auto quitDumped = [](pid_t pid) {
    kill(pid, SIGQUIT);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGQUIT);
    return WCOREDUMP(status) != 0;
  };

  int shellInput = -1, commandInput = -1;
  const pid_t shell =
      startWaiting({"/bin/sh", "-c", "read line; read line"}, shellInput);
  const pid_t command = startWaiting(
      {QUARN_TOOL_PATH, "seal", "--key-file", dir_.path("k.key"), "-", "-"},
      commandInput);
  EXPECT_EQ(procOwner(shell), user);
  EXPECT_EQ(procOwner(command), 0u);

  const bool shellDumped = quitDumped(shell);
  EXPECT_FALSE(quitDumped(command));
  close(shellInput);
  close(commandInput);
  if (!shellDumped) GTEST_SKIP() << "this system dumps no cores";
  // A core file in the working directory, where the system puts one
  // there: the shell's only.
  size_t coreFiles = 0;
  for (const auto& e : fs::directory_iterator(cores)) {
    ++coreFiles;
    const std::string core = readFile(e.path());
    const Bytes raw = quarn_test::fromHex(kKeyHex);
    EXPECT_EQ(core.find(std::string(raw.begin(), raw.end())),
              std::string::npos);
  }
  EXPECT_LE(coreFiles, 1u);
}

// Neither help nor any message, on success or failure, may show key
// material: the key as hex in either case, half of it, or its raw bytes.
TEST_F(QuarnCommandTest, NoKeyMaterialInAnyOutput) {
  const std::string container = sealedFile("c.q", "some payload");
  writeKey("near.key", kKeyHex.substr(0, 31));
  writeKey("noisy.key", "key=" + kKeyHex);
  const std::string k = dir_.path("k.key");
  const std::vector<std::vector<std::string>> runs = {
      {"--help"},
      {"-h"},
      {"help"},
      {"seal", "--help", "--key-file", k},
      {"seal", "--key-file", k, dir_.path("in.txt"), dir_.path("sealed")},
      {"open", "--key-file", k, container, dir_.path("opened")},
      {"open", "--key-file", k, dir_.path("in.txt"), dir_.path("out")},
      {"open", "--key-file", dir_.path("other.key"), container,
       dir_.path("out")},
      {"open", "--key-file", dir_.path("near.key"), container,
       dir_.path("out")},
      {"open", "--key-file", dir_.path("noisy.key"), container,
       dir_.path("out")},
      {"encrypt", "--mode", "ecb", "--bits", "256", "--key-file", k, container,
       dir_.path("out")},
      {"encrypt", "--mode", "ecb", "--bits", "192", "--key-file", k, container,
       dir_.path("out")},
      {"decrypt", "--mode", "cbc", "--iv", "zz", "--key-file", k, container,
       dir_.path("out")},
      {"decrypt", "--mode", "ecb", "--key-file", k, dir_.path("in.txt"),
       dir_.path("out")},
      {"seal", "--key-file", k, dir_.path("in.txt")},
      {"keygen", k},
  };
  const Bytes raw = quarn_test::fromHex(kKeyHex);
  const std::string upper = quarn_test::upperCase(kKeyHex);
  const std::string rawText(raw.begin(), raw.end());
  auto expectNoKey = [&](const std::string& text) {
    for (const std::string& secret :
         {kKeyHex.substr(0, 16), kKeyHex.substr(16), upper.substr(0, 16),
          upper.substr(16), rawText.substr(0, 8), rawText.substr(8)})
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    const Outcome o = quarn(args);
    expectNoKey(o.out);
    expectNoKey(o.err);
  }
  // Through QUARN_KEY_FILE as well.
  const Outcome viaEnvironment =
      quarn({"open", dir_.path("in.txt"), dir_.path("out")}, {},
            {"QUARN_KEY_FILE=" + k});
  EXPECT_NE(viaEnvironment.exitCode, 0);
  expectNoKey(viaEnvironment.err);

  // A freshly made key is written to its file only.
  const Outcome keygen = quarn({"keygen", dir_.path("new.key")});
  ASSERT_EQ(keygen.exitCode, 0) << keygen.err;
  EXPECT_EQ(keygen.out, "");
  EXPECT_EQ(keygen.err, "");
}

}  // namespace
}  // namespace quarn_test::command
