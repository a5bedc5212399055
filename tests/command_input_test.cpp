// SPDX-License-Identifier: BSD-2-Clause
// The command's input reader: a regular file tells its size before a byte
// is read and is read ahead on a thread of its own; every piece is filled
// up to its end, however the input dribbles in, so only the last one is
// short; a failure, of the work on a piece or of a read, stops the reading.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "command_errors.h"
#include "input_file.h"
#include "test_support.h"

namespace {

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

}  // namespace
