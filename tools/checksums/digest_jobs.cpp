// SPDX-License-Identifier: BSD-2-Clause
#include "checksums/digest_jobs.h"

#include <utility>

#include "checksums/file_digest.h"

DigestJobs::DigestJobs(unsigned jobs, ProgressLine& progress)
    : progress_(progress),
      alone_(jobs <= 1),
      pool_(jobs, jobs * kQueuedPerJob) {}

void DigestJobs::add(const std::string& name, Report report) {
  OrderedJobs::Work work =
      [this, name, report = std::move(report)]() -> OrderedJobs::Delivery {
    std::string digestHex;
    const int error = digestOf(name, digestHex, progress_);
    progress_.addFiles();
    return [report, error, digestHex] { report(error, digestHex); };
  };
  if (name == "-")
    pool_.addHere(work);
  else
    pool_.add(std::move(work),
              alone_ ? OrderedJobs::kAnyLane : lanes_.laneOf(name));
}

void DigestJobs::inTurn(std::function<void()> say) {
  pool_.add([say = std::move(say)]() -> OrderedJobs::Delivery { return say; });
}

void DigestJobs::finish() { pool_.finish(); }
