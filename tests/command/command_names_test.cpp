// SPDX-License-Identifier: BSD-2-Clause
// Names in the quarn command: which descriptor /dev/fd/N names, closed
// standard streams named as closed, and names in messages quoted as
// `quarn sha256` quotes them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "command_fixture.h"

namespace quarn_test::command {
namespace {

// /dev/fd/N and /proc/self/fd/N name descriptor N only when N is written as
// the kernel's /proc writes it: plain decimal within int, no sign, no
// leading zero. Anything else is a usage error, so that no name the kernel
// would refuse is taken for another descriptor.
TEST_F(QuarnCommandTest, DescriptorNamesTakeOnlyPlainDecimalNumbers) {
  const std::string payload = "payload\n";
  const std::string container = sealedFile("c.q", payload);
  const auto open = [&](const std::string& out) {
    return quarn({"open", "--key-file", dir_.path("k.key"), container, out});
  };
  for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    for (const char* n : {"01", "00", "+1", "-1", " 1", "1 ", "0x1", "1/", "",
                          "2147483648", "4294967297", "99999999999999999999"}) {
      const std::string out = prefix + n;
      SCOPED_TRACE(out);
      for (const Outcome& o : {open(out), quarn({"keygen", out})}) {
        expectFailed(o, 2);
        EXPECT_NE(o.err.find("descriptor"), std::string::npos) << o.err;
      }
    }
    SCOPED_TRACE(prefix);
    const Outcome written = open(prefix + "1");
    expectDone(written);
    EXPECT_EQ(written.out, payload);
    const Outcome closed = open(prefix + "2147483647");
    expectFailed(closed, 1);
    EXPECT_NE(closed.err.find("Bad file descriptor"), std::string::npos)
        << closed.err;
  }
  expectNoTemporaryFile(dir_.path());
}

// A standard stream that was closed when the command started is named as
// closed, not taken for whatever file got its number; a closed standard
// error takes the warning away and nothing else.
TEST_F(QuarnCommandTest, ClosedStandardStreamsAreNamedAsClosed) {
  const std::string container = sealedFile("c.q", "payload");
  const std::string k = dir_.path("k.key");
  const struct {
    const char* closing;
    std::vector<std::string> args;
    const char* mentions;
  } cases[] = {
      {"exec <&-;",
       {"seal", "--key-file", k, "-", dir_.path("out")},
       "cannot read standard input: it is closed"},
      {"exec <&-;",
       {"open", "--key-file", k, "-", dir_.path("out")},
       "cannot read standard input: it is closed"},
      {"exec >&-;",
       {"seal", "--key-file", k, dir_.path("in.txt"), "-"},
       "cannot write standard output: it is closed"},
      {"exec >&-;",
       {"open", "--key-file", k, container, "/dev/stdout"},
       "cannot write /dev/stdout: it is closed"},
      {"exec >&-;",
       {"keygen", "/dev/fd/1"},
       "cannot write /dev/fd/1: it is closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.closing) + " " + c.args[0]);
    Launch closing;
    closing.shell = c.closing;
    const Outcome o = quarn(c.args, closing);
    expectFailed(o, 1);
    EXPECT_NE(o.err.find(c.mentions), std::string::npos) << o.err;
    expectNoOutput(dir_.path("out"));
  }
  fs::permissions(k, fs::perms(0644));
  Launch noErrors;
  noErrors.shell = "exec 2>&-;";
  const Outcome sealed =
      quarn({"seal", "--key-file", k, dir_.path("in.txt"), dir_.path("out")},
            noErrors);
  EXPECT_EQ(sealed.exitCode, 0);
  const Outcome opened =
      quarn({"open", "--key-file", k, dir_.path("out"), "-"});
  EXPECT_EQ(opened.out, readFile(dir_.path("in.txt")));
}

// Names in messages are quoted as `quarn sha256` quotes them, so that a
// newline or a byte outside the locale's encoding can neither split the
// one line nor garble it, whichever command and whichever name it is.
TEST_F(QuarnCommandTest, NamesInMessagesAreQuotedAsSha256QuotesThem) {
  const std::string odd = dir_.path("new\nline\xff");
  const Outcome digest = quarn({"sha256", odd});
  const std::string quoted =
      digest.err.substr(digest.err.find(": ") + 2,
                        digest.err.rfind(": ") - digest.err.find(": ") - 2);
  ASSERT_NE(quoted.find("$'\\n'"), std::string::npos) << digest.err;
  const std::string k = dir_.path("k.key");
  const std::string missingDir = dir_.path("none/new\nline\xff");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"seal", "--key-file", k, odd, dir_.path("out")}, quoted},
      {{"open", "--key-file", k, odd, dir_.path("out")}, quoted},
      {{"encrypt", "--mode=ecb", "--key-file", k, odd, dir_.path("out")},
       quoted},
      {{"decrypt", "--mode=ecb", "--key-file", k, odd, dir_.path("out")},
       quoted},
      {{"seal", "--key-file", odd, dir_.path("in.txt"), dir_.path("out")},
       quoted},
      {{"seal", "--key-file", k, dir_.path("in.txt"), missingDir},
       "'" + dir_.path("none/new") + "'$'\\n''line'$'\\377'"},
      {{"keygen", missingDir},
       "'" + dir_.path("none/new") + "'$'\\n''line'$'\\377'"},
  };
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(args[0] + " " + args[args.size() - 2]);
    const Outcome o = quarn(args);
    expectFailed(o, 1);
    EXPECT_NE(o.err.find(expected), std::string::npos) << o.err;
  }
  expectNoOutput(dir_.path("out"));
}

}  // namespace
}  // namespace quarn_test::command
