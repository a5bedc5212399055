// `quarn sha256`: the built command against coreutils sha256sum, its
// standard-input forms and its handling of inputs it cannot read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using quarn_test::readFile;

const char kAbcDigest[] =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string shellQuoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// n pseudo-random bytes as a file's contents.
std::string randomText(size_t n) {
  const quarn_test::Bytes bytes =
      quarn_test::randomBytes(n, static_cast<unsigned int>(n));
  return std::string(bytes.begin(), bytes.end());
}

class QuarnSHA256Command : public ::testing::Test {
 protected:
  std::string writeFile(const std::string& name, const std::string& bytes) {
    return dir_.write(name, bytes);
  }

  // Runs `program args...` through the shell, standard input from stdinPath
  // (or /dev/null), and collects its exit status and both output streams.
  RunResult run(const std::string& program,
                const std::vector<std::string>& args,
                const std::string& stdinPath = "/dev/null") {
    const std::string errPath = dir_.path(".stderr");
    std::string command = program;
    for (const std::string& a : args) command += " " + shellQuoted(a);
    command += " <" + shellQuoted(stdinPath) + " 2>" + shellQuoted(errPath);

    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char chunk[4096];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
      result.out.append(chunk, got);
    const int wait = pclose(pipe);
    result.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    result.err = readFile(errPath);
    return result;
  }

  RunResult quarnSha256(const std::vector<std::string>& args,
                        const std::string& stdinPath = "/dev/null") {
    std::vector<std::string> full = {"sha256"};
    full.insert(full.end(), args.begin(), args.end());
    return run(QUARN_TOOL_PATH, full, stdinPath);
  }

  quarn_test::TempDir dir_;
};

TEST_F(QuarnSHA256Command, KnownDigestAndExitStatusZero) {
  const std::string abc = writeFile("abc", "abc");
  const RunResult r = quarnSha256({abc});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kAbcDigest) + "  " + abc + "\n");
  EXPECT_EQ(r.err, "");
}

// Sizes around the command's 1 MiB read piece and the hasher's block, and
// names that sha256sum escapes.
TEST_F(QuarnSHA256Command, AgreesWithSha256sumAndPassesItsCheck) {
  if (!quarn_test::haveCommand("sha256sum"))
    GTEST_SKIP() << "sha256sum not found";
  const std::vector<std::string> files = {
      writeFile("empty", ""),
      writeFile("one block", randomText(64)),
      writeFile("one MiB", randomText(1 << 20)),
      writeFile("three MiB and a bit", randomText(3 * (1 << 20) + 17)),
      writeFile("back\\slash", randomText(100)),
      writeFile("new\nline", randomText(101)),
  };

  const RunResult ours = quarnSha256(files);
  const RunResult theirs = run("sha256sum", files);
  ASSERT_EQ(theirs.status, 0);
  EXPECT_EQ(ours.status, 0);
  EXPECT_EQ(ours.out, theirs.out);
  EXPECT_EQ(ours.err, "");

  const std::string list = writeFile("list", ours.out);
  const RunResult check = run("sha256sum", {"-c", "--quiet", list});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST_F(QuarnSHA256Command, StandardInputWithoutFilesOrForDash) {
  const std::string abc = writeFile("abc", "abc");
  const std::string stdinLine = std::string(kAbcDigest) + "  -\n";

  EXPECT_EQ(quarnSha256({}, abc).out, stdinLine);
  EXPECT_EQ(quarnSha256({"-"}, abc).out, stdinLine);

  const RunResult mixed = quarnSha256({abc, "-"}, abc);
  EXPECT_EQ(mixed.status, 0);
  EXPECT_EQ(mixed.out, std::string(kAbcDigest) + "  " + abc + "\n" + stdinLine);
}

TEST_F(QuarnSHA256Command, UnreadableInputsAreReportedAndTheOthersHashed) {
  struct Unreadable {
    std::string path;
    int error;
  };
  std::vector<Unreadable> unreadable = {{dir_.path("missing"), ENOENT},
                                        {dir_.path(), EISDIR}};
  // Root reads files whatever their mode, so only others can see EACCES.
  if (geteuid() != 0) {
    const std::string locked = writeFile("locked", "secret");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    unreadable.push_back({locked, EACCES});
  }
  const std::string abc = writeFile("abc", "abc");

  std::vector<std::string> args;
  for (const Unreadable& u : unreadable) args.insert(args.end(), {u.path, abc});
  const RunResult r = quarnSha256(args);

  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> out = linesOf(r.out);
  EXPECT_EQ(out.size(), unreadable.size());
  for (const std::string& line : out)
    EXPECT_EQ(line, std::string(kAbcDigest) + "  " + abc);

  const std::vector<std::string> err = linesOf(r.err);
  ASSERT_EQ(err.size(), unreadable.size()) << r.err;
  for (size_t i = 0; i < unreadable.size(); ++i) {
    EXPECT_NE(err[i].find(unreadable[i].path), std::string::npos) << err[i];
    EXPECT_NE(err[i].find(std::strerror(unreadable[i].error)),
              std::string::npos)
        << err[i];
  }
}

TEST_F(QuarnSHA256Command, FailedOutputIsReported) {
  const std::string abc = writeFile("abc", "abc");
  const std::string errPath = dir_.path(".stderr");
  const std::string command = std::string(QUARN_TOOL_PATH) + " sha256 " +
                              shellQuoted(abc) + " >/dev/full 2>" +
                              shellQuoted(errPath);
  const int wait = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(wait));
  EXPECT_EQ(WEXITSTATUS(wait), 1);
  const std::string err = readFile(errPath);
  EXPECT_NE(err.find("standard output"), std::string::npos) << err;
  EXPECT_NE(err.find(std::strerror(ENOSPC)), std::string::npos) << err;
}

}  // namespace
