// SPDX-License-Identifier: BSD-2-Clause
// `quarn seal --format cobblestone-128` and `quarn open --format
// cobblestone-128`: files and streams round trip, with and without
// --context, into messages the library opens; every refusal leaves a file
// OUT as it was; a stream OUT gets the authenticated chunks before a
// refused one, and with --hold nothing; --format v03 is the default's
// bytes; the options are refused where they do not belong.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "command_fixture.h"
#include "compressor.h"

namespace quarn_test::command {
namespace {

// Runs the quarn command's seal and open against files and standard streams and checks exit code,
// output bytes and error text. The fixture's seal and open build the command lines, and
// libraryOpen decrypts the same messages through the library call, so the command is not merely
// checked against itself. The tests damage a message at offsets computed from the chunk constants
// below. Exit code 1 is expected when a message is refused and 2 when the options are.
const std::string kFormat = "--format=cobblestone-128";
constexpr size_t kChunk = QUARN_AUTHENTICATED_CHUNK;
// Each full chunk grows by its tag, so sealed chunk i, counted from 0, starts at kHeader + i *
// kSealedChunk. The tampering and truncation offsets below rest on this.
constexpr size_t kSealedChunk = kChunk + QUARN_AUTHENTICATED_TAG;
constexpr size_t kHeader = QUARN_AUTHENTICATED_OVERHEAD;

std::string textOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The descriptor stays the caller's: the tests close it themselves once quarn has returned.
Launch fromDescriptor(int fd) {
  Launch how;
  how.in = fd;
  return how;
}

// The payload the library opens from `message` under the test key.
int libraryOpen(const std::string& message, const std::string& context,
                std::string& payload) {
  const Bytes key = fromHex(kKeyHex);
  quarn::Key k(key);
  // Sized from the sealed length, since the payload length is known only after opening; n then
  // says how much of the buffer is payload.
  std::vector<unsigned char> out(
      quarn_authenticated_opened_capacity(message.size()));
  uint64_t n = 0;
  const int status = quarn_open_authenticated(
      k.get(), reinterpret_cast<const Byte*>(context.data()), context.size(),
      reinterpret_cast<const Byte*>(message.data()), message.size(), out.data(),
      out.size(), &n);
  // On any failure the payload becomes empty, so whatever was written to the buffer before the
  // refusal never reaches a test.
  payload.assign(out.begin(), out.begin() + (status == QUARN_OK ? n : 0));
  return status;
}

// Both helpers put the options before the two file operands and expect k.key to be in dir_
// already. seal leaves p.bin and m.cb behind, and each call overwrites them.
class AuthenticatedCommandTest : public QuarnCommandTest {
 protected:
  // Seals `payload` from a file with the options given; returns the message.
  std::string seal(const std::string& payload,
                   const std::vector<std::string>& options = {}) {
    dir_.write("p.bin", payload);
    std::vector<std::string> args = {"seal", kFormat, "--key-file",
                                     dir_.path("k.key")};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {dir_.path("p.bin"), dir_.path("m.cb")});
    expectDone(quarn(args));
    return readFile(dir_.path("m.cb"));
  }
  // Returns the outcome unchecked, because callers expect refusals as well as successes. An out of
  // "-" sends the payload to standard output. This member hides the POSIX function of the same
  // name, which is why the tests write ::open for descriptors.
  Outcome open(const std::string& message,
               const std::vector<std::string>& options,
               const std::string& out) {
    dir_.write("in.cb", message);
    std::vector<std::string> args = {"open", kFormat, "--key-file",
                                     dir_.path("k.key")};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {dir_.path("in.cb"), out});
    return quarn(args);
  }
};

TEST_F(AuthenticatedCommandTest, FilesAndStreamsRoundTripAndTheLibraryOpens) {
  // The sizes cover an empty payload, a single byte, exactly one chunk, three chunks with a
  // 77-byte remainder, and 3 MiB.
  for (size_t n :
       {size_t{0}, size_t{1}, kChunk, 3 * kChunk + 77, size_t{3} << 20}) {
    SCOPED_TRACE(n);
    const std::string payload =
        textOf(randomBytes(n, static_cast<unsigned>(n)));
    for (const std::string& context : {std::string(), std::string("scan 7")}) {
      // An empty context passes no option at all, while libraryOpen still gets the empty string,
      // so this also pins that leaving out --context equals an empty context.
      const std::vector<std::string> options =
          context.empty() ? std::vector<std::string>{}
                          : std::vector<std::string>{"--context", context};
      const std::string message = seal(payload, options);
      EXPECT_EQ(message.size(), quarn_authenticated_sealed_size(n));
      std::string opened;
      EXPECT_EQ(libraryOpen(message, context, opened), QUARN_OK);
      // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
      EXPECT_TRUE(opened == payload);
      expectDone(open(message, options, dir_.path("back.bin")));
      EXPECT_TRUE(readFile(dir_.path("back.bin")) == payload);
    }
    // From standard input to standard output, both ways.
    const int in = ::open(dir_.path("p.bin").c_str(), O_RDONLY | O_CLOEXEC);
    // Reads p.bin as the last seal call above left it, so this step must follow the loop over
    // contexts.
    const Outcome sealed =
        quarn({"seal", kFormat, "--key-file", dir_.path("k.key"), "-", "-"},
              fromDescriptor(in));
    close(in);
    // Fatal, since the steps below would only report follow-on failures without a sealed message.
    ASSERT_EQ(sealed.exitCode, 0) << sealed.err;
    std::string opened;
    EXPECT_EQ(libraryOpen(sealed.out, "", opened), QUARN_OK);
    EXPECT_TRUE(opened == payload);
    dir_.write("s.cb", sealed.out);
    const int from = ::open(dir_.path("s.cb").c_str(), O_RDONLY | O_CLOEXEC);
    // With --hold a good message must still come out whole, here at up to 3 MiB, well under the 64
    // MiB bound that HoldIsBounded checks.
    const Outcome back = quarn(
        {"open", kFormat, "--hold", "--key-file", dir_.path("k.key"), "-", "-"},
        fromDescriptor(from));
    close(from);
    EXPECT_EQ(back.exitCode, 0) << back.err;
    EXPECT_TRUE(back.out == payload);
  }
}

// Every refusal names its cause and leaves a file OUT as it was.
TEST_F(AuthenticatedCommandTest, RefusalsLeaveAFileOutAsItWas) {
  const std::string payload = textOf(randomBytes(3 * kChunk + 500, 3));
  const std::string message = seal(payload, {"--context", "a"});
  std::string changed = message;
  // Flips one bit in the second of four chunks, so a good chunk has already gone by when the
  // refusal comes. The fourth chunk holds the last 500 bytes.
  changed[kHeader + kSealedChunk + 9] ^= 4;
  // The message is sealed under context "a", so the first two cases fail on the context alone. The
  // cut after two whole chunks leaves only intact chunks, and what is missing is the end; five
  // bytes more give an impossible length instead. The added zero chunk keeps the length possible,
  // that of a payload of 4 * kChunk + 500 bytes, so length alone cannot refuse it.
  const struct {
    std::string what, bytes, mentions;
    std::vector<std::string> options;
  } cases[] = {
      {"no context", message, "does not authenticate", {}},
      {"another context", message, "does not authenticate", {"--context", "b"}},
      {"a changed byte", changed, "does not authenticate", {"--context", "a"}},
      {"cut at a chunk's end",
       message.substr(0, kHeader + 2 * kSealedChunk),
       "cut short",
       {"--context", "a"}},
      {"cut inside a chunk",
       message.substr(0, kHeader + 2 * kSealedChunk + 5),
       "a length no cobblestone-128 message has",
       {"--context", "a"}},
      {"a chunk more",
       message + std::string(kSealedChunk, '\0'),
       "bytes follow the end",
       {"--context", "a"}},
      {"too short", message.substr(0, 40), "40 bytes", {"--context", "a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Written afresh for each case, so that one case's damage cannot carry over into the next.
    dir_.write("out.bin", "as it was");
    const Outcome o = open(c.bytes, c.options, dir_.path("out.bin"));
    expectFailed(o, 1);
    EXPECT_NE(o.err.find(c.mentions), std::string::npos) << o.err;
    EXPECT_EQ(readFile(dir_.path("out.bin")), "as it was");
    expectNoTemporaryFile(dir_.path());
  }
}

// What a reader of a stream OUT gets before a refusal: the chunks before
// the refused one, whole and authentic; with --hold, nothing.
TEST_F(AuthenticatedCommandTest, AStreamGetsOnlyAuthenticatedChunks) {
  const std::string payload = textOf(randomBytes(5 * kChunk + 10, 4));
  std::string message = seal(payload);
  message[kHeader + 2 * kSealedChunk + 100] ^= 1;  // chunk 2
  // Chunks 0 and 1 are already out when chunk 2 is refused, so exactly 2 * kChunk bytes arrive
  // together with exit code 1. A reader of the stream must look at the exit code to know that the
  // payload is incomplete.
  const Outcome streamed = open(message, {}, "-");
  EXPECT_EQ(streamed.exitCode, 1);
  EXPECT_NE(streamed.err.find("does not authenticate"), std::string::npos);
  EXPECT_TRUE(streamed.out == payload.substr(0, 2 * kChunk));
  const Outcome held = open(message, {"--hold"}, "-");
  expectFailed(held, 1);
}

TEST_F(AuthenticatedCommandTest, HoldIsBounded) {
  // A regular IN whose payload is over the bound is refused from its size.
  sparseFile("big.cb",
             quarn_authenticated_sealed_size((uint64_t{64} << 20) + 1));
  // The payload size is 67108865, one byte over the bound. The file holds no real message, so the
  // error text matters: it shows that the size was refused and not the content.
  const Outcome o = quarn({"open", kFormat, "--hold", "--key-file",
                           dir_.path("k.key"), dir_.path("big.cb"), "-"});
  expectFailed(o, 1);
  EXPECT_NE(o.err.find("--hold keeps back (67108864 bytes)"), std::string::npos)
      << o.err;
}

TEST_F(AuthenticatedCommandTest, V03IsTheDefaultAndItsOptionsStayItsOwn) {
  dir_.write("p.bin", "the v03 container, as before");
  // Returns the sealed bytes from standard output. A lambda that returns a value cannot use the
  // ASSERT macros, hence EXPECT_EQ.
  const auto sealWith = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"seal", "--key-file", dir_.path("k.key")};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {dir_.path("p.bin"), "-"});
    const Outcome o = quarn(args);
    EXPECT_EQ(o.exitCode, 0) << o.err;
    return o.out;
  };
  // Compares two separate runs, which works only because v03 sealing gives the same bytes for the
  // same key and input.
  EXPECT_EQ(sealWith({"--format", "v03"}), sealWith({}));
  // The first two cases name no format and so fall to v03, which takes neither option. The last
  // shows that --hold is refused for seal even with the format that open accepts it for. No case
  // passes a key file, yet the option is what must be reported.
  const struct {
    std::vector<std::string> args;
    const char* mentions;
  } usage[] = {
      {{"seal", "--context", "x"}, "--context is used only with"},
      {{"open", "--hold"}, "--hold is used only with"},
      {{"seal", "--format", "gcm"}, "--format must be v03 or cobblestone-128"},
      {{"seal", kFormat, "--hold"}, "--hold"},
  };
  for (const auto& u : usage) {
    std::vector<std::string> args = u.args;
    args.insert(args.end(), {dir_.path("p.bin"), dir_.path("out")});
    const Outcome o = quarn(args);
    expectFailed(o, 2);
    EXPECT_NE(o.err.find(u.mentions), std::string::npos) << o.err;
    expectNoOutput(dir_.path("out"));
  }
}

}  // namespace
}  // namespace quarn_test::command
