#include "target/memory_backing.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
