// SPDX-License-Identifier: BSD-2-Clause
// How many threads a command's work runs on: -j, --jobs N, else as many as
// the CPUs the process may run on, up to kDefaultJobsCap.
#ifndef QUARN_TOOLS_JOB_COUNT_H
#define QUARN_TOOLS_JOB_COUNT_H

#include "support/arguments.h"

// Beyond this many threads reading and hashing files from the page cache,
// the memory's bandwidth, not the cores, sets the pace (measured in
// bench/command_bench.sh), and each thread costs its piece buffer and its
// stack: a larger machine is asked for more with -j.
constexpr unsigned kDefaultJobsCap = 16;
// The most -j takes.
constexpr unsigned kMaxJobs = 1024;

// The CPUs of the process's affinity mask (sched_getaffinity), at most
// kDefaultJobsCap; 1 when it cannot be read.
unsigned defaultJobs();

// -j N as given (1 to kMaxJobs; 0 stands for the default), else the
// default. Throws UsageError for anything else.
unsigned jobsOf(const Arguments& arguments);

#endif  // QUARN_TOOLS_JOB_COUNT_H
