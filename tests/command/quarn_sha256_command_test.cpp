// SPDX-License-Identifier: BSD-2-Clause
// `quarn sha256`: the built command against coreutils sha256sum, run side
// by side on the same files with the same options, its standard-input forms
// and its handling of inputs it cannot read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sha256.h"
#include "test_support.h"

namespace {

using quarn_test::haveCommand;
using quarn_test::readFile;
using quarn_test::runningAsRoot;
using quarn_test::upperCase;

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

class QuarnSHA256Command : public ::testing::Test {
 protected:
  void SetUp() override { noInput_ = dir_.write(".empty", ""); }

  // n pseudo-random bytes, seeded with n.
  static std::string randomText(size_t n) {
    const quarn_test::Bytes bytes =
        quarn_test::randomBytes(n, static_cast<unsigned int>(n));
    return std::string(bytes.begin(), bytes.end());
  }

  // Runs `program args...` through the shell in the test's directory,
  // standard input from stdinPath (or an empty file), and collects its
  // exit status and both output streams.
  RunResult run(const std::string& program,
                const std::vector<std::string>& args,
                const std::string& stdinPath = "") {
    const std::string errPath = dir_.path(".stderr");
    std::string command = "cd " + shellQuoted(dir_.path()) + " && " + program;
    for (const std::string& a : args) command += " " + shellQuoted(a);
    command += " <" + shellQuoted(stdinPath.empty() ? noInput_ : stdinPath) +
               " 2>" + shellQuoted(errPath);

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
                        const std::string& stdinPath = "") {
    std::vector<std::string> full = {"sha256"};
    full.insert(full.end(), args.begin(), args.end());
    return run(QUARN_TOOL_PATH, full, stdinPath);
  }

  quarn_test::TempDir dir_;
  std::string noInput_;
};

TEST_F(QuarnSHA256Command, KnownDigestAndExitStatusZero) {
  const std::string abc = dir_.write("abc", "abc");
  const RunResult r = quarnSha256({abc});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kAbcDigest) + "  " + abc + "\n");
  EXPECT_EQ(r.err, "");
}

// Sizes around the command's 1 MiB read piece and the hasher's block, and
// names that sha256sum escapes.
TEST_F(QuarnSHA256Command, AgreesWithSha256sumAndPassesItsCheck) {
  if (!haveCommand("sha256sum")) GTEST_SKIP() << "sha256sum not found";
  const std::vector<std::string> files = {
      dir_.write("empty", ""),
      dir_.write("one block", randomText(64)),
      dir_.write("one MiB", randomText(1 << 20)),
      dir_.write("three MiB and a bit", randomText(3 * (1 << 20) + 17)),
      dir_.write("back\\slash", randomText(100)),
      dir_.write("new\nline", randomText(101)),
  };

  const RunResult ours = quarnSha256(files);
  const RunResult theirs = run("sha256sum", files);
  ASSERT_EQ(theirs.status, 0);
  EXPECT_EQ(ours.status, 0);
  EXPECT_EQ(ours.out, theirs.out);
  EXPECT_EQ(ours.err, "");

  const std::string list = dir_.write("list", ours.out);
  const RunResult check = run("sha256sum", {"-c", "--quiet", list});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST_F(QuarnSHA256Command, StandardInputWithoutFilesOrForDash) {
  const std::string abc = dir_.write("abc", "abc");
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
  if (!runningAsRoot()) {
    const std::string locked = dir_.write("locked", "secret");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    unreadable.push_back({locked, EACCES});
  }
  const std::string abc = dir_.write("abc", "abc");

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
  if (!runningAsRoot()) GTEST_SKIP() << "device nodes need root";
  const std::string full = dir_.path("full");
  ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)), 0);
  const std::string abc = dir_.write("abc", "abc");
  const std::string errPath = dir_.path(".stderr");
  const std::string command = std::string(QUARN_TOOL_PATH) + " sha256 " +
                              shellQuoted(abc) + " >" + shellQuoted(full) +
                              " 2>" + shellQuoted(errPath);
  const int wait = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(wait));
  EXPECT_EQ(WEXITSTATUS(wait), 1);
  const std::string err = readFile(errPath);
  EXPECT_NE(err.find("standard output"), std::string::npos) << err;
  EXPECT_NE(err.find(std::strerror(ENOSPC)), std::string::npos) << err;
}

// The files and digest lists the side-by-side cases work on: names with
// spaces, quotes, backslashes, newlines and carriage returns, and lists
// with every kind of line sha256sum reads or rejects.
class SideBySide : public QuarnSHA256Command {
 protected:
  void SetUp() override {
    QuarnSHA256Command::SetUp();
    if (!haveCommand("sha256sum")) GTEST_SKIP() << "sha256sum not found";
    for (const char* name : {"a", "sp ace", "back\\slash", "new\nline",
                             "cr\rname", "it's", "-dash"})
      dir_.write(name, std::string("contents of ") + name);
    dir_.write("abc", "abc");
    ASSERT_EQ(mkdir(dir_.path("d").c_str(), 0755), 0);
    const RunResult made = run(
        "sha256sum", {"a", "sp ace", "back\\slash", "new\nline", "cr\rname"});
    ASSERT_EQ(made.status, 0);
    dir_.write("good", made.out);
    dir_.write(
        "tagged",
        run("sha256sum", {"--tag", "abc", "back\\slash", "new\nline"}).out);

    const std::string h = kAbcDigest, z(64, '0'), upper = upperCase(h);
    dir_.write("mixed", "garbage\n\n# comment\n" + h + "  abc\n  " + h +
                            "  abc\n" + upper + "  abc\n" + h + " abc\n" + h +
                            "\tabc\n" + h + " *abc\n" + h + "  abc\r\n" + h +
                            "   abc\n" + h + "  \n" + h.substr(1) + "  abc\n" +
                            "\t" + h + "  abc\n   \n #x\n");
    dir_.write("improper1", h + "  abc\ngarbage\n");
    dir_.write("allbad", "garbage\n");
    dir_.write("empty", "");
    dir_.write("blank", "\n\r\n#\n");
    dir_.write("bad", z + "  abc\n" + z + "  sp ace\n" + h + "  abc\n");
    dir_.write("missing",
               h + "  abc\n" + h + "  nosuch\n" + h + "  gone with space\n\\" +
                   h + "  gone\\nwith newline\n" + h + "  it's gone\n" + h +
                   "  gone-\xc3\xa9\n" + h + "  gone-\xff\n" + h +
                   "  gone\x01\n" + h + "  ~gone\n" + h + "  #gone\n" + h +
                   "  gone~#\n" + h + "  gone'\"$\n");
    dir_.write("onlymissing", h + "  nosuch\n");
    dir_.write("mismatchmissing", z + "  abc\n" + h + "  nosuch\n");
    dir_.write("withdir", h + "  d\n" + h + "  abc\n");
    dir_.write("bsd", "SHA256 (abc) = " + h + "\nSHA256(abc)= " + h +
                          "\nSHA256 (abc)=" + h + "\nSHA256 (abc)   =\t" + h +
                          "\nsha256 (abc) = " + h + "\nMD5 (abc) = " + h +
                          "\nSHA256 (abc) = " + upper +
                          "\nSHA256  (abc) = " + h + "\nSHA256 (abc) = " + h +
                          " junk\nSHA256 (x) y) = " + h + "\nSHA256 () = " + h +
                          "\nSHA256 (abc = " + h + "\nSHA256 (abc) = " + h +
                          "0\n");
    dir_.write("escapes", "\\" + h + "  ab\\qc\n\\" + h + "  ab\\\\c\n" + h +
                              "  ab\\c\n\\\n\\ " + h + "  abc\n \\" + h +
                              "  abc\n\\" + h + "  abc\\\n\\" + h +
                              "  ab\\rc\n" + h + "  \\abc\n");
    dir_.write("nul",
               h + "  abc" + std::string(1, '\0') + "junk\n" + h + "  abc");
    dir_.write("dashlist", h + "  -\n");
  }

  // sha256sum's messages with quarn's name for the program.
  static std::string asQuarn(const std::string& err) {
    std::string out;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
      const std::string from = "sha256sum: ";
      if (line.rfind(from, 0) == 0)
        line = "quarn sha256: " + line.substr(from.size());
      out += line + "\n";
    }
    return out;
  }
};

TEST_F(SideBySide, SameOutputMessagesAndStatusAsSha256sum) {
  const struct {
    std::vector<std::string> args;
    const char* stdinFile;  // "" for none
  } cases[] = {
      {{"a", "sp ace", "back\\slash", "new\nline", "cr\rname", "it's",
        "missing", "d", "gone with space", "gone\nwith newline"},
       ""},
      {{"-b", "a", "new\nline"}, ""},
      {{"-t", "a"}, ""},
      {{"--tag", "a", "back\\slash", "new\nline", "cr\rname"}, ""},
      {{"-z", "a", "new\nline", "back\\slash"}, ""},
      {{"--tag", "-z", "new\nline"}, ""},
      {{"-bt", "a"}, ""},
      {{"-tb", "a"}, ""},
      {{"-t", "--tag", "a"}, ""},
      {{"--tag", "-t", "-b", "a"}, ""},
      {{"--binary", "--text", "a"}, ""},
      {{"a", "-b"}, ""},
      {{"--ta", "a"}, ""},
      {{"--", "-dash", "-a"}, ""},
      {{"--", "-"}, "abc"},
      {{}, "abc"},
      {{"-"}, "abc"},
      {{"a", "-", "-"}, "abc"},
      {{"-c", "good"}, ""},
      {{"good", "-c"}, ""},
      {{"--check", "tagged"}, ""},
      {{"-c", "--quiet", "good"}, ""},
      {{"-c", "--status", "good"}, ""},
      {{"-c", "mixed"}, ""},
      {{"-c", "--warn", "mixed"}, ""},
      {{"-cw", "mixed"}, ""},
      {{"-c", "--strict", "mixed"}, ""},
      {{"-c", "improper1"}, ""},
      {{"-c", "--strict", "improper1"}, ""},
      {{"-c", "--warn", "--strict", "improper1"}, ""},
      {{"-c", "--quiet", "improper1"}, ""},
      {{"-c", "allbad"}, ""},
      {{"-c", "--warn", "allbad"}, ""},
      {{"-c", "--status", "allbad"}, ""},
      {{"-c", "empty"}, ""},
      {{"-c", "--warn", "blank"}, ""},
      {{"-c", "bad"}, ""},
      {{"-c", "--quiet", "bad"}, ""},
      {{"-c", "--status", "bad"}, ""},
      {{"-c", "--quiet", "--status", "bad"}, ""},
      {{"-c", "--status", "--quiet", "bad"}, ""},
      {{"-c", "--warn", "--quiet", "mixed"}, ""},
      {{"-c", "--status", "--warn", "mixed"}, ""},
      {{"-c", "missing"}, ""},
      {{"-c", "--quiet", "missing"}, ""},
      {{"-c", "--status", "missing"}, ""},
      {{"-c", "--ignore-missing", "missing"}, ""},
      {{"-c", "--ignore-missing", "onlymissing"}, ""},
      {{"-c", "--ignore-missing", "--status", "onlymissing"}, ""},
      {{"-c", "--ignore-missing", "mismatchmissing"}, ""},
      {{"-c", "withdir"}, ""},
      {{"-c", "--ignore-missing", "withdir"}, ""},
      {{"-c", "d"}, ""},
      {{"-c", "nosuch"}, ""},
      {{"-c", "good", "nosuch", "bad"}, ""},
      {{"-c"}, "good"},
      {{"-c", "-"}, "allbad"},
      {{"-c", "--warn", "-"}, "mixed"},
      {{"-c", "--warn", "bsd"}, ""},
      {{"-c", "--warn", "escapes"}, ""},
      {{"-c", "nul"}, ""},
      {{"-c", "dashlist"}, "abc"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " " + shellQuoted(a);
    SCOPED_TRACE("sha256" + shown +
                 (*c.stdinFile ? std::string(" < ") + c.stdinFile : ""));
    const std::string in = *c.stdinFile ? dir_.path(c.stdinFile) : "";
    const RunResult theirs = run("sha256sum", c.args, in);
    // One thread, several, and the default of one per CPU.
    for (const char* jobs : {"-j1", "-j8", ""}) {
      SCOPED_TRACE(jobs);
      std::vector<std::string> args = c.args;
      if (*jobs) args.insert(args.begin(), jobs);
      const RunResult ours = quarnSha256(args, in);
      EXPECT_EQ(ours.out, theirs.out);
      EXPECT_EQ(ours.err, asQuarn(theirs.err));
      EXPECT_EQ(ours.status, theirs.status);
    }
  }
}

// Every shape a checksum line can take, a position of the line at a time:
// the blanks and the escape before it, the digest's length and digits, the
// blank and the mode after it, the name, the tagged form with each
// character of its frame dropped, doubled or replaced, and the line's end.
struct LineShapes {
  std::vector<std::string> untagged, tagged;
};

LineShapes lineShapes() {
  const std::string h = kAbcDigest;  // of the file "abc"
  LineShapes shapes;
  std::vector<std::string>& u = shapes.untagged;
  for (const char* lead : {"", " ", "\t", " \t ", "\\", " \\", "\\ "})
    u.push_back(lead + h + "  abc");
  for (size_t n : {0, 1, 63}) u.push_back(h.substr(0, n) + "  abc");
  for (const std::string& more : {std::string("0"), std::string("00"), h})
    u.push_back(h + more + "  abc");
  for (size_t i : {0, 1, 31, 62, 63})
    for (char c : {'g', 'G', ' ', '-'}) {
      std::string digest = h;
      digest[i] = c;
      u.push_back(digest + "  abc");
    }
  u.push_back(upperCase(h) + "  abc");
  u.push_back(upperCase(h.substr(0, 32)) + h.substr(32) + "  abc");
  for (const char* rest :
       {"",       " ",      "  ",     "   ",    " *",     " **",    "\t",
        "\t\t",   " \t",    "\t ",    "\t*",    " abc",   "\tabc",  "  abc",
        " *abc",  "\t abc", "\t*abc", " \tabc", "   abc", "  abc ", " *abc ",
        " **abc", "x abc",  "*abc",   "\vabc",  "\fabc",  "\rabc",  "  \\abc",
        " \\abc", "  a",    " a",     "\ta",    " a b"})
    u.push_back(h + rest);
  for (const char* name : {"ab\\\\c", "ab\\nc", "ab\\qc", "abc\\", "\\\\abc"}) {
    u.push_back("\\" + h + "  " + name);
    u.push_back("\\" + h + " " + name);
  }
  for (const std::string& end :
       {std::string("\r"), std::string("\r\r"), std::string("\0x", 2),
        std::string(" \r"), std::string("\r\0x", 3), std::string("\0x\r", 3)})
    u.push_back(h + "  abc" + end);
  u.push_back(std::string(1, '\0') + h + "  abc");
  u.push_back(std::string("\0#", 2) + h + "  abc");

  const std::string tagged = "SHA256 (abc) = " + h;
  const size_t frame = tagged.size() - h.size();
  std::vector<std::string>& t = shapes.tagged;
  for (size_t i = 0; i < frame; ++i) {
    t.push_back(tagged.substr(0, i) + tagged.substr(i + 1));
    t.push_back(tagged.substr(0, i + 1) + tagged.substr(i));
    for (char c : {' ', 'x', '\t'}) {
      if (c == tagged[i]) continue;
      std::string changed = tagged;
      changed[i] = c;
      t.push_back(changed);
    }
  }
  for (const std::string& end : {std::string(" "), std::string("0"),
                                 std::string("\r"), std::string(" x")})
    t.push_back(tagged + end);
  t.push_back(tagged.substr(0, tagged.size() - 1));
  t.push_back(" " + tagged);
  t.push_back("\\" + tagged);
  t.push_back("SHA256 (a) b) = " + h);
  return shapes;
}

// A line as C would write it, for the messages.
std::string shown(const std::string& line) {
  std::string out;
  for (unsigned char c : line) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped,
                  c < 0x20 || c >= 0x7f ? "\\x%02x" : "%c", c);
    out += escaped;
  }
  return out;
}

// sha256sum reads the first untagged line of a run as the shape of every
// later one, in every list the run checks, so each untagged shape is
// checked alone and after a line of either shape; a tagged line changes
// nothing of that, so tagged shapes are checked alone.
TEST_F(SideBySide, EveryLineShapeIsReadAsSha256sumReadsIt) {
  const std::string h = kAbcDigest;
  const LineShapes shapes = lineShapes();
  std::vector<std::string> lists;
  for (const std::string& line : shapes.untagged)
    for (const std::string& before :
         {std::string(), h + "  abc\n", h + " abc\n"})
      lists.push_back(before + line + "\n");
  for (const std::string& line : shapes.tagged) lists.push_back(line + "\n");
  // Every byte as the blank after the digest and as the mode, in runs of
  // both shapes; and a last line without its end.
  std::string separators, modes;
  for (int c = 1; c < 256; ++c) {
    if (c == '\n') continue;
    separators += h + static_cast<char>(c) + "abc\n";
    modes += h + " " + static_cast<char>(c) + "abc\n";
  }
  lists.push_back(separators);
  lists.push_back(h + "  abc\n" + modes);
  lists.push_back(h + " abc\n" + modes);
  lists.push_back(h + "  abc");

  for (const std::string& list : lists) {
    SCOPED_TRACE(shown(list));
    dir_.write("shape", list);
    const RunResult theirs = run("sha256sum", {"-c", "--warn", "shape"});
    const RunResult ours = quarnSha256({"-c", "--warn", "shape"});
    EXPECT_EQ(ours.out, theirs.out);
    EXPECT_EQ(ours.err, asQuarn(theirs.err));
    EXPECT_EQ(ours.status, theirs.status);
  }
}

// Separate lists in one run: the shape the first untagged line of the run
// fixed holds in the next list too.
TEST_F(SideBySide, TheFirstUntaggedShapeHoldsForEveryListOfTheRun) {
  const std::string h = kAbcDigest;
  dir_.write("with-mode", h + "  abc\n");
  dir_.write("without-mode", h + " abc\n");
  dir_.write("tagged", "SHA256 (abc) = " + h + "\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-c", "with-mode", "without-mode"},
        {"-c", "without-mode", "with-mode"},
        {"-c", "tagged", "without-mode", "with-mode"},
        {"-c", "--warn", "with-mode", "tagged", "without-mode"}}) {
    std::string line;
    for (const std::string& a : args) line += " " + a;
    SCOPED_TRACE("sha256" + line);
    const RunResult theirs = run("sha256sum", args);
    const RunResult ours = quarnSha256(args);
    EXPECT_EQ(ours.out, theirs.out);
    EXPECT_EQ(ours.err, asQuarn(theirs.err));
    EXPECT_EQ(ours.status, theirs.status);
  }
}

// A wrong command line gets sha256sum's message, in quarn's one-line form,
// and quarn's usage status 2 where sha256sum exits with 1.
TEST_F(SideBySide, UsageErrorsGiveSha256sumsMessageAndStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus", "a"},
      {"-x", "a"},
      {"--t", "a"},
      {"--s", "a"},
      {"--binary=3", "a"},
      {"--tag", "-t", "a"},
      {"-c", "-z", "good"},
      {"-c", "--tag", "good"},
      {"-c", "-b", "good"},
      {"-c", "--text", "good"},
      {"--quiet", "a"},
      {"--status", "a"},
      {"--strict", "a"},
      {"--warn", "a"},
      {"-w", "a"},
      {"--ignore-missing", "a"},
      {"--status", "--quiet", "a"},
      {"--strict", "--warn", "a"},
      {"--ignore-missing", "--strict", "a"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const std::string& a : args) shown += " " + a;
    SCOPED_TRACE("sha256" + shown);
    const RunResult theirs = run("sha256sum", args);
    const RunResult ours = quarnSha256(args);
    ASSERT_EQ(theirs.status, 1);
    const std::string message = theirs.err.substr(0, theirs.err.find('\n'))
                                    .substr(std::strlen("sha256sum: "));
    EXPECT_EQ(ours.err, "quarn: " + message + " (see quarn sha256 --help)\n");
    EXPECT_EQ(ours.status, 2);
    EXPECT_EQ(ours.out, "");
  }
}

// Many files of sizes around the piece, so that the threads finish them
// out of order, and runs of small ones, among missing, unreadable and
// special files, a directory, names that need escaping, standard input and
// a FIFO: -j 1, -j 8 and
// sha256sum print the same bytes and exit alike, and so do their checks
// of a list with bad lines, mismatches and missing files.
TEST_F(SideBySide, EveryJobCountGivesWhatOneThreadGives) {
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) {
    const size_t size = (static_cast<size_t>(i) * 7919 % 23) * (1 << 17) +
                        static_cast<size_t>(i);
    names.push_back("f" + std::to_string(i));
    dir_.write(names.back(), randomText(size));
    if (i % 10 == 3) names.insert(names.end(), {"missing", "d", "-"});
    if (i % 10 == 5) names.insert(names.end(), {"new\nline", "cr\rname"});
  }
  // Small files, which go to the threads in batches: runs of them cut by
  // their number, their bytes, a FIFO and a missing file.
  for (int i = 0; i < 150; ++i) {
    names.push_back("s" + std::to_string(i));
    dir_.write(names.back(), randomText(i < 20 ? 64 << 10 : 97 * i));
    if (i == 100) names.insert(names.end(), {"fifo", "missing"});
  }
  names.insert(names.end(), {"back\\slash", "-", "f0"});
  if (runningAsRoot()) {
    // A character device of the test's own that reads as empty.
    ASSERT_EQ(
        mknod(dir_.path("empty device").c_str(), S_IFCHR | 0600, makedev(1, 3)),
        0);
    names.push_back("empty device");
  } else {
    const std::string locked = dir_.write("locked", "secret");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    names.push_back("locked");
  }
  ASSERT_EQ(mkfifo(dir_.path("fifo").c_str(), 0600), 0);
  const std::string in = dir_.write("stdin", randomText(3 << 20));
  // Each run reads the FIFO once: a writer for each.
  const auto fedFifo = [&](auto runIt) {
    std::thread writer([&] {
      std::FILE* f = std::fopen(dir_.path("fifo").c_str(), "w");
      if (!f) return;
      std::fputs("through the fifo", f);
      std::fclose(f);
    });
    const RunResult r = runIt();
    writer.join();
    return r;
  };
  const RunResult theirs = fedFifo([&] { return run("sha256sum", names, in); });
  ASSERT_EQ(theirs.status, 1);
  for (const char* jobs : {"-j1", "-j8"}) {
    SCOPED_TRACE(jobs);
    std::vector<std::string> args = {jobs};
    args.insert(args.end(), names.begin(), names.end());
    const RunResult ours = fedFifo([&] { return quarnSha256(args, in); });
    EXPECT_EQ(ours.out, theirs.out);
    EXPECT_EQ(ours.err, asQuarn(theirs.err));
    EXPECT_EQ(ours.status, theirs.status);
  }

  // The FIFO is named once: each run has one writer.
  const std::string z(64, '0');
  const std::string list = theirs.out + "garbage line\n" + z + "  f7\n" + z +
                           "  gone\n" + kAbcDigest + "  abc\n\n" + kAbcDigest +
                           "  d\n" + z + "  f3\n";
  dir_.write("list", list);
  const std::vector<std::string> check = {"-c", "--warn", "list"};
  const RunResult checked =
      fedFifo([&] { return run("sha256sum", check, in); });
  ASSERT_EQ(checked.status, 1);
  for (const char* jobs : {"-j1", "-j8"}) {
    SCOPED_TRACE(std::string(jobs) + " -c");
    std::vector<std::string> args = {jobs};
    args.insert(args.end(), check.begin(), check.end());
    const RunResult ours = fedFifo([&] { return quarnSha256(args, in); });
    EXPECT_EQ(ours.out, checked.out);
    EXPECT_EQ(ours.err, asQuarn(checked.err));
    EXPECT_EQ(ours.status, checked.status);
  }
}

// The command's own standard output or error named among the files it
// hashes: each time, it is read as it stands once everything before it has
// been written, as sha256sum reads it, whatever the number of threads and
// however the small files around it are batched. Standard output is line
// buffered (stdbuf) as sha256sum's is, so that what each holds at every
// point is known: the lines, or the messages, before it.
TEST_F(SideBySide, ItsOwnOutputIsReadOnceEverythingBeforeItIsWritten) {
  if (!haveCommand("stdbuf")) GTEST_SKIP() << "stdbuf not found";
  std::vector<std::string> outNames, names;
  for (int i = 0; i < 200; ++i) {
    const std::string name = "s" + std::to_string(i);
    dir_.write(name, randomText(static_cast<size_t>(i)));
    names.push_back(name);
    if (i % 7 == 3) names.push_back("out");
    if (i % 29 == 5) names.insert(names.end(), {"nosuch", "err"});
    if (i < 100) outNames = names;
  }
  outNames.erase(std::remove(outNames.begin(), outNames.end(), "nosuch"),
                 outNames.end());
  outNames.erase(std::remove(outNames.begin(), outNames.end(), "err"),
                 outNames.end());
  // What out and err hold after a run over names, each line or message
  // written before the next name is read.
  const auto expected = [&](const std::vector<std::string>& list) {
    RunResult r;
    r.status = 0;
    for (const std::string& name : list) {
      if (name == "nosuch") {
        r.err += "quarn sha256: nosuch: " + std::string(std::strerror(ENOENT)) +
                 "\n";
        r.status = 1;
        continue;
      }
      const std::string bytes = name == "out"   ? r.out
                                : name == "err" ? r.err
                                                : readFile(dir_.path(name));
      r.out += SHA256()(bytes) + "  " + name + "\n";
    }
    return r;
  };
  // What `program names >out 2>err` leaves in out and err, and its status.
  const auto runInto = [&](const std::string& program,
                           const std::vector<std::string>& list) {
    std::string command = "cd " + shellQuoted(dir_.path()) + " && " + program;
    for (const std::string& name : list) command += " " + shellQuoted(name);
    command += " <" + shellQuoted(noInput_) + " >out 2>err";
    const int wait = std::system(command.c_str());
    RunResult r;
    r.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    r.out = readFile(dir_.path("out"));
    r.err = readFile(dir_.path("err"));
    return r;
  };
  // The model is sha256sum's reading.
  const RunResult theirs = runInto("sha256sum", outNames);
  EXPECT_EQ(theirs.out, expected(outNames).out);
  // stdbuf's library is preloaded ahead of a sanitizer's runtime.
  const std::string quarn =
      "ASAN_OPTIONS=verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS} "
      "stdbuf -oL " +
      std::string(QUARN_TOOL_PATH) + " sha256";
  const RunResult want = expected(names);
  for (const char* jobs : {"-j1", "-j8", ""}) {
    SCOPED_TRACE(jobs);
    const RunResult ours = runInto(quarn + " " + jobs, names);
    EXPECT_EQ(ours.out, want.out);
    EXPECT_EQ(ours.err, want.err);
    EXPECT_EQ(ours.status, want.status);
  }
}

TEST_F(SideBySide, JobsTakeANumberOfThreads) {
  for (const char* given : {"x", "-1", "1025", "", "1e3", " 4", "99999"}) {
    SCOPED_TRACE(given);
    const RunResult r = quarnSha256({"-j", given, "a"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("quarn: --jobs takes a number from 1 to 1024", 0), 0u)
        << r.err;
    EXPECT_EQ(r.out, "");
  }
  const RunResult theirs = run("sha256sum", {"a"});
  for (const char* given : {"0", "1", "1024", "0008"}) {
    SCOPED_TRACE(given);
    const RunResult r = quarnSha256({"--jobs", given, "a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, theirs.out);
  }
}

}  // namespace
