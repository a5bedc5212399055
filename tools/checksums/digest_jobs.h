// SPDX-License-Identifier: BSD-2-Clause
// The digests of `quarn sha256` and `quarn sha256 -c`, worked out on
// several threads and reported on the command's thread in the order they
// were asked for, whichever is done first (support/ordered_jobs.h), so that
// every line, message and the exit status are what one thread gives.
// Standard input, and a file that is the command's own standard output or
// error, are hashed on the command's thread in their turn (so the latter
// is read once everything before it is written), streams one at a time in
// order, files on a rotational disk one at a time per disk
// (support/disk_lanes.h).
//
// Small regular files go to the threads, and to the one thread of -j 1, in
// batches of consecutive names, so that handing them over costs little
// beside hashing them, and a batch is read into its thread's piece buffer
// and hashed in one many-message call (file_digest.h).
//
// Memory is fixed per job: each thread that hashes has its one piece
// buffer (file_digest.h) and its stack, and at most kQueuedPerJob items
// per job (a file, or a batch of at most kBatchFiles small ones) wait
// between being asked for and reported.
#ifndef QUARN_TOOLS_DIGEST_JOBS_H
#define QUARN_TOOLS_DIGEST_JOBS_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/disk_lanes.h"
#include "support/ordered_jobs.h"
#include "support/progress_line.h"

class DigestJobs {
 public:
  static constexpr size_t kQueuedPerJob = 16;
  static constexpr size_t kBatchFiles = 64;
  // A file this small is hashed in a batch; a batch holds at most
  // kBatchBytes of them.
  static constexpr uint64_t kSmallFileBytes = 64 << 10;
  static constexpr uint64_t kBatchBytes = 1 << 20;

  // On `jobs` threads (1: all on the command's thread, as it is added),
  // each hashed piece and file counted in `progress`.
  DigestJobs(unsigned jobs, ProgressLine& progress);

  // What became of one input: 0 and its digest, or the errno of the failed
  // open or read.
  using Report = std::function<void(int error, const std::string& digestHex)>;
  // Hashes `name` ("-": standard input), then calls report on the command's
  // thread in its turn.
  void add(const std::string& name, Report report);
  // Runs `say` on the command's thread in its turn: a message between the
  // reports.
  void inTurn(std::function<void()> say);
  // Reports everything added.
  void finish();

 private:
  struct Named {
    std::string name;
    Report report;
  };
  // Small files waiting to be handed over together.
  struct Batch {
    std::vector<std::string> names;
    std::vector<Report> reports;
    uint64_t bytes = 0;
    OrderedJobs::Lane lane = OrderedJobs::kAnyLane;
  };
  bool isOwnOutput(const struct stat& st) const;
  OrderedJobs::Work hashing(Named input);
  OrderedJobs::Work hashingTogether(Batch batch);
  void sendBatch();

  ProgressLine& progress_;
  const bool alone_;  // one thread: no lanes to look up
  OrderedJobs pool_;
  DiskLanes lanes_;
  Batch batch_;
  // Standard output's and error's files, where they are regular ones.
  std::vector<std::pair<dev_t, ino_t>> ownOutputs_;
};

#endif  // QUARN_TOOLS_DIGEST_JOBS_H
