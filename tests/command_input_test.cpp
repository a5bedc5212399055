// The quarn command's input reader (tools/input_file.h) against limits small
// enough to reach: the length it checks for each kind of input, and the
// room it reads into.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "command_errors.h"
#include "input_file.h"
#include "test_support.h"

namespace {

namespace small_limits {

constexpr uint64_t kMost = 1000;
constexpr uint64_t kRoomAfter = 160;
std::vector<uint64_t> checked;

void check(const std::string& name, uint64_t n) {
  checked.push_back(n);
  if (n > kMost) throw Failure(name + " is too long");
}

uint64_t room(uint64_t n) { return n + kRoomAfter; }

const InputLimits kLimits = {kMost, check, room};

}  // namespace small_limits

class CommandInputTest : public ::testing::Test {
 protected:
  // A writer the reader stops short of gets EPIPE, not the signal.
  void SetUp() override { previousSigpipe_ = signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { signal(SIGPIPE, previousSigpipe_); }

  // Reads the FIFO `name` while a thread writes n bytes into it.
  ByteBuffer readFromFifo(const std::string& name, size_t n) {
    EXPECT_EQ(mkfifo(dir_.path(name).c_str(), 0600), 0);
    // The reader may stop early; the rest then fails with EPIPE.
    std::thread writer([&] {
      const int fd = open(dir_.path(name).c_str(), O_WRONLY | O_CLOEXEC);
      const std::string bytes(n, 's');
      for (size_t at = 0; at < n;) {
        const ssize_t put = write(fd, bytes.data() + at, n - at);
        if (put <= 0) break;
        at += static_cast<size_t>(put);
      }
      close(fd);
    });
    struct Joined {
      std::thread& t;
      ~Joined() { t.join(); }
    } joined{writer};
    return readInput(dir_.path(name), small_limits::kLimits);
  }

  quarn_test::TempDir dir_;

 private:
  sighandler_t previousSigpipe_ = SIG_DFL;
};

TEST_F(CommandInputTest, RegularFileIsReadIntoExactlyTheRoomItNeeds) {
  dir_.write("file", std::string(small_limits::kMost, 'f'));
  small_limits::checked.clear();
  const ByteBuffer buffer = readInput(dir_.path("file"), small_limits::kLimits);
  EXPECT_EQ(buffer.size(), small_limits::kMost);
  EXPECT_EQ(buffer.capacity(), small_limits::kMost + small_limits::kRoomAfter);
  EXPECT_EQ(std::string(buffer.data(), buffer.data() + buffer.size()),
            std::string(small_limits::kMost, 'f'));
  EXPECT_EQ(small_limits::checked,
            (std::vector<uint64_t>{small_limits::kMost, small_limits::kMost}));
}

TEST_F(CommandInputTest, RegularFileOverTheLimitIsRefusedFromItsSize) {
  dir_.write("file", std::string(small_limits::kMost + 1, 'f'));
  small_limits::checked.clear();
  EXPECT_THROW(readInput(dir_.path("file"), small_limits::kLimits), Failure);
  // One check, of the size, and no read that could have found more.
  EXPECT_EQ(small_limits::checked,
            std::vector<uint64_t>{small_limits::kMost + 1});
}

TEST_F(CommandInputTest, StreamIsTakenUpToTheLimit) {
  small_limits::checked.clear();
  const ByteBuffer buffer = readFromFifo("fifo", small_limits::kMost);
  EXPECT_EQ(buffer.size(), small_limits::kMost);
  EXPECT_GE(buffer.capacity(), small_limits::kMost + small_limits::kRoomAfter);
  EXPECT_EQ(small_limits::checked, std::vector<uint64_t>{small_limits::kMost});
}

TEST_F(CommandInputTest, StreamPastTheLimitIsRefused) {
  for (const size_t n : {small_limits::kMost + 1, size_t{100000}}) {
    SCOPED_TRACE(n);
    small_limits::checked.clear();
    const std::string name = "fifo" + std::to_string(n);
    EXPECT_THROW(readFromFifo(name, n), Failure);
    EXPECT_EQ(small_limits::checked,
              std::vector<uint64_t>{kLongerThanAnyInput});
  }
}

}  // namespace
