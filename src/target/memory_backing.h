// Whether the target's figures can be a disk's at all, and the warning when
// they cannot. judge_memory_backing() asks the system, one implementation per
// system (target_device_linux.cc, target_device_freebsd.cc); the rest is
// shared (memory_backing.cc).
//
// Thread safety: judge_memory_backing() runs on the main thread during
// start-up; the rest are pure.
#pragma once

#include <string>
#include <string_view>

#include "target/target_device.h"

// Storage that keeps
// the target in memory, or a file system that ignores O_DIRECT and serves
// reads from its cache, gives memory's figures.
enum class storage_verdict {
  disk,          // a disk, or a file on a file system that honours direct I/O
  in_memory,     // tmpfs, a memory disk: every figure is memory's
  cached,        // ZFS before OpenZFS 2.3: reads may come from its cache
  maybe_cached,  // ZFS of a version that cannot be read
};
struct memory_backing {
  storage_verdict verdict = storage_verdict::disk;
  // What holds it, as the warning names it: the file system ("tmpfs", "ZFS
  // 2.2.0", "ZFS") or the memory disk's driver ("md", "brd", "zram"); empty
  // for a disk.
  std::string holder;
};
// `fd` is the open target that `judgement` judged.
memory_backing judge_memory_backing(int fd, const target_judgement& judgement);

// The verdict on a file on ZFS whose module reports `version` ("2.2.7",
// "2.3.0-1", "zfs-2.1.5", "2.2.0-FreeBSD_g95785196f"; empty when it cannot be
// read): OpenZFS honours O_DIRECT from 2.3.0 on; a text that is no version
// leaves it unknown.
memory_backing zfs_backing(std::string_view version);

// The warning for a target whose figures are memory's, one line; empty for a
// disk's.
std::string memory_warning(const char* path, const memory_backing& backing, target_kind kind);
