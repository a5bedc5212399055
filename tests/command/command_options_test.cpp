// SPDX-License-Identifier: BSD-2-Clause
// The quarn command's options: the usual forms of each, each command's
// help, the options a command does not take, and the version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_fixture.h"
#include "compressor.h"

namespace quarn_test::command {
namespace {

// Each option form gives the same bytes as the plain one.
TEST_F(QuarnCommandTest, OptionsTakeTheUsualForms) {
  // Both names hold the same 64 bytes, so the form that reads "-blocks" must give the same
  // ciphertext as those that read "blocks".
  dir_.write("blocks", std::string(64, 'b'));
  dir_.write("-blocks", std::string(64, 'b'));
  const std::string k = dir_.path("k.key");
  const auto produced = [&](std::vector<std::string> args, Launch how = {}) {
    const Outcome o = quarn(args, how);
    expectDone(o);
    return o.out;
  };
  // The IV is fixed, so every run with this key gives the same bytes and the forms can be compared
  // by output alone.
  const std::string plain =
      produced({"encrypt", "--mode", "cbc", "--iv", kIvHex, "--bits", "128",
                "--key-file", k, dir_.path("blocks"), "-"});
  // 64 bytes in give 64 out, with nothing added; this also keeps the comparisons below from
  // passing on empty output.
  ASSERT_EQ(plain.size(), 64u);
  Launch inDir;
  // The name "-blocks" starts with '-' only when given relative to the directory that holds it.
  inDir.cwd = dir_.path();
  // The abbreviations must each stay unambiguous among encrypt's options. The last two forms leave
  // out --bits, so they also need the default to act as 128 does.
  const struct {
    const char* what;
    std::vector<std::string> args;
  } forms[] = {
      {"--option=value",
       {"encrypt", "--mode=cbc", "--iv=" + kIvHex, "--bits=128",
        "--key-file=" + k, dir_.path("blocks"), "-"}},
      {"abbreviated names",
       {"encrypt", "--mo", "cbc", "--i", kIvHex, "--b=128", "--key", k,
        dir_.path("blocks"), "-"}},
      {"options after the operands",
       {"encrypt", dir_.path("blocks"), "-", "--mode", "cbc", "--iv", kIvHex,
        "--key-file", k}},
      {"'--' before an operand that starts with '-'",
       {"encrypt", "--mode", "cbc", "--iv", kIvHex, "--key-file", k, "--",
        "-blocks", "-"}},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.what);
    EXPECT_EQ(produced(form.args, inDir), plain);
  }
}

TEST_F(QuarnCommandTest, EachCommandHasItsOwnHelp) {
  const Outcome overview = quarn({"--help"});
  expectDone(overview);
  for (const char* command :
       {"keygen", "seal", "open", "encrypt", "decrypt", "sha256"}) {
    SCOPED_TRACE(command);
    const Outcome help = quarn({command, "--help"});
    expectDone(help);
    // With a start position of 0, rfind can match only at the very beginning of the text.
    EXPECT_EQ(help.out.rfind(std::string("usage: quarn ") + command, 0), 0u)
        << help.out;
    EXPECT_NE(help.out, overview.out);
    EXPECT_EQ(quarn({command, "-h"}).out, help.out);
    EXPECT_EQ(quarn({"help", command}).out, help.out);
    // Help is given even though an operand comes first and required arguments are missing.
    EXPECT_EQ(quarn({command, "operand", "--help"}).out, help.out);
  }
  // After "--", --help is an operand.
  Launch inDir;
  inDir.cwd = dir_.path();
  // Exit status 1, not the 2 of a usage error, shows that --help was taken as the name of an
  // input, which does not exist here.
  const Outcome operand = quarn(
      {"seal", "--key-file", dir_.path("k.key"), "--", "--help", "-"}, inDir);
  expectFailed(operand, 1);
  EXPECT_NE(operand.err.find("--help"), std::string::npos) << operand.err;
}

// Besides options that belong to other commands, the rows cover an unknown letter, a value given
// to a flag and a value left out.
TEST_F(QuarnCommandTest, OptionsACommandDoesNotTakeAreUsageErrors) {
  const std::string k = dir_.path("k.key");
  const struct {
    std::vector<std::string> args;
    const char* mentions;
  } cases[] = {
      {{"seal", "--iv", kIvHex, "--key-file", k, dir_.path("in.txt"), "-"},
       "--iv"},
      {{"seal", "--bits", "128", "--key-file", k, dir_.path("in.txt"), "-"},
       "--bits"},
      {{"seal", "--mode=ecb", "--key-file", k, dir_.path("in.txt"), "-"},
       "--mode=ecb"},
      {{"open", "--iv", kIvHex, "--key-file", k, dir_.path("in.txt"), "-"},
       "--iv"},
      {{"keygen", "--key-file", k, dir_.path("new.key")}, "--key-file"},
      {{"keygen", "--mode", "cbc", dir_.path("new.key")}, "--mode"},
      {{"sha256", "--key-file", k}, "--key-file"},
      {{"encrypt", "-x", "--key-file", k, dir_.path("in.txt"), "-"}, "'x'"},
      {{"encrypt", "--force=yes", "--key-file", k, dir_.path("in.txt"), "-"},
       "--force"},
      {{"encrypt", "--key-file"}, "--key-file"},
  };
  for (const auto& c : cases) {
    // Every row needs at least two arguments, since args[1] is read here.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const Outcome o = quarn(c.args);
    expectFailed(o, 2);
    EXPECT_NE(o.err.find(c.mentions), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("quarn " + c.args[0] + " --help"), std::string::npos)
        << o.err;
  }
  // The keygen rows name new.key, so a bad option has to be found before the key file is created.
  expectNoOutput(dir_.path("new.key"));
}

TEST_F(QuarnCommandTest, VersionNamesTheProjectVersion) {
  const Outcome o = quarn({"--version"});
  expectDone(o);
  // Only the first line is compared. Without a newline, npos + 1 wraps to 0, the substring is
  // empty and the test fails.
  EXPECT_EQ(o.out.substr(0, o.out.find('\n') + 1),
            std::string("quarn ") + QUARN_VERSION_STRING + "\n");
}

}  // namespace
}  // namespace quarn_test::command
