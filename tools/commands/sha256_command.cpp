// SPDX-License-Identifier: BSD-2-Clause
// `quarn sha256`: sha256sum's options, checked in sha256sum's order with
// its messages, then either the digest of each input or the check of each
// digest list, the files hashed on --jobs threads and reported in order.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "checksums/checksum_names.h"
#include "checksums/digest_jobs.h"
#include "checksums/sha256_check.h"
#include "checksums/sha256_report.h"
#include "commands/commands.h"
#include "support/command_errors.h"
#include "support/job_count.h"
#include "support/progress_line.h"
#include "support/shell_quoting.h"

namespace {

// Filled by readSettings, then passed on as const, so the digest callbacks can hold a reference to
// it.
struct Settings {
  bool check = false;
  bool tag = false;
  bool zero = false;
  int binary = -1;  // -1: neither -b nor -t, 0: text, 1: binary
  const char* verbosityOption = nullptr;  // the last --status/--quiet/--warn
  CheckSettings checking;
  ProgressMode progress = ProgressMode::WhenTerminal;
  unsigned jobs = 1;
};

// Options apply in the order given; --tag implies binary mode, so a later
// -t is what conflicts with it.
Settings readSettings(const Arguments& arguments) {
  Settings s;
  // Later options overwrite earlier ones: -b -t leaves binary at 0, and --quiet --warn leaves the
  // verbosity at Warn.
  for (const auto& [option, value] : arguments.given) {
    if (option == "--binary") s.binary = 1;
    if (option == "--text") s.binary = 0;
    // With --tag -t binary ends at 0 and refuseConflicts throws; with -t --tag it ends at 1 and
    // the run goes on.
    if (option == "--tag") s.tag = true, s.binary = 1;
    if (option == "--check") s.check = true;
    if (option == "--zero") s.zero = true;
    if (option == "--ignore-missing") s.checking.ignoreMissing = true;
    if (option == "--strict") s.checking.strict = true;
    const struct {
      const char* option;
      Verbosity verbosity;
    } levels[] = {{"--status", Verbosity::Status},
                  {"--quiet", Verbosity::Quiet},
                  {"--warn", Verbosity::Warn}};
    for (const auto& level : levels)
      if (option == level.option) {
        s.checking.verbosity = level.verbosity;
        // Points at a string literal, so it stays valid after the levels array is gone.
        s.verbosityOption = level.option;
      }
  }
  s.progress = progressModeOf(arguments);
  s.jobs = jobsOf(arguments);
  return s;
}

void onlyWhenChecking(const Settings& s, bool given, const char* option) {
  if (given && !s.check)
    throw UsageError(std::string("the ") + option +
                     " option is meaningful only when verifying checksums");
}

// The first test that matches decides the message, so the order of the tests is part of the
// behaviour.
void refuseConflicts(const Settings& s) {
  if (s.tag && s.binary == 0)
    throw UsageError("--tag does not support --text mode");
  if (s.check && s.zero)
    throw UsageError(
        "the --zero option is not supported when verifying checksums");
  // Must come before the --binary/--text test: --tag also sets binary to 1, so -c --tag would
  // otherwise be reported as a --binary or --text mistake.
  if (s.check && s.tag)
    throw UsageError(
        "the --tag option is meaningless when verifying checksums");
  if (s.check && s.binary >= 0)
    throw UsageError(
        "the --binary and --text options are meaningless when verifying "
        "checksums");
  onlyWhenChecking(s, s.checking.ignoreMissing, "--ignore-missing");
  // The name is evaluated even when no verbosity option was given; the empty string stands in for
  // the null pointer and is not printed, as nothing is thrown then.
  onlyWhenChecking(s, s.verbosityOption != nullptr,
                   s.verbosityOption ? s.verbosityOption : "");
  onlyWhenChecking(s, s.checking.strict, "--strict");
  // The check's report is its own account of the work.
  if (s.check && s.progress == ProgressMode::Always)
    throw UsageError(
        "the --progress option is meaningless when verifying checksums");
}

std::string digestLine(const Settings& s, const std::string& digestHex,
                       const std::string& name) {
  // A line ended by a NUL can hold the name as it is, so --zero turns escaping off. Otherwise a
  // leading backslash marks a line whose name was escaped.
  const bool escape = !s.zero && digestLineEscapes(name);
  const std::string shown = escape ? escapedName(name) : name;
  std::string line = escape ? "\\" : "";
  if (s.tag)
    line += "SHA256 (" + shown + ") = " + digestHex;
  else
    line += digestHex + (s.binary == 1 ? " *" : "  ") + shown;
  // With --zero the NUL is a real last character of the string, counted in its size, so the line
  // must be written by length and not as a C string.
  return line + (s.zero ? '\0' : '\n');
}

// The inputs' sizes, for the progress line: a total only when each is a
// regular file.
void countSizes(const std::vector<std::string>& inputs,
                ProgressLine& progress) {
  for (const std::string& name : inputs) {
    struct stat st {};
    // For "-" the descriptor itself is examined, so standard input redirected from a regular file
    // still adds a size to the total.
    const int got =
        name == "-" ? fstat(STDIN_FILENO, &st) : stat(name.c_str(), &st);
    if (got == 0 && S_ISREG(st.st_mode))
      progress.expectBytes(static_cast<uint64_t>(st.st_size));
    else
      progress.expectUnknownBytes();
  }
}

int printDigests(const Settings& s, const std::vector<std::string>& inputs) {
  ProgressLine progress("quarn sha256", s.progress);
  progress.expectFiles(inputs.size());
  progress.countTotalsWhenShown(
      [&inputs](ProgressLine& line) { countSizes(inputs, line); });
  // Declared before jobs because the callbacks hold a reference to it, and returned only after
  // jobs.finish().
  int status = 0;
  DigestJobs jobs(s.jobs, progress);
  for (const std::string& name : inputs)
    jobs.add(name, [&s, &status, name](int error, const std::string& hex) {
      // A file that cannot be hashed gets a message in its place and sets the status to 1; the
      // remaining inputs are still worked on.
      if (error) {
        printMessage(quoteForMessage(name) + ": " + std::strerror(error));
        status = 1;
        return;
      }
      printResult(digestLine(s, hex, name));
    });
  jobs.finish();
  progress.finish();
  return status;
}

// All lists share one DigestJobs, and a list that fails does not stop the ones after it. The
// progress line exists only because DigestJobs needs one; it never draws.
int checkLists(const Settings& s, const std::vector<std::string>& lists) {
  ProgressLine none("quarn sha256", ProgressMode::Never);
  DigestJobs jobs(s.jobs, none);
  int status = 0;
  for (const std::string& list : lists)
    if (!checkDigestList(list, s.checking, jobs)) status = 1;
  return status;
}

}  // namespace

// Conflicts are refused before any input is opened. With no FILE the one input is "-", which is a
// list to check under --check and data to hash otherwise.
int runSha256(const Arguments& arguments) {
  const Settings s = readSettings(arguments);
  refuseConflicts(s);
  const std::vector<std::string> inputs = arguments.positionals.empty()
                                              ? std::vector<std::string>{"-"}
                                              : arguments.positionals;
  return finishReport(s.check ? checkLists(s, inputs)
                              : printDigests(s, inputs));
}
