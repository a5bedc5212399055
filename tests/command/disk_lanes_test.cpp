// SPDX-License-Identifier: BSD-2-Clause
// Which inputs may be read at once, found in a sysfs tree of the test's
// own laid out as the kernel lays out /sys: a whole disk and its partition
// (whose queue is the disk's, one up), a solid-state disk, a device with
// no entry; and the lanes of files on each, of streams and of names that
// cannot be looked at.
#include "support/disk_lanes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using quarn_test::TempDir;

// The lane of what path names; kAnyLane when nothing does, as the command
// takes it.
OrderedJobs::Lane laneOfPath(DiskLanes& lanes, const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? lanes.laneOf(st)
                                      : OrderedJobs::kAnyLane;
}

std::string numbers(dev_t device) {
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// sysfs under root: /dev/block/MAJ:MIN links to the device's directory
// under /devices, a partition's inside its disk's.
class SysTree {
 public:
  explicit SysTree(const TempDir& root) : root_(root.path("sys")) {
    fs::create_directories(root_ + "/dev/block");
  }
  const std::string& root() const { return root_; }

  // A disk at devices/NAME, rotational or not, reached as `device`.
  std::string disk(const std::string& name, dev_t device, bool rotational) {
    const std::string dir = root_ + "/devices/pci0/" + name;
    fs::create_directories(dir + "/queue");
    write(dir + "/queue/rotational", rotational ? "1\n" : "0\n");
    link(dir, device);
    return fs::canonical(dir);
  }
  // A partition of the disk at diskDir, reached as `device`.
  void partition(const std::string& diskDir, const std::string& name,
                 dev_t device) {
    fs::create_directories(diskDir + "/" + name);
    link(diskDir + "/" + name, device);
  }

 private:
  void link(const std::string& dir, dev_t device) {
    fs::create_symlink(fs::relative(dir, root_ + "/dev/block"),
                       root_ + "/dev/block/" + numbers(device));
  }
  static void write(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  std::string root_;
};

TEST(DiskLanes, ARotationalDiskIsFoundForItAndItsPartitions) {
  TempDir dir;
  SysTree sys(dir);
  const std::string sda = sys.disk("sda", makedev(8, 0), true);
  sys.partition(sda, "sda1", makedev(8, 1));
  sys.partition(sda, "sda2", makedev(8, 2));
  const std::string nvme = sys.disk("nvme0n1", makedev(259, 0), false);
  sys.partition(nvme, "nvme0n1p1", makedev(259, 1));
  const DiskLanes lanes(sys.root());
  EXPECT_EQ(lanes.rotationalDisk(makedev(8, 0)), sda);
  EXPECT_EQ(lanes.rotationalDisk(makedev(8, 1)), sda);
  EXPECT_EQ(lanes.rotationalDisk(makedev(8, 2)), sda);
  EXPECT_EQ(lanes.rotationalDisk(makedev(259, 0)), "");
  EXPECT_EQ(lanes.rotationalDisk(makedev(259, 1)), "");
  EXPECT_EQ(lanes.rotationalDisk(makedev(0, 42)), "");  // tmpfs and the like
  EXPECT_EQ(lanes.rotationalDisk(makedev(8, 3)), "");   // no entry
}

// The test's own files are on some device: the tree says what it is.
TEST(DiskLanes, FilesOfOneRotationalDiskShareALaneOfTheirOwn) {
  TempDir dir;
  const std::string a = dir.write("a", "a"), b = dir.write("b", "b");
  ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
  struct stat st {};
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  for (const bool rotational : {true, false}) {
    SCOPED_TRACE(rotational ? "rotational" : "solid-state");
    TempDir sysDir;
    SysTree sys(sysDir);
    // The files' device as a partition of a disk, and another partition.
    const std::string disk = sys.disk("sdz", makedev(4000, 0), rotational);
    sys.partition(disk, "sdz1", st.st_dev);
    DiskLanes lanes(sys.root());
    const OrderedJobs::Lane lane = laneOfPath(lanes, a);
    EXPECT_EQ(laneOfPath(lanes, b), lane);
    const OrderedJobs::Lane stream = laneOfPath(lanes, dir.path("fifo"));
    EXPECT_NE(stream, OrderedJobs::kAnyLane);
    if (rotational) {
      EXPECT_NE(lane, OrderedJobs::kAnyLane);
      EXPECT_NE(lane, stream);
    } else {
      EXPECT_EQ(lane, OrderedJobs::kAnyLane);
    }
    EXPECT_EQ(laneOfPath(lanes, dir.path("missing")), OrderedJobs::kAnyLane);
  }
  // Without the tree, nothing is known of the device.
  DiskLanes none(dir.path("no sysfs here"));
  EXPECT_EQ(laneOfPath(none, a), OrderedJobs::kAnyLane);
}

}  // namespace
