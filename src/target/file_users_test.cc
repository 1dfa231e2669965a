#include "target/file_users.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// /proc/locks as Linux 6.18 wrote it: an open file description lock on a
// tmpfs file, a POSIX and a flock() lock on two ext4 files (device 254:0),
// and a request blocked behind the flock() lock.
const char kProcLocks[] =
    "1: OFDLCK ADVISORY  READ -1 00:1c:904 0 EOF\n"
    "2: POSIX  ADVISORY  WRITE 20991 fe:00:10952928 0 EOF\n"
    "3: FLOCK  ADVISORY  WRITE 20991 fe:00:10952866 0 EOF\n"
    "3: -> FLOCK  ADVISORY  WRITE 21043 fe:00:10952866 0 EOF\n";

TEST(FlockHolder, OnlyAFlockLockOnThatDeviceAndInode) {
  const struct {
    const char* name;
    unsigned major, minor;
    uint64_t inode;
    long expected;  // -1: none
  } cases[] = {
      {"the flock() lock", 254, 0, 10952866, 20991},
      {"a POSIX lock, which F_GETLK sees", 254, 0, 10952928, -1},
      {"an OFD lock, which F_GETLK sees", 0, 28, 904, -1},
      {"the same inode on another device", 8, 0, 10952866, -1},
      {"a device whose minor differs", 254, 1, 10952866, -1},
      {"another inode", 254, 0, 10952867, -1},
  };
  for (const auto& c : cases) {
    const std::optional<long> holder = flock_holder(kProcLocks, c.major, c.minor, c.inode);
    EXPECT_EQ(holder.value_or(-1), c.expected) << c.name;
  }
  // The blocked request alone holds nothing.
  EXPECT_FALSE(flock_holder("3: -> FLOCK  ADVISORY  WRITE 21043 fe:00:7 0 EOF\n", 254, 0, 7));
}

// A write run is refused for the first disk in use that the file backs, else
// for a lock; a disk that nothing holds refuses nothing.
TEST(FileInUse, HeldDiskFirstThenLock) {
  const backed_device idle = {"/dev/loop1", ""};
  const backed_device mounted = {"/dev/loop2",
                                 "the ext4 file system mounted at /mnt (/dev/loop2p1)"};
  const struct {
    const char* name;
    std::vector<backed_device> devices;
    file_lock lock;
    std::string expected;
  } cases[] = {
      {"nothing", {}, {}, ""},
      {"an idle loop device", {idle}, {}, ""},
      {"an idle one and a mounted one",
       {idle, mounted},
       {true, 77},
       "/v/img backs /dev/loop2, which is held by the ext4 file system mounted at /mnt "
       "(/dev/loop2p1)"},
      {"locked by a process", {idle}, {true, 4242}, "/v/img is locked by process 4242"},
      {"locked by no named process",
       {},
       {true, 0},
       "/v/img is locked by a process that the system does not name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_in_use_text("/v/img", c.devices, c.lock), c.expected) << c.name;
  }
}

TEST(FileInUse, WhatCouldNotBeLookedAtIsSaidOnlyWhenInUse) {
  EXPECT_EQ(unjudged_devices_warning("/v/img", {{"/dev/loop3", "Permission denied", false}}), "");
  EXPECT_EQ(
      unjudged_devices_warning("/v/my img", {{"/dev/loop3", "Permission denied", false},
                                             {"/dev/loop4", "Permission denied", true},
                                             {"/dev/loop5", "No such file or directory", true}}),
      "warning: cannot tell whether '/v/my img' backs a disk in use (/dev/loop4: Permission "
      "denied, /dev/loop5: No such file or directory); if it does, this run overwrites what "
      "is on that disk\n");
}

// The hole warning's advice to write the file whole is withheld where that
// would destroy a disk or another program's data.
TEST(FileInUse, ReasonNotToFill) {
  const backed_device idle = {"/dev/loop1", ""};
  const unjudged_device unknown = {"/dev/loop3", "Permission denied", false};
  const struct {
    const char* name;
    std::vector<backed_device> devices;
    std::vector<unjudged_device> unjudged;
    file_lock lock;
    const char* expected;
  } cases[] = {
      {"nothing stands on it", {}, {}, {}, ""},
      {"backs a loop device that nothing holds",
       {idle},
       {unknown},
       {true, 9},
       "it backs /dev/loop1: writing it whole would destroy what is on /dev/loop1"},
      {"locked",
       {},
       {unknown},
       {true, 9},
       "it is locked by process 9: writing it whole would destroy what that process keeps in it"},
      {"locked by no named process",
       {},
       {},
       {true, 0},
       "it is locked by another process: writing it whole would destroy what that process keeps "
       "in it"},
      {"may back one",
       {},
       {unknown},
       {},
       "it may back /dev/loop3: writing it whole would destroy what is on it"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reason_not_to_fill(c.devices, c.unjudged, c.lock), c.expected) << c.name;
  }
}

}  // namespace
