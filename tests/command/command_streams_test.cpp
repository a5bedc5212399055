// SPDX-License-Identifier: BSD-2-Clause
// The quarn command on inputs and outputs of any size, in pieces: inputs
// that change size while sealed or are over a limit, memory bounded
// whatever the input size, pipes in and out, opens that fail late, and
// encrypt and decrypt in pieces against the cipher's one call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "aes.h"
#include "bytes.h"
#include "command_fixture.h"
#include "support/pieces.h"

namespace quarn_test::command {
namespace {

// A regular IN tells its length up front, and the container's head holds
// it; an IN that shrinks or grows while it is read no longer matches that
// head, and the seal fails with a message that says so. The command is held
// on a full pipe after its first pieces while the file changes: its first
// bytes out show that it has taken IN's size.
TEST_F(QuarnCommandTest, InputThatChangesSizeWhileSealedFails) {
  constexpr off_t kSize = off_t{64} << 20;
  for (const off_t changed : {kSize / 2, 2 * kSize}) {
    SCOPED_TRACE(changed);
    const std::string in = dir_.write("in", "");
    ASSERT_EQ(truncate(in.c_str(), kSize), 0);
    int output[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    Launch how;
    how.out = output[1];
    const pid_t pid =
        spawn({"seal", "--key-file", dir_.path("k.key"), in, "-"}, how);
    close(output[1]);
    pollfd sealing{output[0], POLLIN, 0};
    ASSERT_EQ(poll(&sealing, 1, 60000), 1) << "the command wrote nothing";
    ASSERT_EQ(truncate(in.c_str(), changed), 0);
    std::thread reader([fd = output[0]] {
      char buf[65536];
      while (read(fd, buf, sizeof buf) > 0) {
      }
      close(fd);
    });
    const Outcome o = wait(pid);
    reader.join();
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("changed size while it was read"), std::string::npos)
        << o.err;
  }
}

// A regular input over a command's limit is refused from its size: under
// an address-space limit far below the input's size the command still
// gives the size as the reason, so it neither read nor made room for it.
TEST_F(QuarnCommandTest, OversizedRegularInputIsRefusedBeforeItIsRead) {
  dir_.write("out", "previous contents\n");
  const struct {
    std::vector<std::string> command;
    uint64_t size;
    const char* mentions;
  } cases[] = {
      {{"seal"}, UINT64_C(4294967133), "too large to seal"},
      {{"seal"}, UINT64_C(5) << 30, "too large to seal"},
      {{"open"}, UINT64_C(1) << 32, "longer than the largest container"},
      {{"open"},
       (UINT64_C(1) << 32) + 160,
       "longer than the largest container"},
      {{"encrypt", "--mode=cbc", "--iv=" + kIvHex},
       (UINT64_C(5) << 30) + 1,
       "not a whole number"},
      {{"decrypt", "--mode=ecb"},
       (UINT64_C(1) << 32) - 15,
       "not a whole number"},
  };
  Launch limited;
  if (!kSanitized) limited.shell = "ulimit -v 262144;";  // 256 MiB
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command[0] + " " + std::to_string(c.size));
    const std::string in = sparseFile("big.in", c.size);
    std::vector<std::string> args = c.command;
    args.insert(args.end(),
                {"--key-file", dir_.path("k.key"), in, dir_.path("out")});
    const Outcome o = quarn(args, limited);
    expectFailed(o, 1);
    EXPECT_NE(o.err.find(c.mentions), std::string::npos) << o.err;
    EXPECT_EQ(readFile(dir_.path("out")), "previous contents\n");
    fs::remove(in);
  }
}

// Sizes around the command's piece and its multiples, and around the
// container's head, where a stream's pieces meet.
std::vector<size_t> sizesAcrossPieces() {
  return {0,
          1,
          11,
          12,
          13,
          4000,
          kPieceBytes - 1,
          kPieceBytes,
          kPieceBytes + 1,
          2 * kPieceBytes + 37};
}

std::string asText(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Everything read from fd until its end.
std::string readToEnd(int fd) {
  std::string bytes;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes;
}

// Writes `bytes` into fd in writes of a length that is no multiple of 16,
// then closes it; a reader that has gone ends it early.
std::thread feedAndClose(int fd, std::string bytes) {
  return std::thread([fd, bytes = std::move(bytes)] {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t put = write(fd, bytes.data() + at,
                                std::min<size_t>(4093, bytes.size() - at));
      if (put <= 0) break;
      at += static_cast<size_t>(put);
    }
    close(fd);
  });
}

class StreamingCommandTest : public QuarnCommandTest {
 protected:
  void SetUp() override {
    QuarnCommandTest::SetUp();
    k_ = dir_.path("k.key");
  }

  // Runs the command with `in` written into its standard input through a
  // pipe; its standard output is `outFd`, or a pipe read into outcome.out.
  Outcome throughPipes(const std::vector<std::string>& args,
                       const std::string& in,
                       const std::vector<std::string>& env = {},
                       int outFd = -1) {
    int input[2], output[2] = {-1, -1};
    EXPECT_EQ(pipe2(input, O_CLOEXEC), 0);
    if (outFd < 0) {
      EXPECT_EQ(pipe2(output, O_CLOEXEC), 0);
    }
    Launch how;
    how.in = input[0];
    how.out = outFd >= 0 ? outFd : output[1];
    const pid_t pid = spawn(args, how, env);
    close(input[0]);
    if (outFd < 0) close(output[1]);
    std::thread writer = feedAndClose(input[1], in);
    const std::string out = outFd < 0 ? readToEnd(output[0]) : "";
    if (outFd < 0) close(output[0]);
    writer.join();
    Outcome o = wait(pid);
    o.out = out;
    return o;
  }

  // The seal of `first` (whose IN is a file) piped into `second` (whose IN
  // is "-"), both under `limit`, on the fastest kernel set whatever this
  // run's; the output must be `zeros` zero bytes.
  void expectPipelineGivesZeros(const std::vector<std::string>& first,
                                const std::vector<std::string>& second,
                                const std::string& limit, uint64_t zeros) {
    int link[2], output[2];
    ASSERT_EQ(pipe2(link, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    // A piece at a time through each pipe, where the system allows it: with
    // 64 KiB pipes the three processes take turns sixteen times as often,
    // and on a loaded machine each turn waits for a time slice.
    for (const int fd : {link[1], output[1]})
      (void)fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    Launch a, b;
    a.out = link[1];
    b.in = link[0];
    b.out = output[1];
    a.shell = b.shell = limit;
    const std::vector<std::string> fastest = {"QUARN_CPU_DISABLE="};
    const pid_t pa = spawn(first, a, fastest);
    const pid_t pb = spawn(second, b, fastest);
    close(link[0]);
    close(link[1]);
    close(output[1]);
    uint64_t total = 0;
    bool allZero = true;
    std::vector<unsigned char> buf(1 << 20);
    for (ssize_t n; (n = read(output[0], buf.data(), buf.size())) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      ASSERT_GT(n, 0) << std::strerror(errno);
      allZero = allZero && std::all_of(buf.begin(), buf.begin() + n,
                                       [](unsigned char c) { return c == 0; });
      total += static_cast<uint64_t>(n);
    }
    close(output[0]);
    const Outcome oa = wait(pa), ob = wait(pb);
    EXPECT_EQ(oa.signal, 0);
    EXPECT_EQ(oa.exitCode, 0);
    EXPECT_EQ(ob.signal, 0);
    EXPECT_EQ(ob.exitCode, 0);
    EXPECT_EQ(ob.err, "");
    EXPECT_EQ(total, zeros);
    EXPECT_TRUE(allZero);
  }

  const quarn::Key key_{quarn_test::fromHex(kKeyHex)};
  std::string k_;
};

// The commands hold a piece at a time, never their input: sealing and
// opening, encrypting and decrypting inputs four times larger than the
// address space each command may use (ulimit -v) give back every byte.
// (Under a sanitizer, whose runtime reserves terabytes of address space,
// the limit is left out and only the bytes are checked.)
TEST_F(StreamingCommandTest, MemoryStaysBoundedWhateverTheInputSize) {
  const std::string limit = kSanitized ? "" : "ulimit -v 16384;";  // 16 MiB
  const uint64_t n = (UINT64_C(64) << 20) + 5;
  const std::string in = sparseFile("zeros", n);
  {
    SCOPED_TRACE("seal a file, open a pipe");
    expectPipelineGivesZeros({"seal", "--key-file", k_, in, "-"},
                             {"open", "--key-file", k_, "-", "-"}, limit, n);
  }
  const std::string blocks = sparseFile("blocks", n - 5);
  for (const char* mode : {"cbc", "cfb"}) {
    SCOPED_TRACE(std::string("encrypt a file, decrypt a pipe: ") + mode);
    expectPipelineGivesZeros(
        {"encrypt", "--mode", mode, "--iv", kIvHex, "--key-file", k_, blocks,
         "-"},
        {"decrypt", "--mode", mode, "--iv", kIvHex, "--key-file", k_, "-", "-"},
        limit, n - 5);
  }
}

// The largest payload, sealed into the largest container and opened again,
// and a cipher stream past 4 GiB, in the same bounded memory. Minutes of
// work on slow kernel sets, and 4 GiB through each pipe: run by hand.
TEST_F(StreamingCommandTest,
       DISABLED_LargestPayloadAndContainerInBoundedMemory) {
  const std::string limit = kSanitized ? "" : "ulimit -v 16384;";
  const std::string in = sparseFile("zeros", QUARN_MAX_PAYLOAD);
  expectPipelineGivesZeros({"seal", "--key-file", k_, in, "-"},
                           {"open", "--key-file", k_, "-", "-"}, limit,
                           QUARN_MAX_PAYLOAD);
  const uint64_t past4GiB = (UINT64_C(5) << 30) + 16;
  const std::string blocks = sparseFile("blocks", past4GiB);
  expectPipelineGivesZeros(
      {"encrypt", "--mode", "cbc", "--iv", kIvHex, "--key-file", k_, blocks,
       "-"},
      {"decrypt", "--mode", "cbc", "--iv", kIvHex, "--key-file", k_, "-", "-"},
      limit, past4GiB);
}

// A payload whose length is known only at its end, from a pipe, seals into
// the container of one seal of the same bytes, whatever OUT is: a file (the
// length blocks written again in its temporary file), standard output on a
// file at any offset (written again in place), or standard output on a
// pipe or in append mode (through a spool file, which leaves nothing in
// TMPDIR). A regular standard input read from an offset is sealed from
// there, its length known up front.
TEST_F(StreamingCommandTest, PipeSealOfUnknownLengthIsOneSeal) {
  const TempDir spool;
  const std::vector<std::string> env = {"TMPDIR=" + spool.path()};
  const std::string out = dir_.path("out");
  std::mt19937 rng(40);
  for (const size_t n : sizesAcrossPieces()) {
    SCOPED_TRACE("payload of " + std::to_string(n));
    const Bytes payload = quarn_test::randomBytes(n, rng);
    const std::string sealed = asText(key_.seal(payload));
    const std::vector<std::string> toFile = {"seal", "--key-file", k_, "-",
                                             out};
    const std::vector<std::string> toStdout = {"seal", "--key-file", k_, "-",
                                               "-"};
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(existing ? "an existing file" : "a new file");
      if (existing) dir_.write("out", "previous contents\n");
      const Outcome o = throughPipes(toFile, asText(payload), env);
      expectDone(o);
      EXPECT_TRUE(readFile(out) == sealed);
      fs::remove(out);
    }
    {
      SCOPED_TRACE("standard output a pipe");
      const Outcome o = throughPipes(toStdout, asText(payload), env);
      expectDone(o);
      EXPECT_TRUE(o.out == sealed);
    }
    for (const int append : {0, O_APPEND}) {
      SCOPED_TRACE(append ? "standard output a file in append mode"
                          : "standard output a file at an offset");
      dir_.write("out", "prefix");
      const int fd = open(out.c_str(), O_WRONLY | append | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(lseek(fd, 0, SEEK_END), 6);
      expectDone(throughPipes(toStdout, asText(payload), env, fd));
      close(fd);
      EXPECT_TRUE(readFile(out) == "prefix" + sealed);
      fs::remove(out);
    }
    {
      SCOPED_TRACE("standard input a file read from an offset");
      const int fd = open(dir_.write("in", "xyz" + asText(payload)).c_str(),
                          O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(lseek(fd, 3, SEEK_SET), 3);
      Launch how;
      how.in = fd;
      const Outcome o = quarn(toStdout, how, env);
      close(fd);
      expectDone(o);
      EXPECT_TRUE(o.out == sealed);
    }
    EXPECT_TRUE(fs::is_empty(spool.path()));
    expectNoTemporaryFile(dir_.path());
  }
}

// A container from a pipe is opened as it comes, into a file or onto a
// pipe.
TEST_F(StreamingCommandTest, PipeOpenGivesThePayload) {
  const std::string out = dir_.path("out");
  std::mt19937 rng(41);
  for (const size_t n : sizesAcrossPieces()) {
    SCOPED_TRACE("payload of " + std::to_string(n));
    const Bytes payload = quarn_test::randomBytes(n, rng);
    const std::string sealed = asText(key_.seal(payload));
    const Outcome piped =
        throughPipes({"open", "--key-file", k_, "-", "-"}, sealed);
    expectDone(piped);
    EXPECT_TRUE(piped.out == asText(payload));
    dir_.write("out", "previous contents\n");
    expectDone(throughPipes({"open", "--key-file", k_, "-", out}, sealed));
    EXPECT_TRUE(readFile(out) == asText(payload));
    expectNoTemporaryFile(dir_.path());
  }
}

// Whether bytes are a whole container is known only at their end, after
// payload bytes have been written: to the temporary file, for a file OUT,
// so an open that fails there leaves OUT and its directory exactly as they
// were. A special OUT (standard output here) has had those bytes, as the
// README says.
TEST_F(StreamingCommandTest, OpenThatFailsLateLeavesOutputAsItWas) {
  const Bytes payload = quarn_test::randomBytes(2 * kPieceBytes + 100, 42);
  const std::string sealed = asText(key_.seal(payload));
  const size_t half = sealed.size() / 2 / 16 * 16;
  const std::string shortBy = "the container is cut short by ";
  const std::string byHalf =
      shortBy + std::to_string(sealed.size() - half) + " bytes";
  const struct {
    const char* what;
    std::string bytes;
    bool fromPipe;
    std::string mentions;
  } cases[] = {
      {"a file cut short by a block", sealed.substr(0, sealed.size() - 16),
       false, shortBy + "16 bytes"},
      {"a file cut to half", sealed.substr(0, half), false, byHalf},
      {"a pipe cut short by a block", sealed.substr(0, sealed.size() - 16),
       true, shortBy + "16 bytes"},
      {"a pipe cut within a block (no container's length)",
       sealed.substr(0, sealed.size() - 5), true, shortBy + "5 bytes"},
      {"a pipe cut to half and a byte", sealed.substr(0, half + 1), true,
       shortBy + std::to_string(sealed.size() - half - 1) + " bytes"},
  };
  dir_.write("out", "previous contents\n");
  fs::create_symlink("out", dir_.path("link"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string in = dir_.write("cut.q", c.bytes);
    const auto before = snapshot(dir_.path());
    for (const char* outName : {"out", "link", "new"}) {
      SCOPED_TRACE(outName);
      const std::vector<std::string> args = {
          "open", "--key-file", k_, c.fromPipe ? "-" : in, dir_.path(outName)};
      const Outcome o = c.fromPipe ? throughPipes(args, c.bytes) : quarn(args);
      expectFailed(o, 1);
      EXPECT_NE(o.err.find(c.mentions), std::string::npos) << o.err;
      EXPECT_EQ(snapshot(dir_.path()), before);
    }
    const Outcome o =
        throughPipes({"open", "--key-file", k_, "-", "-"}, c.bytes);
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_GT(o.out.size(), kPieceBytes / 2);
    EXPECT_TRUE(asText(payload).compare(0, o.out.size(), o.out) == 0);
  }
}

// encrypt and decrypt in pieces give the bytes of the cipher's one call on
// the whole input, CBC and CFB carrying their chain across the pieces, from
// a file or a pipe, with keys of each length.
TEST_F(StreamingCommandTest, CipherInPiecesIsOneCallOnTheWhole) {
  using ArrayForm =
      unsigned char* (AES::*)(const unsigned char*, unsigned int,
                              const unsigned char*, const unsigned char*);
  const struct {
    const char* command;
    const char* mode;
    ArrayForm form;
  } operations[] = {
      {"encrypt", "cbc", static_cast<ArrayForm>(&AES::EncryptCBC)},
      {"decrypt", "cbc", static_cast<ArrayForm>(&AES::DecryptCBC)},
      {"encrypt", "cfb", static_cast<ArrayForm>(&AES::EncryptCFB)},
      {"decrypt", "cfb", static_cast<ArrayForm>(&AES::DecryptCFB)},
  };
  const Bytes iv = quarn_test::fromHex(kIvHex);
  std::mt19937 rng(43);
  const auto expected = [&](ArrayForm form, AESKeyLength length,
                            const Bytes& key, const Bytes& in) {
    AES cipher(length);
    const std::unique_ptr<unsigned char[]> out(
        (cipher.*form)(in.data(), static_cast<unsigned int>(in.size()),
                       key.data(), iv.data()));
    return std::string(out.get(), out.get() + in.size());
  };
  const Bytes key = quarn_test::fromHex(kKeyHex);
  for (const size_t n : {size_t{0}, size_t{16}, kPieceBytes - 16, kPieceBytes,
                         kPieceBytes + 16, 2 * kPieceBytes + 48}) {
    SCOPED_TRACE("input of " + std::to_string(n));
    const Bytes in = quarn_test::randomBytes(n, rng);
    const std::string file = dir_.write("in.bin", asText(in));
    for (const auto& op : operations) {
      SCOPED_TRACE(std::string(op.command) + " " + op.mode);
      const std::string want =
          expected(op.form, AESKeyLength::AES_128, key, in);
      const std::vector<std::string> args = {op.command, "--mode", op.mode,
                                             "--iv",     kIvHex,   "--key-file",
                                             k_,         file,     "-"};
      const Outcome o = quarn(args);
      expectDone(o);
      EXPECT_TRUE(o.out == want);
      std::vector<std::string> piped = args;
      piped[7] = "-";
      const Outcome p = throughPipes(piped, asText(in));
      expectDone(p);
      EXPECT_TRUE(p.out == want);
    }
    AES ecb(AESKeyLength::AES_128);
    const std::unique_ptr<unsigned char[]> ecbOut(
        ecb.EncryptECB(in.data(), static_cast<unsigned int>(n), key.data()));
    const Outcome o =
        quarn({"encrypt", "--mode", "ecb", "--key-file", k_, file, "-"});
    expectDone(o);
    EXPECT_TRUE(o.out == std::string(ecbOut.get(), ecbOut.get() + n));
  }
  const Bytes in = quarn_test::randomBytes(2 * kPieceBytes + 48, rng);
  const std::string file = dir_.write("in.bin", asText(in));
  for (const auto& [bits, length] :
       {std::pair<const char*, AESKeyLength>{"192", AESKeyLength::AES_192},
        {"256", AESKeyLength::AES_256}}) {
    SCOPED_TRACE(std::string(bits) + "-bit key");
    const Bytes longKey = quarn_test::randomBytes(std::stoul(bits) / 8, rng);
    writeKey("long.key", quarn_test::toHex(longKey));
    const Outcome o =
        quarn({"decrypt", "--mode", "cfb", "--bits", bits, "--iv", kIvHex,
               "--key-file", dir_.path("long.key"), file, "-"});
    expectDone(o);
    EXPECT_TRUE(o.out == expected(static_cast<ArrayForm>(&AES::DecryptCFB),
                                  length, longKey, in));
  }
}

// The length rule of whole blocks holds for the whole stream: one whose
// length is no multiple of 16 fails at its end with the length it had, and
// an existing OUT is as it was, with nothing beside it.
TEST_F(StreamingCommandTest, StreamOfPartialBlocksFailsAtItsEnd) {
  dir_.write("out", "previous contents\n");
  const auto before = snapshot(dir_.path());
  for (const size_t n : {size_t{15}, kPieceBytes + 5, 2 * kPieceBytes + 1}) {
    SCOPED_TRACE(n);
    const Outcome o = throughPipes({"encrypt", "--mode", "cbc", "--iv", kIvHex,
                                    "--key-file", k_, "-", dir_.path("out")},
                                   std::string(n, 'p'));
    expectFailed(o, 1);
    EXPECT_NE(o.err.find("standard input is " + std::to_string(n) +
                         " bytes, not a whole number of 16-byte blocks"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(snapshot(dir_.path()), before);
  }
}

}  // namespace
}  // namespace quarn_test::command
