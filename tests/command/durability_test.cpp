// SPDX-License-Identifier: BSD-2-Clause
// The quarn command makes each output file durable before it takes its
// name: the file's data is synced, then it gets the output's name (a rename
// over the old file, or a link), then the directory that holds the name is
// synced. The command runs with a preloaded library that records those calls
// in order (durability/sync_trace.c); the check is of that order, not of one
// way to get there, so a temporary file with a name of its own and an
// unnamed one (O_TMPFILE) linked into place both pass it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "command_runner.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// One recorded call: "write", "sync" or "name", the file's device:inode,
// and for "name" the path it got.
struct Event {
  std::string kind, file, path;
};

std::vector<Event> parseTrace(const std::string& text) {
  std::vector<Event> events;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    Event e;
    words >> e.kind >> e.file;
    std::getline(words >> std::ws, e.path);
    events.push_back(e);
  }
  return events;
}

// Why the file named `out`, in the directory `dir` (a device:inode), is not
// durable by the trace, or "" when it is.
std::string durabilityFault(const std::vector<Event>& events,
                            const std::string& out, const std::string& dir) {
  size_t named = events.size();
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i].kind == "name" && events[i].path == out) named = i;
  if (named == events.size())
    return "the file never got its name through a rename or a link";
  const std::string file = events[named].file;
  bool synced = false;
  for (size_t i = 0; i < named; ++i) {
    if (events[i].file != file) continue;
    if (events[i].kind == "write") synced = false;
    if (events[i].kind == "sync") synced = true;
  }
  if (!synced)
    return "its data was not synced after the last write and "
           "before it got its name";
  for (size_t i = named + 1; i < events.size(); ++i)
    if (events[i].kind == "write" && events[i].file == file)
      return "it was written after it got its name";
  for (size_t i = named + 1; i < events.size(); ++i)
    if (events[i].kind == "sync" && events[i].file == dir) return "";
  return "its directory was not synced after the name";
}

std::string fileId(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// The check itself, on traces written out: every way to be durable passes,
// each missing or misplaced step is named.
TEST(DurabilityCheck, PassesEveryDurableOrderAndNamesEachFault) {
  const std::string out = "/d/out";
  const struct {
    const char* what;
    const char* trace;
    const char* fault;  // part of the reason; "" for durable
  } cases[] = {
      {"a named temporary file renamed over the old one",
       "write 1:7\nwrite 1:7\nsync 1:7\nname 1:7 /d/out\nsync 1:2\n", ""},
      {"an unnamed file linked to a temporary name, then renamed",
       "write 1:7\nsync 1:7\nname 1:7 /d/.tmp\nname 1:7 /d/out\nsync 1:2\n",
       ""},
      {"an unnamed file linked onto a new name",
       "write 1:7\nsync 1:7\nname 1:7 /d/out\nsync 1:2\n", ""},
      {"no sync of the data", "write 1:7\nname 1:7 /d/out\nsync 1:2\n",
       "not synced"},
      {"a write after the sync",
       "write 1:7\nsync 1:7\nwrite 1:7\nname 1:7 /d/out\nsync 1:2\n",
       "not synced"},
      {"the sync after the name",
       "write 1:7\nname 1:7 /d/out\nsync 1:7\nsync 1:2\n", "not synced"},
      {"another file synced",
       "write 1:7\nsync 1:8\nname 1:7 /d/out\nsync 1:2\n", "not synced"},
      {"a write after the name",
       "write 1:7\nsync 1:7\nname 1:7 /d/out\nwrite 1:7\nsync 1:2\n",
       "written after"},
      {"no sync of the directory", "write 1:7\nsync 1:7\nname 1:7 /d/out\n",
       "directory"},
      {"the directory synced before the name",
       "write 1:7\nsync 1:7\nsync 1:2\nname 1:7 /d/out\n", "directory"},
      {"another directory synced",
       "write 1:7\nsync 1:7\nname 1:7 /d/out\nsync 1:3\n", "directory"},
      {"the name never given", "write 1:7\nsync 1:7\nname 1:7 /d/.tmp\n",
       "never got its name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string fault = durabilityFault(parseTrace(c.trace), out, "1:2");
    if (*c.fault == '\0')
      EXPECT_EQ(fault, "");
    else
      EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
  }
}

class CommandDurability : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(dir_.path()).string();
    fs::create_directory(root_ + "/sub");
    key_ = dir_.write("k.key", "000102030405060708090a0b0c0d0e0f\n");
    fs::permissions(key_, fs::perms::owner_read | fs::perms::owner_write);
    dir_.write("in", std::string(1000, 'q'));
    dir_.write("blocks", std::string(64, 'b'));
  }

  // Runs the command under the tracer in the test's directory and returns
  // its exit status; the trace is in trace().
  int traced(const std::vector<std::string>& args) {
    fs::remove(tracePath());
    quarn_test::CommandSetup setup;
    setup.cwd = root_;
    setup.unset = {"LD_PRELOAD", "ASAN_OPTIONS", "QUARN_KEY_FILE"};
    // A sanitized command expects its runtime first among the libraries.
    setup.set = {std::string("LD_PRELOAD=") + QUARN_SYNC_TRACE_LIBRARY,
                 "QUARN_SYNC_TRACE_LOG=" + tracePath(),
                 "ASAN_OPTIONS=verify_asan_link_order=0"};
    return quarn_test::runQuarn(args, io_, setup).status;
  }

  std::string tracePath() const { return io_.path("trace"); }
  std::string trace() const { return quarn_test::readFile(tracePath()); }

  quarn_test::TempDir dir_;
  quarn_test::TempDir io_;  // the trace, outside the directory written to
  std::string root_, key_;
};

TEST_F(CommandDurability, EachWrittenFileIsSyncedNamedThenItsDirectorySynced) {
  ASSERT_EQ(traced({"seal", "--key-file", key_, "in", "sealed"}), 0);
  dir_.write("old", "previous contents\n");
  dir_.write("sub/target", "previous contents\n");
  fs::create_symlink("sub/target", root_ + "/via");
  dir_.write("linked", "previous contents\n");
  fs::create_hard_link(root_ + "/linked", root_ + "/other-name");
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* file;  // the file written, relative to the test directory
  } cases[] = {
      {"seal to a new file", {"seal", "--key-file", key_, "in", "new"}, "new"},
      {"seal over a file", {"seal", "--key-file", key_, "in", "old"}, "old"},
      {"open over a file",
       {"open", "--key-file", key_, "sealed", "old"},
       "old"},
      {"encrypt to a new file",
       {"encrypt", "--mode", "ecb", "--key-file", key_, "blocks", "cipher"},
       "cipher"},
      {"decrypt over a file",
       {"decrypt", "--mode", "ecb", "--key-file", key_, "blocks", "old"},
       "old"},
      {"seal over a link's target in another directory",
       {"seal", "--key-file", key_, "in", "via"},
       "sub/target"},
      {"seal over one of two hard links",
       {"seal", "--key-file", key_, "in", "linked"},
       "linked"},
      {"keygen to a new file", {"keygen", "new.key"}, "new.key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(traced(c.args), 0);
    const std::string file = root_ + "/" + c.file;
    const std::string dir = fs::path(file).parent_path().string();
    EXPECT_EQ(durabilityFault(parseTrace(trace()), file, fileId(dir)), "")
        << "trace:\n"
        << trace();
  }
}

}  // namespace
