// SPDX-License-Identifier: BSD-2-Clause
#include "checksums/digest_jobs.h"

#include <utility>
#include <vector>

#include "checksums/file_digest.h"

DigestJobs::DigestJobs(unsigned jobs, ProgressLine& progress)
    : progress_(progress),
      alone_(jobs <= 1),
      pool_(jobs, jobs * kQueuedPerJob) {}

// Hashes the files in order, then reports them in order.
OrderedJobs::Work DigestJobs::hashing(std::vector<Named> files) {
  return [this, files = std::move(files)]() -> OrderedJobs::Delivery {
    std::vector<std::pair<int, std::string>> digests(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      digests[i].first = digestOf(files[i].name, digests[i].second, progress_);
      progress_.addFiles();
    }
    return [files, digests] {
      for (size_t i = 0; i < files.size(); ++i)
        files[i].report(digests[i].first, digests[i].second);
    };
  };
}

void DigestJobs::sendBatch() {
  if (batch_.empty()) return;
  pool_.add(hashing(std::move(batch_)), batchLane_);
  batch_.clear();
  batchBytes_ = 0;
}

void DigestJobs::add(const std::string& name, Report report) {
  Named file{name, std::move(report)};
  if (name == "-") {
    sendBatch();
    pool_.addHere(hashing({std::move(file)}));
    return;
  }
  if (alone_) {
    pool_.add(hashing({std::move(file)}));
    return;
  }
  struct stat st {};
  const bool found = stat(name.c_str(), &st) == 0;
  const OrderedJobs::Lane lane =
      found ? lanes_.laneOf(st) : OrderedJobs::kAnyLane;
  const uint64_t bytes = static_cast<uint64_t>(st.st_size);
  if (!found || !S_ISREG(st.st_mode) || bytes > kSmallFileBytes) {
    sendBatch();
    pool_.add(hashing({std::move(file)}), lane);
    return;
  }
  if (lane != batchLane_ || batch_.size() == kBatchFiles ||
      batchBytes_ + bytes > kBatchBytes)
    sendBatch();
  batch_.push_back(std::move(file));
  batchBytes_ += bytes;
  batchLane_ = lane;
}

void DigestJobs::inTurn(std::function<void()> say) {
  sendBatch();
  pool_.add([say = std::move(say)]() -> OrderedJobs::Delivery { return say; });
}

void DigestJobs::finish() {
  sendBatch();
  pool_.finish();
}
