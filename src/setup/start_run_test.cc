#include "setup/start_run.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The dd command of the warning must fill the file exactly (bs x count is
// its size) and survive a shell whatever the file's name.
struct hole_warning_case {
  const char* name;
  const char* path;
  int64_t size_bytes;
  const char* expected_file;    // as the warning writes the path
  const char* expected_blocks;  // the end of the dd command
};

const hole_warning_case kHoleWarningCases[] = {
    {"MiB-sized", "/mnt/scratch/target", 256 << 20, "/mnt/scratch/target", "bs=1048576 count=256"},
    {"64 KiB blocks", "t", 3 << 16, "t", "bs=65536 count=3"},
    {"4 KiB blocks", "t", 5 << 12, "t", "bs=4096 count=5"},
    {"sectors", "t", 6144, "t", "bs=512 count=12"},
    {"odd size", "t", 1000, "t", "bs=1 count=1000"},
    {"a blank in the name", "/mnt/my target", 1 << 20, "'/mnt/my target'", "bs=1048576 count=1"},
    {"a quote in the name", "it's", 512, "'it'\\''s'", "bs=512 count=1"},
    {"a dollar in the name", "$HOME", 512, "'$HOME'", "bs=512 count=1"},
};

TEST(HoleWarning, NamesTheFileAndTheCommandThatFillsItExactly) {
  for (const hole_warning_case& c : kHoleWarningCases) {
    const std::string file = c.expected_file;
    EXPECT_EQ(hole_warning(c.path, c.size_bytes),
              "warning: " + file +
                  " has holes: reads there return zeros without reaching the disk, so the read "
                  "figures are not the disk's; write it whole first: dd if=/dev/urandom of=" +
                  file + " " + c.expected_blocks + "\n")
        << c.name;
  }
}

// What stat() said before the open against what fstat() says after it: a
// file is the same by device and inode, a disk by its device number, and
// never when its kind changed.
struct stat status_of(mode_t kind, dev_t device, ino_t inode, dev_t device_number) {
  struct stat status = {};
  status.st_mode = kind | 0644;
  status.st_dev = device;
  status.st_ino = inode;
  status.st_rdev = device_number;
  return status;
}

TEST(SameTarget, FileByDeviceAndInodeDiskByDeviceNumber) {
  const struct {
    const char* name;
    struct stat checked;
    struct stat opened;
    bool same;
  } cases[] = {
      {"the same file", status_of(S_IFREG, 8, 12, 0), status_of(S_IFREG, 8, 12, 0), true},
      {"another file", status_of(S_IFREG, 8, 12, 0), status_of(S_IFREG, 8, 13, 0), false},
      {"a file of that inode on another file system", status_of(S_IFREG, 8, 12, 0),
       status_of(S_IFREG, 9, 12, 0), false},
      {"a disk where the file was", status_of(S_IFREG, 8, 12, 0), status_of(S_IFBLK, 8, 12, 0),
       false},
      {"the same disk through another node", status_of(S_IFBLK, 5, 100, 0x700),
       status_of(S_IFBLK, 5, 101, 0x700), true},
      {"another disk", status_of(S_IFBLK, 5, 100, 0x700), status_of(S_IFBLK, 5, 100, 0x701), false},
      {"a character device of the disk's number", status_of(S_IFBLK, 5, 100, 0x700),
       status_of(S_IFCHR, 5, 100, 0x700), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_same_target(c.checked, c.opened), c.same) << c.name;
}

}  // namespace

namespace {

// What a run on storage that keeps the target in memory says before it
// starts, and what a run on a disk does not say.
TEST(MemoryWarning, NamesTheTargetWhatHoldsItAndWhatToUse) {
  const std::string for_a_file = "use a disk, or a file on a file system that honours direct I/O\n";
  const struct {
    const char* name;
    const char* path;
    memory_backing backing;
    target_kind kind;
    std::string expected;
  } cases[] = {
      {"a file on a disk", "/mnt/t", {}, target_kind::regular_file, ""},
      {"a disk", "/dev/sdb", {}, target_kind::disk_device, ""},
      {"a file on tmpfs",
       "/dev/shm/my target",
       {storage_verdict::in_memory, "tmpfs"},
       target_kind::regular_file,
       "warning: '/dev/shm/my target' is on tmpfs, which keeps its files in memory: the figures "
       "are memory's, not a disk's; " +
           for_a_file},
      {"a memory disk",
       "/dev/md0",
       {storage_verdict::in_memory, "md"},
       target_kind::disk_device,
       "warning: /dev/md0 is a memory disk (md), which keeps its blocks in memory: the figures "
       "are memory's, not a disk's; use a disk\n"},
      {"a file on ZFS 2.2",
       "/tank/t",
       {storage_verdict::cached, "ZFS 2.2.0"},
       target_kind::regular_file,
       "warning: /tank/t is on ZFS 2.2.0, which ignores O_DIRECT (until OpenZFS 2.3) and serves "
       "reads from its cache in memory: the figures may be memory's, not a disk's; " +
           for_a_file},
      {"a file on ZFS of no known version",
       "/tank/t",
       {storage_verdict::maybe_cached, "ZFS"},
       target_kind::regular_file,
       "warning: /tank/t is on ZFS of a version that cannot be read; until OpenZFS 2.3, ZFS "
       "ignores O_DIRECT and serves reads from its cache in memory: the figures may be memory's, "
       "not a disk's; " +
           for_a_file},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(memory_warning(c.path, c.backing, c.kind), c.expected) << c.name;
  }
}

// ZFS honours O_DIRECT from OpenZFS 2.3.0 on, whatever the build's suffix.
TEST(ZfsVersion, DirectIoFromOpenZfs23On) {
  const struct {
    const char* version;
    storage_verdict verdict;
    const char* holder;
  } cases[] = {
      {"2.2.0", storage_verdict::cached, "ZFS 2.2.0"},
      {"2.2.7", storage_verdict::cached, "ZFS 2.2.7"},
      {"2.2.7-1\n", storage_verdict::cached, "ZFS 2.2.7"},
      {"2.2.0-FreeBSD_g95785196f", storage_verdict::cached, "ZFS 2.2.0"},
      {"zfs-2.1.5", storage_verdict::cached, "ZFS 2.1.5"},
      {"0.8.6", storage_verdict::cached, "ZFS 0.8.6"},
      {"2.3.0", storage_verdict::disk, ""},
      {"2.3.0-1", storage_verdict::disk, ""},
      {"2.10.1", storage_verdict::disk, ""},
      {"3.0.0", storage_verdict::disk, ""},
      {"", storage_verdict::maybe_cached, "ZFS"},
      {"2", storage_verdict::maybe_cached, "ZFS"},
      {"v2.3.0", storage_verdict::maybe_cached, "ZFS"},
  };
  for (const auto& c : cases) {
    const memory_backing backing = zfs_backing(c.version);
    EXPECT_EQ(backing.verdict, c.verdict) << '"' << c.version << '"';
    EXPECT_EQ(backing.holder, c.holder) << '"' << c.version << '"';
  }
}

TEST(TargetChange, SizeFirstThenAHoleInAFileThatHadNone) {
  const struct {
    const char* name;
    int64_t size_now;
    bool watch_holes;
    int64_t first_hole_now;
    std::string expected;
  } cases[] = {
      {"unchanged, no hole", 1 << 20, true, 1 << 20, ""},
      {"unchanged, holes unknown", 1 << 20, true, -1, ""},
      {"holes not watched", 1 << 20, false, 4096, ""},
      {"shrunk", 4096, true, 4096,
       "target changed: /t was 1048576 bytes at start and is 4096 now\n"},
      {"grown", 2 << 20, true, 1 << 20,
       "target changed: /t was 1048576 bytes at start and is 2097152 now\n"},
      {"a hole", 1 << 20, true, 8192,
       "target changed: /t had no holes at start and has one now at byte 8192\n"},
      {"a hole at the start", 1 << 20, true, 0,
       "target changed: /t had no holes at start and has one now at byte 0\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(target_change_message("/t", 1 << 20, c.size_now, c.watch_holes, c.first_hole_now),
              c.expected)
        << c.name;
  }
}

}  // namespace
