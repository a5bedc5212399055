// SPDX-License-Identifier: BSD-2-Clause
#include "support/job_count.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "support/command_errors.h"
#include "support/shell_quoting.h"

// A mask too small for the machine's CPUs fails the call: the CPUs online
// stand in then.
unsigned defaultJobs() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const long count = sched_getaffinity(0, sizeof cpus, &cpus) == 0
                         ? CPU_COUNT(&cpus)
                         : sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<unsigned>(
      std::clamp<long>(count, 1, static_cast<long>(kDefaultJobsCap)));
}

unsigned jobsOf(const Arguments& arguments) {
  const std::string* given = arguments.find("--jobs");
  if (!given) return defaultJobs();
  const std::string& digits = *given;
  const bool plain =
      !digits.empty() && digits.size() <= 4 &&
      digits.find_first_not_of("0123456789") == std::string::npos;
  const unsigned value = plain ? static_cast<unsigned>(std::stoul(digits)) : 0;
  if (!plain || value > kMaxJobs)
    throw UsageError("--jobs takes a number from 1 to " +
                     std::to_string(kMaxJobs) + " (0: one per CPU), not " +
                     quoteForMessage(digits));
  return value == 0 ? defaultJobs() : value;
}
