// SPDX-License-Identifier: BSD-2-Clause
// Which inputs may be read at the same time. Files on a rotational disk are
// read one at a time per disk, since a disk head that serves several reads
// at once spends its time seeking between them; streams (pipes, FIFOs,
// terminals, sockets, character devices) one at a time, in order, since
// two reads of one pipe would split its bytes between them. Everything
// else runs alongside anything.
//
// A file's disk is its device's entry under sysfs, /sys/dev/block/MAJ:MIN
// (for a partition, the disk above it), whose queue/rotational says 1 for
// a spinning disk. File systems on no block device (tmpfs, network and
// pseudo file systems, whose devices have major number 0) have none there.
#ifndef QUARN_TOOLS_DISK_LANES_H
#define QUARN_TOOLS_DISK_LANES_H

#include <sys/stat.h>

#include <map>
#include <string>
#include <utility>

#include "support/ordered_jobs.h"

class DiskLanes {
 public:
  // `sysRoot`: where sysfs is mounted; the tests give a tree of their own.
  explicit DiskLanes(std::string sysRoot = "/sys")
      : sysRoot_(std::move(sysRoot)) {}

  // The lane, for OrderedJobs, of the input `st` describes (stat(), which
  // follows links).
  OrderedJobs::Lane laneOf(const struct stat& st);

  // The directory under sysfs of the rotational disk the block device
  // `device` is or is on, or "" when it is on none.
  std::string rotationalDisk(dev_t device) const;

 private:
  static constexpr OrderedJobs::Lane kStreamLane = 1;

  const std::string sysRoot_;
  std::map<dev_t, OrderedJobs::Lane> byDevice_;
  std::map<std::string, OrderedJobs::Lane> byDisk_;
};

#endif  // QUARN_TOOLS_DISK_LANES_H
