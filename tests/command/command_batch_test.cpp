// SPDX-License-Identifier: BSD-2-Clause
// `quarn seal` and `quarn open` with -t DIR: several inputs and trees (-r)
// into a directory, on several threads. A tree sealed and opened back is
// the tree, modes and all; -j 1 and -j 8 print and make the same bytes; an
// input that fails midway leaves the others complete and its own output as
// it was; a signal during a batch leaves every finished output whole and no
// temporary file. The inputs that hold a batch mid-run are FIFOs the test
// feeds, never a race with the command's speed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "support/pieces.h"

namespace quarn_test::command {
namespace {

// Every entry beneath root by its path relative to root: its type and
// mode, a regular file's size and bytes (as a hash once they are many), a
// link's target.
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const struct stat st = lstatOf(e.path());
    std::string d = "mode " + std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) {
      const std::string bytes = readFile(e.path());
      d += " size " + std::to_string(bytes.size()) + " [" +
           (bytes.size() < 100
                ? bytes
                : std::to_string(std::hash<std::string>()(bytes))) +
           "]";
    }
    if (S_ISLNK(st.st_mode)) d += " -> " + fs::read_symlink(e.path()).string();
    entries[fs::relative(e.path(), root).string()] = d;
  }
  return entries;
}

// Lets the owner write every directory beneath root again, so that the
// test's directory can be removed by a user who is not root.
void makeWritable(const fs::path& root) {
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root, ec))
    if (e.is_directory(ec) && !e.is_symlink(ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add,
                      ec);
}

// Waits for events of the watch and adds the names they carry to `names`;
// false when none comes within a minute.
bool recordEvents(int watch, std::set<std::string>& names) {
  alignas(inotify_event) char events[4096];
  pollfd ready{watch, POLLIN, 0};
  if (poll(&ready, 1, 60000) != 1) return false;
  const ssize_t n = read(watch, events, sizeof events);
  if (n <= 0) return false;
  for (ssize_t at = 0; at < n;) {
    const auto* e = reinterpret_cast<const inotify_event*>(events + at);
    if (e->len) names.insert(e->name);
    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
  }
  return true;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// The same entries without the bytes of their files: what two batches of
// the authenticated container, each message under a salt of its own, have
// in common.
std::map<std::string, std::string> withoutBytes(
    std::map<std::string, std::string> entries) {
  for (auto& [name, d] : entries)
    if (const size_t at = d.find(" ["); at != std::string::npos) d.erase(at);
  return entries;
}

// The containers a batch makes, by the options that choose them: v03's
// are the bytes `quarn seal IN OUT` makes; the authenticated one's, each
// under a salt of its own, are held to what they open to.
struct Format {
  const char* name;
  std::vector<std::string> options;
  bool sameBytesEachTime;
};
const Format kFormats[] = {
    {"v03", {}, true},
    {"cobblestone-128",
     {"--format=cobblestone-128", "--context=a tree"},
     false},
};

// args with the format's options after the command's name.
std::vector<std::string> withFormat(const Format& format,
                                    std::vector<std::string> args) {
  args.insert(args.begin() + 1, format.options.begin(), format.options.end());
  return args;
}

class BatchTest : public QuarnCommandTest {
 protected:
  void TearDown() override {
    makeWritable(dir_.path());
    QuarnCommandTest::TearDown();
  }

  // quarn with the test key, run in dir_, so that names are as given.
  Outcome inDir(std::vector<std::string> args,
                const std::vector<std::string>& env = {}) {
    args.insert(args.begin() + 1, {"--key-file", dir_.path("k.key")});
    Launch here;
    here.cwd = dir_.path();
    return quarn(args, here, env);
  }
  pid_t startInDir(std::vector<std::string> args,
                   const std::vector<std::string>& env = {}) {
    args.insert(args.begin() + 1, {"--key-file", dir_.path("k.key")});
    Launch here;
    here.cwd = dir_.path();
    return spawn(args, here, env);
  }

  // What `quarn seal IN OUT` makes of dir_/name: the container a batch
  // must make of it too.
  std::string singleSeal(const std::string& name) {
    const Outcome o = inDir({"seal", name, "single.out"});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    const std::string container = readFile(dir_.path("single.out"));
    fs::remove(dir_.path("single.out"));
    return container;
  }

  // What `quarn open IN -` gives of the container dir_/name.
  std::string singleOpen(const Format& format, const std::string& name) {
    const Outcome o = inDir(withFormat(format, {"open", name, "-"}));
    EXPECT_EQ(o.exitCode, 0) << o.err;
    return o.out;
  }

  void removeTree(const std::string& name) {
    makeWritable(dir_.path(name));
    fs::remove_all(dir_.path(name));
  }

  void file(const std::string& name, const std::string& bytes, mode_t mode) {
    dir_.write(name, bytes);
    ASSERT_EQ(chmod(dir_.path(name).c_str(), mode), 0);
  }

  void fifo(const std::string& name) {
    ASSERT_EQ(mkfifo(dir_.path(name).c_str(), 0644), 0);
  }

  void socketFile(const std::string& name) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir_.path(name);
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address),
        0);
    close(fd);
  }

  // The FIFO dir_/name opened for writing once the command opens it to
  // read; -1 when it has not within a minute.
  int writerOf(const std::string& name) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const int fd =
          open(dir_.path(name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) return fd;
      if (errno != ENXIO) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
  }

  // A tree of files, directories and modes, with names that need quoting.
  void makeTree(const std::string& root) {
    std::mt19937 rng(34);
    fs::create_directories(dir_.path(root + "/sub/deep"));
    fs::create_directories(dir_.path(root + "/empty"));
    fs::create_directories(dir_.path(root + "/ro"));
    file(root + "/a", "hello, quarn\n", 0640);
    file(root + "/sub/b", asString(randomBytes(kPieceBytes + 17, rng)), 0600);
    file(root + "/sub/deep/c", "", 0755);
    file(root + "/sub/deep/d", asString(randomBytes(5000, rng)), 0644);
    file(root + "/name with space", "s", 0644);
    file(root + "/new\nline", "n", 0644);
    file(root + "/back\\slash", "b", 0644);
    file(root + "/\xff byte", "x", 0644);
    file(root + "/x.quarn", "already suffixed", 0644);
    file(root + "/ro/f", "read only", 0444);
    ASSERT_EQ(chmod(dir_.path(root + "/sub").c_str(), 0750), 0);
    ASSERT_EQ(chmod(dir_.path(root + "/empty").c_str(), 0700), 0);
    ASSERT_EQ(chmod(dir_.path(root + "/ro").c_str(), 0555), 0);
  }

  static std::string asString(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
  }
};

// Sealed with -r and opened back with -r, a tree is itself again: the same
// names, bytes and modes (diff -r finds nothing, and neither does a
// comparison of modes), read-only directories included, in either
// container. Each container takes its file's mode and is the one
// `quarn seal IN OUT` makes of it (v03), or one that `quarn open IN OUT`
// opens to its file (the authenticated one, under its --context).
TEST_F(BatchTest, TreeSealedAndOpenedBackIsTheTree) {
  makeTree("src");
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    fs::create_directory(dir_.path("sealed"));
    fs::create_directory(dir_.path("opened"));
    const Outcome sealed =
        inDir(withFormat(format, {"seal", "-r", "-t", "sealed", "src"}));
    EXPECT_EQ(sealed.exitCode, 0) << sealed.err;
    EXPECT_EQ(sealed.out, "");
    EXPECT_EQ(sealed.err, "quarn: 10 of 10 files sealed into sealed\n");

    for (const std::string name : {"src/a", "src/sub/b", "src/ro/f"}) {
      SCOPED_TRACE(name);
      const std::string container = "sealed/" + name + ".quarn";
      if (format.sameBytesEachTime)
        EXPECT_EQ(readFile(dir_.path(container)), singleSeal(name));
      else
        EXPECT_EQ(singleOpen(format, container), readFile(dir_.path(name)));
      EXPECT_EQ(modeOf(dir_.path(container)), modeOf(dir_.path(name)));
    }
    EXPECT_EQ(modeOf(dir_.path("sealed/src/ro")), 0555u);
    EXPECT_EQ(modeOf(dir_.path("sealed/src/sub")), 0750u);

    const Outcome opened =
        inDir(withFormat(format, {"open", "-r", "-t", "opened", "sealed/src"}));
    EXPECT_EQ(opened.exitCode, 0) << opened.err;
    EXPECT_EQ(opened.out, "");
    EXPECT_EQ(opened.err, "quarn: 10 of 10 files opened into opened\n");
    EXPECT_EQ(treeOf(dir_.path("opened/src")), treeOf(dir_.path("src")));
    const std::string diff = "diff -r '" + dir_.path("src") + "' '" +
                             dir_.path("opened/src") + "' >'" +
                             io_.path("diff") + "'";
    EXPECT_EQ(std::system(diff.c_str()), 0) << diff;
    expectNoTemporaryFile(dir_.path("opened/src"));
    removeTree("sealed");
    removeTree("opened");
  }
}

// The same command with one job and with eight prints the same bytes, makes
// the same files and exits the same way, on inputs that fail (missing, a
// socket, a directory without -r, a second input for one output, a name
// without the suffix), entries a walk skips (a link, a FIFO, a socket) and
// names that need quoting: every line stands where its input does, the
// same lines in either container. The authenticated containers of two
// runs differ in their salts only: their names, modes and sizes agree, and
// they open to the same bytes.
TEST_F(BatchTest, OneJobAndEightGiveTheSameBytesAndStatus) {
  makeTree("t");
  fs::create_symlink("../a", dir_.path("t/sub/link"));
  fifo("t/sub/fifo");
  socketFile("t/sock");
  socketFile("named-sock");
  const std::vector<std::string> inputs = {
      "t/a", "missing", "t", "named-sock", "t/sub", "t/a", "new\nname"};
  dir_.write("new\nname", "a name with a newline");

  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    std::map<std::string, Outcome> outcomes;
    std::map<std::string, std::map<std::string, std::string>> trees;
    for (const std::string jobs : {"1", "8"}) {
      SCOPED_TRACE("-j " + jobs);
      fs::create_directory(dir_.path("out"));
      std::vector<std::string> args = {"seal", "-r", "-j", jobs, "-t", "out"};
      args.insert(args.end(), inputs.begin(), inputs.end());
      outcomes["seal " + jobs] = inDir(withFormat(format, args));
      // Opened back, with a file in the way that has no suffix.
      dir_.write("out/t/stray", "no suffix");
      fs::create_directory(dir_.path("back"));
      outcomes["open " + jobs] =
          inDir(withFormat(format, {"open", "-r", "-j", jobs, "-t", "back",
                                    "out/t", "out/a.quarn", "out/stray"}));
      trees["seal " + jobs] = format.sameBytesEachTime
                                  ? treeOf(dir_.path("out"))
                                  : withoutBytes(treeOf(dir_.path("out")));
      trees["open " + jobs] = treeOf(dir_.path("back"));
      removeTree("out");
      removeTree("back");
    }
    for (const std::string work : {"seal", "open"}) {
      SCOPED_TRACE(work);
      const Outcome& one = outcomes[work + " 1"];
      const Outcome& eight = outcomes[work + " 8"];
      EXPECT_EQ(one.exitCode, 1) << one.err;
      EXPECT_EQ(eight.exitCode, one.exitCode);
      EXPECT_EQ(one.out, "");
      EXPECT_EQ(eight.out, "");
      EXPECT_EQ(eight.err, one.err);
      EXPECT_EQ(trees[work + " 8"], trees[work + " 1"]);
    }
    const std::vector<std::string> sealLines = linesOf(outcomes["seal 1"].err);
    const std::vector<std::string> expected = {
        "quarn: cannot read missing: No such file or directory",
        "quarn: skipping t/sock: it is a socket",
        "quarn: skipping t/sub/fifo: it is a FIFO",
        "quarn: skipping t/sub/link: it is a symbolic link",
        "quarn: cannot read named-sock: No such device or address",
        "quarn: skipping t/sub/fifo: it is a FIFO",
        "quarn: skipping t/sub/link: it is a symbolic link",
        "quarn: cannot seal t/a: out/a.quarn is the output of an input before "
        "it",
        "quarn: 15 of 18 files sealed into out; 3 failed; 5 skipped"};
    EXPECT_EQ(sealLines, expected);
    // The name with a newline is sealed and opened back under its own name.
    EXPECT_EQ(trees["seal 1"].count("new\nname.quarn"), 1u);
    EXPECT_EQ(trees["open 1"].count("t/new\nline"), 1u);
    EXPECT_EQ(trees["open 1"].at("t/sub/b"),
              treeOf(dir_.path("t")).at("sub/b"));
    EXPECT_EQ(linesOf(outcomes["open 1"].err),
              (std::vector<std::string>{
                  "quarn: cannot open out/t/stray: its name does not end in "
                  ".quarn",
                  "quarn: cannot open out/stray: its name does not end in "
                  ".quarn",
                  "quarn: 11 of 13 files opened into back; 2 failed"}));
  }
}

// open takes the suffix off, and refuses an input without it by its name
// alone: FIFOs nobody writes would hold the command for ever if it opened
// them.
TEST_F(BatchTest, OpenRefusesInputsWithoutTheSuffixByName) {
  fifo("plain");
  fifo(".quarn");
  sealedFile("ok.quarn", "payload");
  fs::create_directory(dir_.path("out"));
  const pid_t pid = startInDir(
      {"open", "-t", "out", "plain", ".quarn", "ok.quarn", "ok.quarn.plain"});
  expectEndsWithin(pid, std::chrono::seconds(60));
  const Outcome o = wait(pid);
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(linesOf(o.err),
            (std::vector<std::string>{
                "quarn: cannot open plain: its name does not end in .quarn",
                "quarn: cannot open .quarn: its name does not end in .quarn",
                "quarn: cannot open ok.quarn.plain: its name does not end in "
                ".quarn",
                "quarn: 1 of 4 files opened into out; 3 failed"}));
  EXPECT_EQ(readFile(dir_.path("out/ok")), "payload");
  EXPECT_EQ(treeOf(dir_.path("out")).size(), 1u);
}

// An input that fails midway (a container cut short, fed through a FIFO
// after other inputs were named and with others after it) leaves its
// output as it was and no temporary file; the others are complete, and the
// batch says so and exits 1.
TEST_F(BatchTest, InputFailingMidwayLeavesTheOthersComplete) {
  const std::string payload(3 * kPieceBytes + 5, 'p');
  const std::string cut = readFile(sealedFile("cut.q", payload));
  for (const std::string name : {"one", "two", "three"})
    sealedFile(name + ".quarn", "payload of " + name);
  fifo("held.quarn");
  for (const std::string jobs : {"1", "8"}) {
    SCOPED_TRACE("-j " + jobs);
    fs::create_directory(dir_.path("out"));
    dir_.write("out/held", "previous contents\n");
    const pid_t pid = startInDir({"open", "-j", jobs, "-t", "out", "one.quarn",
                                  "held.quarn", "two.quarn", "three.quarn"});
    const int writer = writerOf("held.quarn");
    ASSERT_GE(writer, 0) << "the command never opened the FIFO";
    EXPECT_TRUE(feedPipe(writer, cut.data(), cut.size() - 16));
    close(writer);
    expectEndsWithin(pid, std::chrono::seconds(60));
    const Outcome o = wait(pid);
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.out, "");
    const std::vector<std::string> lines = linesOf(o.err);
    ASSERT_EQ(lines.size(), 2u) << o.err;
    EXPECT_EQ(lines[0].rfind("quarn: cannot open held.quarn: the container is "
                             "cut short by 16 bytes",
                             0),
              0u)
        << lines[0];
    EXPECT_EQ(lines[1], "quarn: 3 of 4 files opened into out; 1 failed");
    for (const std::string name : {"one", "two", "three"})
      EXPECT_EQ(readFile(dir_.path("out/" + name)), "payload of " + name);
    EXPECT_EQ(readFile(dir_.path("out/held")), "previous contents\n");
    expectNoTemporaryFile(dir_.path("out"));
    fs::remove_all(dir_.path("out"));
  }
}

// Authenticated messages a batch opens and refuses: one changed in its
// last piece (its first pieces already written out), one cut at a chunk's
// end, one under another context. Each refused output is absent, or as it
// was where a file stood there, with no temporary file; the others are
// complete, the reports stand in the inputs' order, and -j 1 and -j 8
// print the same.
TEST_F(BatchTest, RefusedMessagesLeaveTheirOutputsAsTheyWere) {
  const Format& format = kFormats[1];
  std::mt19937 rng(35);
  std::map<std::string, std::string> payloads;
  for (const std::string name : {"one", "changed", "cut", "other", "five"}) {
    payloads[name] = asString(randomBytes(
        name == "changed" ? 3 * kPieceBytes : 40000 + payloads.size(), rng));
    dir_.write(name, payloads[name]);
  }
  fs::create_directory(dir_.path("sealed"));
  const Outcome sealed = inDir(withFormat(
      format, {"seal", "-t", "sealed", "one", "changed", "cut", "five"}));
  EXPECT_EQ(sealed.err, "quarn: 4 of 4 files sealed into sealed\n");
  const Outcome other = inDir({"seal", "--format=cobblestone-128",
                               "--context=another", "-t", "sealed", "other"});
  EXPECT_EQ(other.err, "quarn: 1 of 1 file sealed into sealed\n");
  std::string changed = readFile(dir_.path("sealed/changed.quarn"));
  changed[changed.size() - 100] ^= 1;
  dir_.write("sealed/changed.quarn", changed);
  const std::string cut = readFile(dir_.path("sealed/cut.quarn"));
  dir_.write("sealed/cut.quarn",
             cut.substr(0, QUARN_AUTHENTICATED_OVERHEAD +
                               2 * (QUARN_AUTHENTICATED_CHUNK +
                                    QUARN_AUTHENTICATED_TAG)));

  std::map<std::string, std::string> reports;
  for (const std::string jobs : {"1", "8"}) {
    SCOPED_TRACE("-j " + jobs);
    fs::create_directory(dir_.path("out"));
    dir_.write("out/cut", "previous contents\n");
    const Outcome o = inDir(
        withFormat(format, {"open", "-j", jobs, "-t", "out", "sealed/one.quarn",
                            "sealed/changed.quarn", "sealed/cut.quarn",
                            "sealed/other.quarn", "sealed/five.quarn"}));
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.out, "");
    reports[jobs] = o.err;
    const std::vector<std::string> lines = linesOf(o.err);
    ASSERT_EQ(lines.size(), 4u) << o.err;
    const struct {
      const char* begins;
      const char* mentions;
    } expected[] = {
        {"quarn: cannot open sealed/changed.quarn: ", "does not authenticate"},
        {"quarn: cannot open sealed/cut.quarn: ", "cut short"},
        {"quarn: cannot open sealed/other.quarn: ", "does not authenticate"},
        {"quarn: 2 of 5 files opened into out; 3 failed", ""},
    };
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].rfind(expected[i].begins, 0), 0u) << lines[i];
      EXPECT_NE(lines[i].find(expected[i].mentions), std::string::npos)
          << lines[i];
    }
    for (const std::string name : {"one", "five"})
      EXPECT_TRUE(readFile(dir_.path("out/" + name)) == payloads[name]) << name;
    EXPECT_EQ(readFile(dir_.path("out/cut")), "previous contents\n");
    for (const std::string name : {"changed", "other"})
      expectNoOutput(dir_.path("out/" + name));
    EXPECT_EQ(treeOf(dir_.path("out")).size(), 3u);
    removeTree("out");
  }
  EXPECT_EQ(reports["8"], reports["1"]);
}

// SIGINT during a batch, held on a FIFO whose seal is under way (its
// temporary file made) while the regular inputs around it are sealed
// beside it on threads of their own: the command ends by SIGINT, every
// finished output is whole, and no temporary file is left, whether they
// were unnamed or named from the start.
TEST_F(BatchTest, SigintDuringABatchLeavesFinishedOutputsAndNoTemporaryFile) {
  std::mt19937 rng(2);
  const std::vector<std::string> regular = {"a", "b", "c"};
  std::map<std::string, std::string> expected;
  for (const std::string& name : regular) {
    dir_.write(name, asString(randomBytes(100000, rng)));
    expected[name + ".quarn"] = singleSeal(name);
  }
  fifo("fifo");
  const std::string fed(kPieceBytes + 1, 'f');

  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary files" : "unnamed temporary files");
    if (!named && !makesUnnamedFiles(dir_.path()))
      continue;  // the named run covers it
    fs::create_directory(dir_.path("out"));
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir_.path("out").c_str(),
                                IN_CREATE | IN_MOVED_TO),
              0);
    const pid_t pid =
        startInDir({"seal", "-j", "8", "-t", "out", "a", "fifo", "b", "c"},
                   named ? withoutUnnamedFiles() : std::vector<std::string>{});
    const int writer = writerOf("fifo");
    ASSERT_GE(writer, 0) << "the command never opened the FIFO";
    // A whole piece is sealed and handed on; the rest waits for more.
    EXPECT_TRUE(feedPipe(writer, fed.data(), fed.size()));
    // Each regular input's output in its place and, named from the start,
    // a temporary file for each output: the regular ones' (renamed since)
    // and the held one's, which was there while they were made.
    const auto underWay = [&](const std::set<std::string>& names) {
      size_t temporary = 0, finished = 0;
      for (const std::string& name : names)
        ++(name.rfind(".quarn-", 0) == 0 ? temporary : finished);
      return finished == regular.size() &&
             (!named || temporary == regular.size() + 1);
    };
    std::set<std::string> seen;
    while (!underWay(seen))
      ASSERT_TRUE(recordEvents(watch, seen))
          << "the batch did not get under way";
    close(watch);
    ASSERT_EQ(kill(pid, SIGINT), 0);
    expectEndsWithin(pid, std::chrono::seconds(60));
    const Outcome o = wait(pid);
    close(writer);
    EXPECT_EQ(o.signal, SIGINT);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(treeOf(dir_.path("out")).size(), regular.size());
    for (const auto& [name, container] : expected)
      EXPECT_EQ(readFile(dir_.path("out/" + name)), container) << name;
    expectNoTemporaryFile(dir_.path("out"));
    fs::remove_all(dir_.path("out"));
  }
}

// A batch's progress line counts the files of the whole batch and their
// bytes, asked for into a log: held on a FIFO after its first file, the
// run shows "1 of 3 files" once its first second is over; the line never
// reaches standard output, and the summary comes after the last one.
TEST_F(BatchTest, ProgressCountsTheFilesOfTheWholeBatch) {
  dir_.write("a", std::string(kPieceBytes, 'a'));
  dir_.write("b", "b");
  fifo("fifo");
  fs::create_directory(dir_.path("out"));
  const pid_t pid = startInDir(
      {"seal", "--progress", "-j", "1", "-t", "out", "a", "fifo", "b"});
  const int writer = writerOf("fifo");
  ASSERT_GE(writer, 0) << "the command never opened the FIFO";
  EXPECT_TRUE(feedPipe(writer, "12345", 5));
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string shown;
  while (shown.find('\n') == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    shown = readFile(io_.path("stderr"));
  }
  EXPECT_EQ(shown.rfind("quarn seal: 1 of 3 files, 1.0 MiB", 0), 0u) << shown;
  close(writer);
  expectEndsWithin(pid, std::chrono::seconds(60));
  const Outcome o = wait(pid);
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(o.out, "");
  const std::vector<std::string> lines = linesOf(o.err);
  ASSERT_GE(lines.size(), 2u) << o.err;
  EXPECT_EQ(lines.back(), "quarn: 3 of 3 files sealed into out");
  EXPECT_EQ(lines[lines.size() - 2].rfind("quarn seal: 3 of 3 files", 0), 0u)
      << o.err;
}

// Command lines a batch refuses before it writes anything: the usage
// errors (exit 2) and a target directory it cannot use (exit 1).
TEST_F(BatchTest, RefusalsLeaveEverythingAsItWas) {
  makeTree("src");
  fs::create_directory(dir_.path("out"));
  fs::create_directory(dir_.path("src/inner"));
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  } cases[] = {
      {{"seal", "src/a", "src/sub/b", "out"},
       2,
       "expected seal IN OUT, or seal -t DIR IN..."},
      {{"open", "-r", "src"}, 2, "-r needs -t DIR"},
      {{"seal", "-t", "out"}, 2, "expected seal -t DIR IN..."},
      {{"seal", "-t", "out", "src/a", "-"}, 2, "standard input has no name"},
      {{"seal", "-j", "x", "-t", "out", "src/a"}, 2, "--jobs takes a number"},
      {{"open", "-j", "1025", "-t", "out", "src/a"},
       2,
       "--jobs takes a number"},
      {{"seal", "-t", "nowhere", "src/a"},
       1,
       "cannot write into nowhere: No such file or directory"},
      {{"seal", "-t", "src/a", "src/a"},
       1,
       "cannot write into src/a: Not a directory"},
      {{"open", "--format=cobblestone-128", "--hold", "-t", "out", "src/a"},
       2,
       "--hold is not taken with -t DIR"},
      {{"seal", "-r", "-t", "src/inner", "src"},
       1,
       "cannot seal src/inner: it is the target directory"},
  };
  const auto before = treeOf(dir_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome o = inDir(c.args);
    expectFailed(o, c.exitCode);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(treeOf(dir_.path()), before);
  }
}

}  // namespace
}  // namespace quarn_test::command
