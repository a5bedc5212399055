// SPDX-License-Identifier: BSD-2-Clause
// The quarn command when it fails or refuses: one line on standard error
// that names the cause, nothing on standard output, and OUT and its
// directory as they were, whatever the reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "command_fixture.h"

namespace quarn_test::command {
namespace {

// Runs the quarn command on arguments, keys and inputs it must reject, then checks how it ended
// and what is on disk. The first test fills a directory with awkward files and drives a table of
// command lines, in which replaceAll turns the {dir} placeholder into that directory. The second
// starts from an OUT that already exists, and the third compares a snapshot taken before the runs
// with one taken after each. Nothing is reset between runs, so a stray file would still be there
// for the next one.
std::string replaceAll(std::string s, const std::string& from,
                       const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that itself contains the pattern
  // is not expanded again. With "/tmp/x" for "{dir}", "{dir}/out" becomes "/tmp/x/out" and the
  // next search starts at index 6. The pattern must not be empty: it would match at each position
  // and the loop would not end.
  for (size_t at = s.find(from); at != std::string::npos;
       at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

TEST_F(QuarnCommandTest, FailuresPrintOneLineAndWriteNothing) {
  const std::string container =
      sealedFile("c.q", "a payload of 29 bytes, yes!!\n");
  const std::string bytes = readFile(container);  // 192 bytes
  // The three cuts fail differently: 159 is not a multiple of 16, 144 is exactly nine blocks, and
  // 176 lacks just the last 16 of the 192 bytes.
  dir_.write("cut159.q", bytes.substr(0, 159));
  dir_.write("cut144.q", bytes.substr(0, 144));
  dir_.write("cut176.q", bytes.substr(0, 176));  // length field too big
  dir_.write("empty.q", "");
  writeKey("bad.key", "not a key");
  // The padding brings the string to 1024 characters whatever the length of kKeyHex. It starts
  // with a good key, so only the size can be the reason to refuse it.
  writeKey("long.key", kKeyHex + std::string(1024 - kKeyHex.size(), ' '));
  // UINT64_C makes the shift 64 bits wide; 10 << 30 is 10737418240, which a 32-bit int cannot
  // hold.
  sparseFile("huge.key", UINT64_C(10) << 30);
  // One byte short of a 16-byte block, for the mode that takes whole blocks only.
  dir_.write("odd.bin", "fifteen bytes..");
  // Nothing ever writes to this FIFO, so a command that simply opened it for reading would block.
  // The time limit in the loop below turns such a hang into a test failure.
  ASSERT_EQ(mkfifo(dir_.path("fifo.key").c_str(), 0600), 0)
      << std::strerror(errno);
  fs::create_directory_symlink("adir", dir_.path("dirlink"));
  // The target does not exist yet, which symlink creation allows. Once both links stand, each
  // names the other, so resolving either one fails with the system's "symbolic links" error that
  // the table looks for.
  fs::create_symlink("loop2", dir_.path("loop1"));
  fs::create_symlink("loop1", dir_.path("loop2"));

  const struct {
    const char* what;
    // 2 is for a command line that is wrong in itself: an unknown command or option, a missing or
    // bad value, a wrong number of arguments. 1 is for what goes wrong with files, keys or data,
    // and also for a seal without any key.
    int exitCode;
    const char* mentions;  // a part of the message
    // {dir} stands for the test's directory and is filled in just before the run; arguments
    // without it, such as /dev/fd/987, pass through unchanged.
    std::vector<std::string> args;
  } cases[] = {
      {"seal: missing input",
       1,
       "nothing",
       {"seal", "--key-file", "{dir}/k.key", "{dir}/nothing", "{dir}/out"}},
      {"open: missing input",
       1,
       "nothing",
       {"open", "--key-file", "{dir}/k.key", "{dir}/nothing", "{dir}/out"}},
      {"seal: directory as input",
       1,
       "directory",
       {"seal", "--key-file", "{dir}/k.key", "{dir}/adir", "{dir}/out"}},
      {"open: directory as input",
       1,
       "directory",
       {"open", "--key-file", "{dir}/k.key", "{dir}/adir", "{dir}/out"}},
      {"seal: output under a missing directory",
       1,
       "none/out",
       {"seal", "--key-file", "{dir}/k.key", "{dir}/in.txt", "{dir}/none/out"}},
      {"seal: output in /proc",
       1,
       "/proc/quarn-test-out",
       {"seal", "--key-file", "{dir}/k.key", "{dir}/in.txt",
        "/proc/quarn-test-out"}},
      {"seal: output is a directory",
       1,
       "adir",
       {"seal", "--key-file", "{dir}/k.key", "{dir}/in.txt", "{dir}/adir"}},
      {"seal: output is a link to a directory",
       1,
       "Is a directory",
       {"seal", "--key-file", "{dir}/k.key", "{dir}/in.txt", "{dir}/dirlink"}},
      {"seal: output is a loop of links",
       1,
       "symbolic links",
       {"seal", "--key-file", "{dir}/k.key", "{dir}/in.txt", "{dir}/loop1"}},
      {"seal: output names a closed descriptor",
       1,
       "/dev/fd/987",
       {"seal", "--key-file", "{dir}/k.key", "{dir}/in.txt", "/dev/fd/987"}},
      {"open: 159 bytes",
       1,
       "cut159.q",
       {"open", "--key-file", "{dir}/k.key", "{dir}/cut159.q", "{dir}/out"}},
      {"open: 144 bytes",
       1,
       "cut144.q",
       {"open", "--key-file", "{dir}/k.key", "{dir}/cut144.q", "{dir}/out"}},
      {"open: cut by one block",
       1,
       "cut176.q",
       {"open", "--key-file", "{dir}/k.key", "{dir}/cut176.q", "{dir}/out"}},
      {"open: empty file",
       1,
       "empty.q",
       {"open", "--key-file", "{dir}/k.key", "{dir}/empty.q", "{dir}/out"}},
      {"open: not a container",
       1,
       "in.txt",
       {"open", "--key-file", "{dir}/k.key", "{dir}/in.txt", "{dir}/out"}},
      {"open: other key",
       1,
       "another key",
       {"open", "--key-file", "{dir}/other.key", "{dir}/c.q", "{dir}/out"}},
      {"seal: no key", 1, "key", {"seal", "{dir}/in.txt", "{dir}/out"}},
      {"seal: missing key file",
       1,
       "none.key",
       {"seal", "--key-file", "{dir}/none.key", "{dir}/in.txt", "{dir}/out"}},
      {"open: unusable key file",
       1,
       "bad.key",
       {"open", "--key-file", "{dir}/bad.key", "{dir}/c.q", "{dir}/out"}},
      {"seal: key file is a directory",
       1,
       "adir",
       {"seal", "--key-file", "{dir}/adir", "{dir}/in.txt", "{dir}/out"}},
      {"seal: key file of 1025 bytes",
       1,
       "long.key is too large",
       {"seal", "--key-file", "{dir}/long.key", "{dir}/in.txt", "{dir}/out"}},
      {"open: sparse key file of 10 GiB",
       1,
       "huge.key is too large",
       {"open", "--key-file", "{dir}/huge.key", "{dir}/c.q", "{dir}/out"}},
      {"encrypt: no mode",
       2,
       "--mode is required",
       {"encrypt", "--key-file", "{dir}/k.key", "{dir}/c.q", "{dir}/out"}},
      {"decrypt: no mode",
       2,
       "--mode is required",
       {"decrypt", "--key-file", "{dir}/k.key", "{dir}/c.q", "{dir}/out"}},
      {"seal: key file is a FIFO",
       1,
       "fifo.key is not a regular file",
       {"seal", "--key-file", "{dir}/fifo.key", "{dir}/in.txt", "{dir}/out"}},
      {"open: key file is a FIFO",
       1,
       "fifo.key is not a regular file",
       {"open", "--key-file", "{dir}/fifo.key", "{dir}/c.q", "{dir}/out"}},
      {"encrypt: partial block",
       1,
       "16",
       {"encrypt", "--mode", "ecb", "--key-file", "{dir}/k.key",
        "{dir}/odd.bin", "{dir}/out"}},
      {"encrypt: 128-bit key for 256 bits",
       1,
       "64",
       {"encrypt", "--mode", "ecb", "--bits", "256", "--key-file",
        "{dir}/k.key", "{dir}/in.txt", "{dir}/out"}},
      {"decrypt: cbc without iv",
       2,
       "--iv",
       {"decrypt", "--mode", "cbc", "--key-file", "{dir}/k.key", "{dir}/c.q",
        "{dir}/out"}},
      {"decrypt: iv not hex",
       2,
       "--iv",
       {"decrypt", "--mode", "cfb", "--iv", "xyz", "--key-file", "{dir}/k.key",
        "{dir}/c.q", "{dir}/out"}},
      {"encrypt: bad bits",
       2,
       "--bits",
       {"encrypt", "--mode", "ecb", "--bits", "512", "--key-file",
        "{dir}/k.key", "{dir}/c.q", "{dir}/out"}},
      {"encrypt: bad mode",
       2,
       "--mode",
       {"encrypt", "--mode", "ofb", "--key-file", "{dir}/k.key", "{dir}/c.q",
        "{dir}/out"}},
      {"no command", 2, "command", {}},
      {"unknown command",
       2,
       "frobnicate",
       {"frobnicate", "{dir}/in.txt", "{dir}/out"}},
      {"unknown option",
       2,
       "--bogus",
       {"seal", "--bogus", "{dir}/in.txt", "{dir}/out"}},
      {"option without value",
       2,
       "--key-file",
       {"seal", "{dir}/in.txt", "{dir}/out", "--key-file"}},
      {"too few arguments",
       2,
       "seal",
       {"seal", "--key-file", "{dir}/k.key", "{dir}/in.txt"}},
      {"too many arguments",
       2,
       "open",
       {"open", "--key-file", "{dir}/k.key", "{dir}/c.q", "{dir}/out",
        "{dir}/more"}},
      {"keygen: file exists", 1, "k.key", {"keygen", "{dir}/k.key"}},
      {"keygen: missing directory",
       1,
       "new.key",
       {"keygen", "{dir}/none/new.key"}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args;
    for (const auto& a : c.args)
      args.push_back(replaceAll(a, "{dir}", dir_.path()));
    // Started and waited for in separate steps, so that the 30-second limit applies before the
    // test waits for the result.
    const pid_t pid = spawn(args);
    expectEndsWithin(pid, std::chrono::seconds(30));
    const Outcome o = wait(pid);
    expectFailed(o, c.exitCode);
    EXPECT_NE(o.err.find(c.mentions), std::string::npos) << o.err;
    // Checked even when the case names another output or none, so no case may rely on a file
    // called "out" being there.
    expectNoOutput(dir_.path("out"));
    expectNoTemporaryFile(dir_.path());
  }
  // The keygen case aimed at this existing key, which most other cases also use, must not have
  // replaced it.
  EXPECT_EQ(readFile(dir_.path("k.key")), kKeyHex + "\n");
  // Needed beside the next check, because fs::is_empty is also true for a regular file of zero
  // bytes. The directory was named as input, as key file and, directly and through dirlink, as
  // output.
  EXPECT_TRUE(fs::is_directory(dir_.path("adir")));
  EXPECT_TRUE(fs::is_empty(dir_.path("adir")));
}

TEST_F(QuarnCommandTest, FailedRunKeepsAnExistingOutput) {
  dir_.write("out", "previous contents\n");
  // The key is good and in.txt is not a container, so the refusal comes from the input while OUT
  // is a perfectly usable file.
  expectFailed(quarn({"open", "--key-file", dir_.path("k.key"),
                      dir_.path("in.txt"), dir_.path("out")}),
               1);
  EXPECT_EQ(readFile(dir_.path("out")), "previous contents\n");
}

// Every refusal, whatever its reason, happens before OUT or its directory
// is touched: the entries, their inodes, modes, owners and contents stay.
TEST_F(QuarnCommandTest, RefusalsLeaveOutputAndDirectoryAsTheyWere) {
  const std::string container = sealedFile("c.q", "some payload");
  fs::remove(dir_.path("c.q.plain"));
  dir_.write("out", "previous contents\n");
  fs::permissions(dir_.path("out"), fs::perms(0640));
  fs::create_symlink("out", dir_.path("link"));
  // A second name for the same inode: writing in place would show through both names, while
  // replacing one of them would part their inodes.
  fs::create_hard_link(dir_.path("out"), dir_.path("hard"));
  dir_.write("odd.bin", "fifteen bytes..");
  writeKey("bad.key", "not a key");
  sparseFile("huge.bin", UINT64_C(5) << 30);
  // 5 GiB is a multiple of 16, so the extra byte leaves a partial block that ECB has to refuse by
  // the length alone.
  sparseFile("huge-odd.bin", (UINT64_C(5) << 30) + 1);
  const std::string k = dir_.path("k.key");
  // Between them the commands reach OUT by its own name, through the symbolic link and through the
  // hard link. Each entry needs at least two arguments, since the trace below reads args[1].
  const std::vector<std::vector<std::string>> refusals = {
      {"seal", "--iv", kIvHex, "--key-file", k, dir_.path("in.txt"),
       dir_.path("out")},
      {"seal", "--bits", "128", "--key-file", k, dir_.path("in.txt"),
       dir_.path("out")},
      {"open", "--mode", "ecb", "--key-file", k, container, dir_.path("out")},
      {"keygen", "--key-file", k, dir_.path("out")},
      {"seal", "--force=yes", "--key-file", k, dir_.path("in.txt"),
       dir_.path("out")},
      {"seal", "--key-file", k, dir_.path("huge.bin"), dir_.path("out")},
      {"encrypt", "--mode", "ecb", "--key-file", k, dir_.path("huge-odd.bin"),
       dir_.path("out")},
      {"open", "--key-file", k, dir_.path("huge.bin"), dir_.path("link")},
      {"open", "--key-file", k, dir_.path("in.txt"), dir_.path("out")},
      {"open", "--key-file", dir_.path("other.key"), container,
       dir_.path("link")},
      {"open", "--key-file", dir_.path("bad.key"), container, dir_.path("out")},
      {"seal", "--key-file", k, dir_.path("nothing"), dir_.path("out")},
      {"encrypt", "--mode", "ecb", "--key-file", k, dir_.path("odd.bin"),
       dir_.path("hard")},
      {"keygen", dir_.path("out")},
      {"keygen", dir_.path("link")},
      {"keygen", "--force", dir_.path("hard")},
  };
  // Taken after the last fixture is written; anything created later would count as a change made
  // by the command.
  const auto before = snapshot(dir_.path());
  for (const auto& args : refusals) {
    SCOPED_TRACE(args[0] + " " + args[1] + " ... " + args.back());
    const Outcome o = quarn(args);
    // Only nonzero is asked for, because the list mixes wrong options with unusable keys and
    // inputs, which end with different codes.
    EXPECT_NE(o.exitCode, 0);
    EXPECT_EQ(o.out, "");
    expectOneErrorLine(o);
    // Compared with the one snapshot from before the loop, not with the previous run's, so a
    // lasting change fails the run that made it and those after it.
    EXPECT_EQ(snapshot(dir_.path()), before);
  }
}

}  // namespace
}  // namespace quarn_test::command
