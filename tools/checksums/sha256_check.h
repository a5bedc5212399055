// SPDX-License-Identifier: BSD-2-Clause
// `quarn sha256 --check`: reads digest lines, as sha256sum writes them or
// in the BSD form "SHA256 (NAME) = DIGEST", hashes each file named and
// reports as sha256sum -c does.
#ifndef QUARN_TOOLS_SHA256_CHECK_H
#define QUARN_TOOLS_SHA256_CHECK_H

#include <string>

#include "checksums/digest_jobs.h"

// How much is said: --status, --quiet, the default, --warn; the last of
// these options given wins.
enum class Verbosity { Status, Quiet, Normal, Warn };

struct CheckSettings {
  Verbosity verbosity = Verbosity::Normal;
  bool ignoreMissing = false;  // a listed file that does not exist is skipped
  bool strict = false;         // a malformed line fails the check
};

// Checks the lines of the file `list` ("-": standard input), the files
// hashed on `jobs` and reported in the order of the lines. True when every
// listed file was read and matched, at least one line was well formed, and
// the settings forgive the rest.
bool checkDigestList(const std::string& list, const CheckSettings& settings,
                     DigestJobs& jobs);

#endif  // QUARN_TOOLS_SHA256_CHECK_H
