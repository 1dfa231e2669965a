#include "setup/start_run.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "common/failure.h"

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

// The refusal of a held disk as this system prints it: the open's own
// failure line, with what holds the disk after the system's words when that
// is known.
TEST(HeldDiskReason, TheRefusedOpensLineThenTheHolder) {
  const struct {
    int errnum;
    const char* holder;
    const char* expected;
  } cases[] = {
#if defined(__linux__)
    {EBUSY, "/dev/loop3 is held by the ext4 file system mounted at /mnt/x (/dev/loop3p1)",
     "open: Device or resource busy: /dev/loop3 is held by the ext4 file system mounted at "
     "/mnt/x (/dev/loop3p1)\n"},
    {EBUSY, "", "open: Device or resource busy\n"},
#elif defined(__FreeBSD__)
    {EBUSY, "/dev/vtbd3 is held by VFS ffs.vtbd3p1 (r1w0e0)",
     "open: Device busy: /dev/vtbd3 is held by VFS ffs.vtbd3p1 (r1w0e0)\n"},
    {EBUSY, "", "open: Device busy\n"},
#endif
    {EPERM, "x", "open: Operation not permitted: x\n"},
  };
  for (const auto& c : cases) {
    char line[512];
    format_failure_line(line, sizeof line, "open", held_disk_reason(c.errnum, c.holder).c_str());
    EXPECT_EQ(std::string(line), c.expected) << c.holder;
  }
}

}  // namespace
