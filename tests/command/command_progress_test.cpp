// SPDX-License-Identifier: BSD-2-Clause
// The progress line of sha256, seal and open, on a pseudo-terminal of the
// test's own and on pipes. Each run is held by input the test has not yet
// given (or output it has not yet read), so it is past its first quiet
// second however fast the machine is: the test waits for the line to show,
// then lets the command end and looks at all it wrote. Where the line must
// not show, the held run is let go only after more than that second.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "command_fixture.h"
#include "compressor.h"
#include "pseudo_terminal.h"

namespace quarn_test::command {
namespace {

using quarn_test::drain;
using quarn_test::PseudoTerminal;

const char kAbcDigest[] =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Longer than the quiet start, which a run held this long is past.
constexpr std::chrono::milliseconds kPastQuietStart{1500};

// Standard input, output and error as given (-1: the fixture's).
Launch streams(int in, int out, int err) {
  Launch how;
  how.in = in;
  how.out = out;
  how.err = err;
  return how;
}

struct Pipe {
  Pipe() { EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0); }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (ends[0] >= 0) close(ends[0]);
    ends[0] = -1;
  }
  void closeWrite() {
    if (ends[1] >= 0) close(ends[1]);
    ends[1] = -1;
  }
  void put(const std::string& bytes) {
    ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  int ends[2] = {-1, -1};
};

// Reads fd until `wanted` has arrived (true) or it ends; a limit long
// enough for any machine keeps a broken command from hanging the test.
bool readUntil(int fd, const std::string& wanted, std::string& seen) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (seen.find(wanted) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 100) != 1) continue;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// What a terminal shows last: the line drawn over with blanks, the cursor
// at the start of the row.
void expectErasedAtTheEnd(const std::string& transcript) {
  ASSERT_GE(transcript.size(), 3u) << transcript;
  EXPECT_EQ(transcript.back(), '\r') << transcript;
  const size_t lastDraw = transcript.rfind('\r', transcript.size() - 2);
  ASSERT_NE(lastDraw, std::string::npos) << transcript;
  EXPECT_EQ(transcript.substr(lastDraw + 1, transcript.size() - lastDraw - 2)
                .find_first_not_of(' '),
            std::string::npos)
      << "not blanked: " << transcript;
}

TEST_F(QuarnCommandTest, Sha256ShowsItsProgressOnATerminalAndErasesIt) {
  PseudoTerminal tty;
  ASSERT_TRUE(tty.ok());
  Pipe in;
  const pid_t pid =
      spawn({"sha256", "-"}, streams(in.ends[0], -1, tty.terminal));
  in.closeRead();
  in.put("ab");
  std::string transcript;
  ASSERT_TRUE(readUntil(tty.controller, "quarn sha256: 2 B", transcript))
      << transcript;
  EXPECT_EQ(transcript[0], '\r') << transcript;  // drawn in place
  in.put("c");
  in.closeWrite();
  const Outcome o = wait(pid);
  transcript += drain(tty.controller);
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.out, std::string(kAbcDigest) + "  -\n");  // nothing else
  EXPECT_EQ(transcript.find('\n'), std::string::npos) << transcript;
  expectErasedAtTheEnd(transcript);
}

// A stream sealed to a pipe waits in the spool file until its end.
TEST_F(QuarnCommandTest, ASpooledSealShowsItsProgressOnATerminal) {
  PseudoTerminal tty;
  ASSERT_TRUE(tty.ok());
  Pipe in, out;
  const std::string payload(3000, 'p');
  const pid_t pid = spawn({"seal", "--key-file", dir_.path("k.key"), "-", "-"},
                          streams(in.ends[0], out.ends[1], tty.terminal));
  in.closeRead();
  out.closeWrite();
  in.put(payload.substr(0, 1000));
  std::string transcript;
  ASSERT_TRUE(readUntil(tty.controller, "quarn seal: 1000 B", transcript))
      << transcript;
  in.put(payload.substr(1000));
  in.closeWrite();
  std::string container;
  readUntil(out.ends[0], std::string(1, '\0') + "never", container);
  const Outcome o = wait(pid);
  transcript += drain(tty.controller);
  EXPECT_EQ(o.exitCode, 0);
  expectErasedAtTheEnd(transcript);
  dir_.write("c.q", container);
  const Outcome opened =
      quarn({"open", "--key-file", dir_.path("k.key"), dir_.path("c.q"), "-"});
  EXPECT_EQ(opened.out, payload);
}

// The containers seal and open draw the line for: v03 and the
// authenticated one.
const std::vector<std::string> kFormats[] = {{}, {"--format=cobblestone-128"}};

std::vector<std::string> withFormat(const std::vector<std::string>& format,
                                    std::vector<std::string> args) {
  args.insert(args.begin() + 1, format.begin(), format.end());
  return args;
}

// A regular IN has a size: the line shows how much of it is done. The
// command is held by its OUT, a pipe the test does not read at first.
TEST_F(QuarnCommandTest, ASealOfAFileShowsTheShareDone) {
  const std::string payload(16 << 20, 'q');
  dir_.write("big", payload);
  for (const std::vector<std::string>& format : kFormats) {
    SCOPED_TRACE(::testing::PrintToString(format));
    PseudoTerminal tty;
    ASSERT_TRUE(tty.ok());
    Pipe out;
    const pid_t pid =
        spawn(withFormat(format, {"seal", "--key-file", dir_.path("k.key"),
                                  dir_.path("big"), "-"}),
              streams(-1, out.ends[1], tty.terminal));
    out.closeWrite();
    std::string transcript;
    ASSERT_TRUE(readUntil(tty.controller, " of 16.0 MiB (", transcript))
        << transcript;
    std::string container;
    readUntil(out.ends[0], std::string(1, '\0') + "never", container);
    const Outcome o = wait(pid);
    transcript += drain(tty.controller);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(container.size(),
              format.empty() ? quarn_sealed_size(payload.size())
                             : quarn_authenticated_sealed_size(payload.size()));
    expectErasedAtTheEnd(transcript);
  }
}

TEST_F(QuarnCommandTest, AnOpenShowsItsProgressOnATerminal) {
  const std::string payload(5000, 'o');
  dir_.write("p", payload);
  for (const std::vector<std::string>& format : kFormats) {
    SCOPED_TRACE(::testing::PrintToString(format));
    expectDone(
        quarn(withFormat(format, {"seal", "--key-file", dir_.path("k.key"),
                                  dir_.path("p"), dir_.path("c.q")})));
    const std::string container = readFile(dir_.path("c.q"));
    PseudoTerminal tty;
    ASSERT_TRUE(tty.ok());
    Pipe in;
    const pid_t pid = spawn(withFormat(format, {"open", "--key-file",
                                                dir_.path("k.key"), "-", "-"}),
                            streams(in.ends[0], -1, tty.terminal));
    in.closeRead();
    in.put(container.substr(0, 1000));
    std::string transcript;
    ASSERT_TRUE(readUntil(tty.controller, "quarn open: 1000 B", transcript))
        << transcript;
    in.put(container.substr(1000));
    in.closeWrite();
    const Outcome o = wait(pid);
    transcript += drain(tty.controller);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.out, payload);
    expectErasedAtTheEnd(transcript);
  }
}

// Asked for where standard error is a pipe: whole lines, the last at the
// end, and standard output untouched.
TEST_F(QuarnCommandTest, ProgressAskedForOnAPipeComesALineAtATime) {
  Pipe in, err;
  const pid_t pid = spawn({"sha256", "--progress", "-"},
                          streams(in.ends[0], -1, err.ends[1]));
  in.closeRead();
  err.closeWrite();
  in.put("ab");
  std::string lines;
  ASSERT_TRUE(readUntil(err.ends[0], "\n", lines)) << lines;
  EXPECT_EQ(lines.rfind("quarn sha256: 2 B", 0), 0u) << lines;
  in.put("c");
  in.closeWrite();
  readUntil(err.ends[0], std::string(1, '\0') + "never", lines);
  const Outcome o = wait(pid);
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.out, std::string(kAbcDigest) + "  -\n");
  EXPECT_EQ(lines.find('\r'), std::string::npos) << lines;
  ASSERT_EQ(lines.back(), '\n') << lines;
  const size_t lastLine = lines.rfind('\n', lines.size() - 2);
  EXPECT_EQ(lines.substr(lastLine + 1, std::string("quarn sha256: 3 B").size()),
            "quarn sha256: 3 B")
      << lines;
}

// Held past the quiet start where no line may show: on a pipe unasked,
// on a terminal with --no-progress, and in a check's report.
TEST_F(QuarnCommandTest, NoProgressUnaskedOnAPipeSilencedOrInACheck) {
  PseudoTerminal tty;
  ASSERT_TRUE(tty.ok());
  const std::string abc = dir_.write("abc", "abc");
  const std::string list = std::string(kAbcDigest) + "  " + abc + "\n";
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool onTerminal;
    std::string input, out;
  } cases[] = {
      {"a pipe",
       {"sha256", "-"},
       false,
       "abc",
       std::string(kAbcDigest) + "  -\n"},
      {"--no-progress",
       {"sha256", "--progress", "--no-progress", "-"},
       true,
       "abc",
       std::string(kAbcDigest) + "  -\n"},
      {"a check", {"sha256", "-c", "-"}, true, list, abc + ": OK\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pipe in, err;
    const pid_t pid = spawn(
        c.args,
        streams(in.ends[0], -1, c.onTerminal ? tty.terminal : err.ends[1]));
    in.closeRead();
    err.closeWrite();
    in.put(c.input.substr(0, 1));
    std::this_thread::sleep_for(kPastQuietStart);
    in.put(c.input.substr(1));
    in.closeWrite();
    const Outcome o = wait(pid);
    EXPECT_EQ(drain(c.onTerminal ? tty.controller : err.ends[0]), "");
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.out, c.out);
  }
  const Outcome refused = quarn({"sha256", "-c", "--progress", "list"});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("--progress option is meaningless"),
            std::string::npos)
      << refused.err;
}

// An OUT that is standard error gets the payload and nothing else.
TEST_F(QuarnCommandTest, NoProgressIntoAnOutThatIsStandardError) {
  const std::string payload(5000, 's');
  const std::string container = readFile(sealedFile("c.q", payload));
  Pipe in;
  const pid_t pid = spawn({"open", "--progress", "--key-file",
                           dir_.path("k.key"), "-", "/dev/stderr"},
                          streams(in.ends[0], -1, -1));
  in.closeRead();
  in.put(container.substr(0, 100));
  std::this_thread::sleep_for(kPastQuietStart);
  in.put(container.substr(100));
  in.closeWrite();
  const Outcome o = wait(pid);
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.err, payload);
}

}  // namespace
}  // namespace quarn_test::command
