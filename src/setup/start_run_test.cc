#include "setup/start_run.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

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

// The system's own words for the errno first, so that the line starts as
// any other refusal of the open does; the holder after them when known.
TEST(HeldDiskReason, TheSystemsWordsThenTheHolder) {
  const std::string busy = strerror(EBUSY);
  const struct {
    int errnum;
    std::string holder;
    std::string expected;
  } cases[] = {
      {EBUSY, "/dev/vtbd3 is held by VFS ffs.vtbd3p1 (r1w0e0)",
       busy + ": /dev/vtbd3 is held by VFS ffs.vtbd3p1 (r1w0e0)"},
      {EBUSY, "", busy},
      {EPERM, "x", std::string(strerror(EPERM)) + ": x"},
  };
  for (const auto& c : cases) EXPECT_EQ(held_disk_reason(c.errnum, c.holder), c.expected);
}

}  // namespace
