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
