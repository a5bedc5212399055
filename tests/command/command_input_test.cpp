// SPDX-License-Identifier: BSD-2-Clause
// The command's input reader: a regular file tells its size before a byte
// is read and is read ahead on a thread of its own, and is held to that
// size; every piece is filled up to its end, however the input dribbles
// in, so only the last one is short; a failure, of the work on a piece or
// of a read, stops the reading. And what the commands make of it: an input
// that changes size while it is read is refused by every command, and a
// refusal by size comes before a byte is read or written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "command_runner.h"
#include "compressor.h"
#include "input/input_file.h"
#include "support/command_errors.h"
#include "support/file_descriptor.h"
#include "support/pieces.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using quarn_test::CommandRun;
using quarn_test::CommandSetup;

class CommandInputTest : public ::testing::Test {
 protected:
  // A writer the reader stops short of gets EPIPE, not the signal.
  void SetUp() override { previousSigpipe_ = signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { signal(SIGPIPE, previousSigpipe_); }

  // The pieces of `piece` bytes read from the FIFO `name` while a thread
  // writes `bytes` into it a few bytes at a time.
  std::vector<std::string> readFromFifo(const std::string& name,
                                        const std::string& bytes,
                                        size_t piece) {
    EXPECT_EQ(mkfifo(dir_.path(name).c_str(), 0600), 0);
    std::thread writer([&] {
      const int fd = open(dir_.path(name).c_str(), O_WRONLY | O_CLOEXEC);
      for (size_t at = 0; at < bytes.size(); at += 7) {
        const size_t n = std::min<size_t>(7, bytes.size() - at);
        if (write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
        if (at % 700 == 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      close(fd);
    });
    struct Joined {
      std::thread& t;
      ~Joined() { t.join(); }
    } joined{writer};
    InputFile in(dir_.path(name));
    EXPECT_FALSE(in.sized());
    std::vector<std::string> pieces;
    readPieces(in, piece, [&](unsigned char* data, size_t got) {
      pieces.emplace_back(data, data + got);
    });
    return pieces;
  }

  quarn_test::TempDir dir_;

 private:
  sighandler_t previousSigpipe_ = SIG_DFL;
};

TEST_F(CommandInputTest, RegularFileIsReadAheadOnAThreadAndTellsItsSize) {
  const std::string bytes = std::string(2500, 'f') + "end";
  dir_.write("file", bytes);
  InputFile in(dir_.path("file"));
  EXPECT_TRUE(in.sized());
  EXPECT_EQ(in.size(), bytes.size());
  std::string read;
  std::vector<size_t> lengths;
  readPieces(in, 1000, [&](unsigned char* data, size_t got) {
    read.append(data, data + got);
    lengths.push_back(got);
  });
  EXPECT_EQ(read, bytes);
  EXPECT_EQ(lengths, (std::vector<size_t>{1000, 1000, 503}));
}

// A file read ahead stops reading when the work on a piece fails, and the
// failure comes out; so does the failure of a read.
TEST_F(CommandInputTest, ReadAheadThreadStopsAtAFailure) {
  dir_.write("file", std::string(10000, 'f'));
  InputFile in(dir_.path("file"));
  size_t pieces = 0;
  EXPECT_THROW(readPieces(in, 1000,
                          [&](unsigned char*, size_t) {
                            if (++pieces == 3) throw Failure("stop");
                          }),
               Failure);
  EXPECT_EQ(pieces, 3u);
  // Standard input on a regular file open for writing only: it cannot be
  // read.
  const int fd = open(dir_.path("file").c_str(), O_WRONLY | O_CLOEXEC);
  const int saved = dup(STDIN_FILENO);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dup2(fd, STDIN_FILENO), STDIN_FILENO);
  close(fd);
  {
    InputFile unreadable("-");
    EXPECT_TRUE(unreadable.sized());
    EXPECT_THROW(readPieces(unreadable, 1000, [](unsigned char*, size_t) {}),
                 Failure);
  }
  ASSERT_EQ(dup2(saved, STDIN_FILENO), STDIN_FILENO);
  close(saved);
}

TEST_F(CommandInputTest, StreamFillsEveryPieceButTheLast) {
  for (const size_t total :
       {size_t{0}, size_t{999}, size_t{1000}, size_t{3001}}) {
    SCOPED_TRACE(total);
    std::string bytes(total, 's');
    for (size_t i = 0; i < total; ++i)
      bytes[i] = static_cast<char>('a' + i % 26);
    const std::vector<std::string> pieces =
        readFromFifo("fifo" + std::to_string(total), bytes, 1000);
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i + 1 < pieces.size()) {
        EXPECT_EQ(pieces[i].size(), 1000u) << i;
      }
      joined += pieces[i];
    }
    EXPECT_EQ(joined, bytes);
    EXPECT_EQ(pieces.size(), (total + 999) / 1000);
  }
}

// A regular file that is shrunk or grown after its size was taken is
// refused by the reading, with no piece past the change handed on: cut
// anywhere, even to nothing, or grown by a byte, also when it held whole
// pieces (the growth then shows only in the read after the last piece).
TEST_F(CommandInputTest, SizedFileThatShrinksOrGrowsWhileReadIsRefused) {
  const struct {
    size_t size, changed;
  } cases[] = {{2500, 1200}, {2500, 0},    {2500, 2499}, {2500, 2501},
               {2000, 2001}, {2000, 1000}, {2500, 10000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " to " + std::to_string(c.changed));
    const std::string file = dir_.write("file", std::string(c.size, 'f'));
    InputFile in(file);
    ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(c.changed)), 0);
    size_t handedOn = 0;
    try {
      readPieces(in, 1000,
                 [&](unsigned char*, size_t got) { handedOn += got; });
      ADD_FAILURE() << "not refused";
    } catch (const Failure& e) {
      EXPECT_NE(std::string(e.what()).find("changed size while it was read"),
                std::string::npos)
          << e.what();
    }
    EXPECT_LE(handedOn, std::min(c.size, c.changed));
  }
}

// A regular standard input is sized from where it stands, and read from
// there to its end without a refusal.
TEST_F(CommandInputTest, RegularStandardInputAtAnOffsetIsHeldToWhatIsLeft) {
  const std::string bytes(2500, 'o');
  const int fd = open(dir_.write("file", bytes).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 700, SEEK_SET), 700);
  const int saved = dup(STDIN_FILENO);
  ASSERT_EQ(dup2(fd, STDIN_FILENO), STDIN_FILENO);
  close(fd);
  {
    InputFile in("-");
    EXPECT_EQ(in.size(), 1800u);
    size_t read = 0;
    EXPECT_NO_THROW(
        readPieces(in, 1000, [&](unsigned char*, size_t got) { read += got; }));
    EXPECT_EQ(read, 1800u);
  }
  ASSERT_EQ(dup2(saved, STDIN_FILENO), STDIN_FILENO);
  close(saved);
}

const std::string kKeyHex = "3b5d7f91a2c4e6f8091a2b3c4d5e6f70";
const std::string kIvHex = "f0e1d2c3b4a5968778695a4b3c2d1e0f";

// The commands that stream a regular input, each with an input it takes.
struct StreamingCommand {
  std::vector<std::string> args;  // before IN and OUT
  bool container;                 // IN is a container of the payload
};

const StreamingCommand kStreamingCommands[] = {
    {{"seal"}, false},
    {{"open"}, true},
    {{"encrypt", "--mode", "cbc", "--iv", kIvHex}, false},
    {{"decrypt", "--mode", "cfb", "--iv", kIvHex}, false},
};

class CommandInputSizeTest : public CommandInputTest {
 protected:
  void SetUp() override {
    CommandInputTest::SetUp();
    key_ = dir_.write("k.key", kKeyHex + "\n");
    fs::permissions(key_, fs::perms::owner_read | fs::perms::owner_write);
  }

  // IN for `command`: n zero bytes, or their container.
  std::string writeInput(const StreamingCommand& command, size_t n) {
    const quarn_test::Bytes zeros(n, 0);
    const quarn_test::Bytes bytes =
        command.container ? quarn::Key(quarn_test::fromHex(kKeyHex)).seal(zeros)
                          : zeros;
    return dir_.write("in", std::string(bytes.begin(), bytes.end()));
  }

  std::vector<std::string> argsFor(const StreamingCommand& command,
                                   const std::string& in,
                                   const std::string& out) {
    std::vector<std::string> args = command.args;
    args.insert(args.end(), {"--key-file", key_, in, out});
    return args;
  }

  std::set<std::string> entries() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      names.insert(e.path().filename());
    return names;
  }

  std::string key_;
  quarn_test::TempDir io_;
};

bool refusedForChangedSize(const CommandRun& run) {
  return run.status == 1 &&
         run.err.find("changed size while it was read") != std::string::npos;
}

// Every command refuses a regular IN, named or standard input, that shrinks
// or grows while it is read. The command is held mid-read by its output, a
// pipe the test stops reading after the first byte: that byte comes from
// the first piece read, so IN's size has been taken, and IN is many times
// what the command can have read by then (a piece at work, two read ahead,
// two being written, a pipe's worth), so the reading is not over.
TEST_F(CommandInputSizeTest, EveryCommandRefusesAnInputThatChangesSize) {
  const size_t n = 16 * kPieceBytes;
  for (const auto& command : kStreamingCommands) {
    for (const bool fromStandardInput : {false, true}) {
      for (const bool grown : {false, true}) {
        SCOPED_TRACE(command.args[0] +
                     (fromStandardInput ? " of standard input" : " of a file") +
                     (grown ? " that grows" : " that shrinks"));
        const std::string in = writeInput(command, n);
        const off_t size = static_cast<off_t>(fs::file_size(in));
        int output[2];
        ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
        FileDescriptor held(output[0]);
        CommandSetup setup;
        setup.out = output[1];
        if (fromStandardInput)
          setup.in = open(in.c_str(), O_RDONLY | O_CLOEXEC);
        const pid_t pid = quarn_test::startQuarn(
            argsFor(command, fromStandardInput ? "-" : in, "-"), io_, setup);
        close(output[1]);
        if (setup.in >= 0) close(setup.in);
        ASSERT_GT(pid, 0);
        char first = 0;
        EXPECT_EQ(read(held.get(), &first, 1), 1);
        EXPECT_EQ(truncate(in.c_str(), grown ? size + 16 : size / 2), 0);
        char drained[65536];
        while (read(held.get(), drained, sizeof drained) > 0) {
        }
        held.close();
        const CommandRun run = quarn_test::finishQuarn(pid, io_);
        EXPECT_TRUE(refusedForChangedSize(run))
            << run.status << ": " << run.err;
      }
    }
  }
}

// A regular OUT is left as it was, and no temporary file stays, when IN
// changes size. The command is held at its first read of IN, its size
// taken and no byte read: a permission event (fanotify) stops the read
// until the test, having changed IN, lets it go on.
TEST_F(CommandInputSizeTest, RegularOutputIsLeftAsItWasWhenInputChangesSize) {
  for (const auto& command : kStreamingCommands) {
    for (const bool grown : {false, true}) {
      SCOPED_TRACE(command.args[0] + (grown ? " of a file that grows"
                                            : " of a file that shrinks"));
      const std::string in = writeInput(command, 3 * 4096);
      const off_t size = static_cast<off_t>(fs::file_size(in));
      const std::string out = dir_.write("out", "previous contents\n");
      const std::set<std::string> before = entries();
      // Closing the watch lets every read through, also on a failure here.
      FileDescriptor watch(
          fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY));
      if (!watch.valid())
        GTEST_SKIP() << "no fanotify permission events here: "
                     << std::strerror(errno);
      ASSERT_EQ(fanotify_mark(watch.get(), FAN_MARK_ADD, FAN_ACCESS_PERM,
                              AT_FDCWD, in.c_str()),
                0)
          << std::strerror(errno);
      const pid_t pid = quarn_test::startQuarn(argsFor(command, in, out), io_);
      ASSERT_GT(pid, 0);
      struct fanotify_event_metadata event {};
      event.fd = -1;
      EXPECT_EQ(read(watch.get(), &event, sizeof event),
                static_cast<ssize_t>(sizeof event));
      EXPECT_EQ(truncate(in.c_str(), grown ? size + 16 : size / 2), 0);
      const struct fanotify_response allow = {event.fd, FAN_ALLOW};
      EXPECT_EQ(write(watch.get(), &allow, sizeof allow),
                static_cast<ssize_t>(sizeof allow));
      if (event.fd >= 0) close(event.fd);
      watch.close();
      const CommandRun run = quarn_test::finishQuarn(pid, io_);
      EXPECT_TRUE(refusedForChangedSize(run)) << run.status << ": " << run.err;
      EXPECT_EQ(quarn_test::readFile(out), "previous contents\n");
      EXPECT_EQ(entries(), before);
    }
  }
}

// A Unix socket OUT that tells whether the command ever reached it: it
// listens, and a connection, made and closed, stays in its queue.
class ListeningOutput {
 public:
  explicit ListeningOutput(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address),
              0)
        << std::strerror(errno);
    EXPECT_EQ(listen(fd_, 4), 0);
  }
  ~ListeningOutput() {
    close(fd_);
    unlink(path_.c_str());
  }
  ListeningOutput(const ListeningOutput&) = delete;
  ListeningOutput& operator=(const ListeningOutput&) = delete;

  bool reached() {
    const int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return false;
    close(connection);
    return true;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// Each refusal by size of a regular IN comes before a byte of it is read
// or a byte of OUT written. IN is standard input on a regular file of that
// size open for writing only: its size is there to see, but a read of it
// fails ("Bad file descriptor"), so a command that read before refusing
// would say that instead. The refusal must name IN, as the command's own
// check does, and be word for word the one given for the same file open
// for reading (under a file-size limit, so that a command that streamed it
// instead is stopped at its first piece); and OUT, a socket, is never
// connected to. A size each command takes shows that the read would be
// noticed.
TEST_F(CommandInputSizeTest, RefusalBySizeComesBeforeAnyReadOrWrite) {
  const uint64_t beyondFourGiB = (uint64_t{5} << 30) + 1;
  const struct {
    std::vector<std::string> args;
    std::vector<uint64_t> refused;
    uint64_t taken;
  } cases[] = {
      {{"encrypt", "--mode", "ecb"}, {1, 15, 17, 4097, beyondFourGiB}, 32},
      {{"encrypt", "--mode", "cbc", "--iv", kIvHex}, {1, 17}, 32},
      {{"encrypt", "--mode", "cfb", "--iv", kIvHex}, {15, 31}, 32},
      {{"decrypt", "--mode", "ecb"}, {1, 15, 17, beyondFourGiB - 16}, 32},
      {{"decrypt", "--mode", "cbc", "--iv", kIvHex}, {1, 17}, 32},
      {{"decrypt", "--mode", "cfb", "--iv", kIvHex}, {15, 31}, 32},
      {{"seal"}, {QUARN_MAX_PAYLOAD + 1, beyondFourGiB}, 0},
      {{"open"},
       {0, 16, QUARN_MIN_CONTAINER - 16, QUARN_MIN_CONTAINER + 1,
        QUARN_MIN_CONTAINER + 8, uint64_t{1} << 32,
        QUARN_MAX_PAYLOAD + QUARN_CONTAINER_OVERHEAD + 16},
       QUARN_MIN_CONTAINER},
  };
  const std::string in = dir_.path("in");
  ListeningOutput out(dir_.path("out.sock"));
  const auto run = [&](const std::vector<std::string>& args, uint64_t size,
                       int access) {
    dir_.write("in", "");
    fs::resize_file(in, size);
    CommandSetup setup;
    setup.in = open(in.c_str(), access | O_CLOEXEC);
    if (access == O_RDONLY) setup.shell = "ulimit -f 64;";  // 32 KiB
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--key-file", key_, "-",
                           access == O_RDONLY ? "-" : dir_.path("out.sock")});
    const CommandRun done = quarn_test::runQuarn(all, io_, setup);
    close(setup.in);
    return done;
  };
  for (const auto& c : cases) {
    for (const uint64_t size : c.refused) {
      SCOPED_TRACE(c.args[0] + " " + c.args.back() + " of " +
                   std::to_string(size) + " bytes");
      const CommandRun unreadable = run(c.args, size, O_WRONLY);
      EXPECT_EQ(unreadable.status, 1);
      EXPECT_NE(unreadable.err.find("standard input"), std::string::npos)
          << unreadable.err;
      EXPECT_EQ(unreadable.err, run(c.args, size, O_RDONLY).err);
      EXPECT_FALSE(out.reached());
    }
    SCOPED_TRACE(c.args[0] + " of " + std::to_string(c.taken) + " bytes");
    const CommandRun read = run(c.args, c.taken, O_WRONLY);
    EXPECT_EQ(read.status, 1);
    EXPECT_NE(read.err.find("Bad file descriptor"), std::string::npos)
        << read.err;
  }
}

}  // namespace
