// SPDX-License-Identifier: BSD-2-Clause
#include "checksums/digest_jobs.h"

#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "checksums/file_digest.h"
#include "support/pieces.h"

// A batch is read whole into its thread's piece.
static_assert(DigestJobs::kBatchBytes <= kPieceBytes);

// Turns each input into work for the pool that hashes it and returns a delivery, the call of its
// report. add() gathers consecutive small regular files of one lane in batch_ and passes other
// inputs on singly. Reports follow the order in which work enters the pool, so the waiting batch
// must be sent before anything else is added or the pool is finished.
DigestJobs::DigestJobs(unsigned jobs, ProgressLine& progress)
    : progress_(progress),
      alone_(jobs <= 1),
      pool_(jobs, jobs * kQueuedPerJob) {
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
      ownOutputs_.emplace_back(st.st_dev, st.st_ino);
  }
}

bool DigestJobs::isOwnOutput(const struct stat& st) const {
  return std::find(ownOutputs_.begin(), ownOutputs_.end(),
                   std::make_pair(st.st_dev, st.st_ino)) != ownOutputs_.end();
}

OrderedJobs::Work DigestJobs::hashing(Named input) {
  return [this, input = std::move(input)]() -> OrderedJobs::Delivery {
    std::string digestHex;
    const int error = digestOf(input.name, digestHex, progress_);
    progress_.addFiles();
    return
        [report = input.report, error, digestHex] { report(error, digestHex); };
  };
}

// Reads the batch's files side by side and hashes them in one call, then
// reports them in order.
OrderedJobs::Work DigestJobs::hashingTogether(Batch batch) {
  return [this, batch = std::move(batch)]() -> OrderedJobs::Delivery {
    std::vector<FileDigest> digests = digestsOfFiles(batch.names, progress_);
    progress_.addFiles(digests.size());
    return [reports = batch.reports, digests = std::move(digests)] {
      for (size_t i = 0; i < reports.size(); ++i)
        reports[i](digests[i].error, digests[i].digestHex);
    };
  };
}

void DigestJobs::sendBatch() {
  if (batch_.names.empty()) return;
  // Copied first, since the call's arguments are evaluated in no fixed order and one of them moves
  // batch_ away.
  const OrderedJobs::Lane lane = batch_.lane;
  pool_.add(hashingTogether(std::move(batch_)), lane);
  // Moving leaves the old byte count and lane behind; a fresh Batch resets them.
  batch_ = Batch();
}

void DigestJobs::add(const std::string& name, Report report) {
  Named input{name, std::move(report)};
  struct stat st {};
  const bool found = name != "-" && stat(name.c_str(), &st) == 0;
  if (name == "-" || (found && isOwnOutput(st))) {
    sendBatch();
    pool_.addHere(hashing(std::move(input)));
    return;
  }
  const OrderedJobs::Lane lane =
      found && !alone_ ? lanes_.laneOf(st) : OrderedJobs::kAnyLane;
  const uint64_t bytes = static_cast<uint64_t>(st.st_size);
  // A name that stat could not find goes alone, and its open then gives the errno to report.
  if (!found || !S_ISREG(st.st_mode) || bytes > kSmallFileBytes) {
    sendBatch();
    pool_.add(hashing(std::move(input)), lane);
    return;
  }
  // With 1,000,000 bytes waiting, a file of 60,000 would make 1,060,000, past 1,048,576, so the
  // batch goes first and the file starts a new one.
  if (lane != batch_.lane || batch_.names.size() == kBatchFiles ||
      batch_.bytes + bytes > kBatchBytes)
    sendBatch();
  batch_.names.push_back(std::move(input.name));
  batch_.reports.push_back(std::move(input.report));
  batch_.bytes += bytes;
  batch_.lane = lane;
}

void DigestJobs::inTurn(std::function<void()> say) {
  sendBatch();
  pool_.add([say = std::move(say)]() -> OrderedJobs::Delivery { return say; });
}

void DigestJobs::finish() {
  sendBatch();
  pool_.finish();
}
