/*
 * Tests the three functions of memory_backing.h that judge the target's storage. memory_warning
 * turns a target's path, its memory_backing and its target_kind into the warning printed before a
 * run. memory_disk_backing judges an md from its config and the file system of its file.
 * zfs_backing judges a ZFS module version string. Each test loops over a table of cases and tags
 * every failed expectation with the case's name or quoted version, so a failure names its row.
 */
#include "target/memory_backing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The advice for a file target, which ends its warning.
std::string for_a_file() {
  // Every expected warning ends in a newline: a file target ends with this advice, and a disk
  // target ends with "use a disk\n" instead.
  return "use a disk, or a file on a file system that honours direct I/O\n";
}

// The warning for a target at `path` of `kind` whose storage is `backing`.
struct warning_case {
  const char* name;
  const char* path;
  // The cases that expect no warning give a value-initialized backing ({}).
  memory_backing backing;
  target_kind kind;
  // Empty when nothing is to be said, as for a file on a disk or a disk itself.
  std::string expected;
};

// What a run on storage that keeps the target in memory says before it
// starts, and what a run on a disk does not say.
TEST(MemoryWarning, NamesTheTargetWhatHoldsItAndWhatToUse) {
  // A path with a space is quoted in the expected text ('/dev/shm/my target') and one without is
  // not. A cached verdict says "may be memory's", while in_memory says "are memory's".
  const warning_case cases[] = {
      {"a file on a disk", "/mnt/t", {}, target_kind::regular_file, ""},
      {"a disk", "/dev/sdb", {}, target_kind::disk_device, ""},
      {"a file on tmpfs",
       "/dev/shm/my target",
       {storage_verdict::in_memory, "tmpfs"},
       target_kind::regular_file,
       "warning: '/dev/shm/my target' is on tmpfs, which keeps its files in memory: the figures "
       "are memory's, not a disk's; " +
           for_a_file()},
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
           for_a_file()},
      {"a file on ZFS of no known version",
       "/tank/t",
       {storage_verdict::maybe_cached, "ZFS"},
       target_kind::regular_file,
       "warning: /tank/t is on ZFS of a version that cannot be read; until OpenZFS 2.3, ZFS "
       "ignores O_DIRECT and serves reads from its cache in memory: the figures may be memory's, "
       "not a disk's; " +
           for_a_file()},
  };
  for (const auto& c : cases) {
    // The streamed name labels the failure with the case it came from.
    EXPECT_EQ(memory_warning(c.path, c.backing, c.kind), c.expected) << c.name;
  }
}

// What lies under the target, or what the target is: a loop device or an md
// over a file, a memory disk under a disk or a file system. The mend for a
// cached loop device names that device, whatever name the target was given.
TEST(MemoryWarning, NamesWhatLiesUnderTheTargetAndTheMend) {
  // The fields are positional: verdict, holder, device, below, then "loop" and the loop's file.
  // The path has a space, so it is quoted in the text.
  const memory_backing loop_cached = {
      storage_verdict::page_cached, "loop", "/dev/loop0", false, "loop", "/var/tmp/my img"};
  memory_backing loop_cached_below = loop_cached;
  // With below set, the device moves from the subject ("is a loop device") to "is on /dev/loop0, a
  // loop device". The mend still names /dev/loop0.
  loop_cached_below.below = true;
  const warning_case cases[] = {
      {"a loop device with direct I/O off", "/dev/disk/by-id/x", loop_cached,
       target_kind::disk_device,
       "warning: /dev/disk/by-id/x is a loop device with direct I/O off, which serves its blocks "
       "through the page cache of its file '/var/tmp/my img': the figures may be memory's, not a "
       "disk's; turn its direct I/O on: losetup --direct-io=on /dev/loop0\n"},
      {"a file on a file system on one", "/mnt/t", loop_cached_below, target_kind::regular_file,
       "warning: /mnt/t is on /dev/loop0, a loop device with direct I/O off, which serves its "
       "blocks through the page cache of its file '/var/tmp/my img': the figures may be memory's, "
       "not a disk's; turn its direct I/O on: losetup --direct-io=on /dev/loop0\n"},
      {"a loop device over a file on tmpfs",
       "/dev/loop2",
       {storage_verdict::in_memory, "tmpfs", "/dev/loop2", false, "loop", "/dev/shm/img"},
       target_kind::disk_device,
       "warning: /dev/loop2 is a loop device over /dev/shm/img on tmpfs, which keeps its files in "
       "memory: the figures are memory's, not a disk's; use a disk\n"},
      {"device-mapper over a memory disk",
       "/dev/mapper/fast",
       {storage_verdict::in_memory, "brd", "/dev/ram0", true},
       target_kind::disk_device,
       "warning: /dev/mapper/fast is on /dev/ram0, a memory disk (brd), which keeps its blocks in "
       "memory: the figures are memory's, not a disk's; use a disk\n"},
      {"a file on a memory disk",
       "/mnt/t",
       {storage_verdict::in_memory, "zram", "/dev/zram0", true},
       target_kind::regular_file,
       "warning: /mnt/t is on /dev/zram0, a memory disk (zram), which keeps its blocks in memory: "
       "the figures are memory's, not a disk's; " +
           for_a_file()},
      {"an md over a file on tmpfs",
       "/dev/md1",
       {storage_verdict::in_memory, "tmpfs", "/dev/md1", false, "md", "/tmp/img"},
       target_kind::disk_device,
       "warning: /dev/md1 is a memory disk (md) over /tmp/img on tmpfs, which keeps its files in "
       "memory: the figures are memory's, not a disk's; use a disk\n"},
      {"an md with caching on",
       "/dev/md1",
       {storage_verdict::page_cached, "md", "/dev/md1", false, "md", "/var/img"},
       target_kind::disk_device,
       "warning: /dev/md1 is a memory disk (md) with caching on, which serves its blocks through "
       "the buffer cache of its file /var/img: the figures may be memory's, not a disk's; attach "
       "it without caching: mdconfig -o nocache\n"},
      {"a null md",
       "/dev/md2",
       {storage_verdict::reads_zeros, "md", "/dev/md2"},
       target_kind::disk_device,
       "warning: /dev/md2 is a memory disk (md) of type null, which keeps nothing: reads return "
       "zeros, and writes are dropped: the figures are no disk's; use a disk\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(memory_warning(c.path, c.backing, c.kind), c.expected) << c.name;
  }
}

// An md is judged by its type: memory, nothing, or its file's storage.
TEST(MemoryDiskBacking, ByTypeAndForAVnodeByItsFile) {
  const struct {
    const char* name;
    memory_disk_config md;
    // The name of the file system holding a vnode md's file, as statfs reports it; empty for the
    // other types.
    const char* file_system;
    storage_verdict verdict;
    // Empty when the md's storage is a disk: a vnode over a UFS file with caching off.
    const char* holder;
  } cases[] = {
      {"malloc", {"md0", "malloc"}, "", storage_verdict::in_memory, "md"},
      {"swap", {"md0", "swap"}, "", storage_verdict::in_memory, "md"},
      {"preload", {"md0", "preload"}, "", storage_verdict::in_memory, "md"},
      {"null", {"md0", "null"}, "", storage_verdict::reads_zeros, "md"},
      {"vnode over a file on UFS", {"md0", "vnode", "/mnt/img"}, "ufs", storage_verdict::disk, ""},
      {"vnode over a file on tmpfs",
       {"md0", "vnode", "/tmp/img"},
       "tmpfs",
       storage_verdict::in_memory,
       "tmpfs"},
      {"vnode with caching on",
       {"md0", "vnode", "/mnt/img", true},
       "ufs",
       storage_verdict::page_cached,
       "md"},
      {"vnode with caching on over tmpfs",
       {"md0", "vnode", "/tmp/img", true},
       "tmpfs",
       storage_verdict::in_memory,
       "tmpfs"},
  };
  // For a vnode, caching decides only when its file is not on tmpfs: tmpfs gives in_memory with or
  // without caching.
  for (const auto& c : cases) {
    // below is passed as true, and the test expects it back unchanged with every verdict other
    // than disk.
    const memory_backing backing = memory_disk_backing(c.md, c.file_system, true);
    EXPECT_EQ(backing.verdict, c.verdict) << c.name;
    EXPECT_EQ(backing.holder, c.holder) << c.name;
    // A disk verdict checks only verdict and holder, because a disk needs no device to name in a
    // warning.
    if (c.verdict != storage_verdict::disk) {
      // The device is "/dev/" followed by the md's provider name, here "md0".
      EXPECT_EQ(backing.device, "/dev/md0") << c.name;
      EXPECT_TRUE(backing.below) << c.name;
    }
  }
}

// ZFS honours O_DIRECT from OpenZFS 2.3.0 on, whatever the build's suffix.
TEST(ZfsVersion, DirectIoFromOpenZfs23On) {
  // The cases cover version text as read from the system: a trailing newline, a build suffix and a
  // "zfs-" prefix.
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
    // The quotes make an empty version, or one ending in a newline, visible in the failure
    // message.
    EXPECT_EQ(backing.verdict, c.verdict) << '"' << c.version << '"';
    EXPECT_EQ(backing.holder, c.holder) << '"' << c.version << '"';
  }
}

}  // namespace
