// SPDX-License-Identifier: BSD-2-Clause
#include "support/disk_lanes.h"

#include <sys/sysmacros.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The first character of a small sysfs file, or 0 when it cannot be read.
char firstCharacter(const std::string& path) {
  const std::unique_ptr<FILE, int (*)(FILE*)> file(
      std::fopen(path.c_str(), "re"), std::fclose);
  if (!file) return 0;
  const int c = std::fgetc(file.get());
  return c == EOF ? 0 : static_cast<char>(c);
}

std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : path;
}

}  // namespace

std::string DiskLanes::rotationalDisk(dev_t device) const {
  const std::string entry = sysRoot_ + "/dev/block/" +
                            std::to_string(major(device)) + ":" +
                            std::to_string(minor(device));
  // A whole disk has its queue; a partition's is its disk's, one up.
  for (const std::string& disk : {entry, entry + "/.."}) {
    const char rotational = firstCharacter(disk + "/queue/rotational");
    if (rotational) return rotational == '1' ? realPath(disk) : "";
  }
  return "";
}

OrderedJobs::Lane DiskLanes::laneOf(const struct stat& st) {
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return kStreamLane;
  const dev_t device = S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev;
  const auto known = byDevice_.find(device);
  if (known != byDevice_.end()) return known->second;
  OrderedJobs::Lane lane = OrderedJobs::kAnyLane;
  const std::string disk = rotationalDisk(device);
  if (!disk.empty()) {
    const auto seen = byDisk_.find(disk);
    if (seen != byDisk_.end()) {
      lane = seen->second;
    } else {
      lane = kStreamLane + 1 + byDisk_.size();
      byDisk_[disk] = lane;
    }
  }
  return byDevice_[device] = lane;
}
