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

#include "target/geom_tree.h"
#include "target/target_device.h"

// Storage that keeps the target in memory, or a file system that ignores
// O_DIRECT and serves reads from its cache, gives memory's figures; so does
// a disk built on such storage, or a file on one.
enum class storage_verdict {
  disk,          // a disk, or a file on a file system that honours direct I/O
  in_memory,     // tmpfs, a memory disk, a loop device or vnode md over a file in memory
  cached,        // ZFS before OpenZFS 2.3: reads may come from its cache
  maybe_cached,  // ZFS of a version that cannot be read
  page_cached,   // a loop device with direct I/O off, a vnode md with caching on
  reads_zeros,   // a null md: it keeps nothing, and reads give zeros
};
struct memory_backing {
  storage_verdict verdict = storage_verdict::disk;
  // What holds it, as the warning names it: the file system ("tmpfs", "ZFS
  // 2.2.0", "ZFS"), the memory disk's driver ("md", "brd", "zram"), or for
  // a loop device or vnode md over a file in memory, that file's file system.
  std::string holder = {};
  // A device that the verdict is about ("/dev/loop0"); empty when it is the
  // target itself, or the verdict is its file system's.
  std::string device = {};
  // Whether `device` lies under the target: the target is built on it, or
  // is a file on it. False when `device` is the target itself.
  bool below = false;
  // A device whose blocks are a file's: "loop" or "md", and that file.
  std::string file_driver = {};
  std::string file = {};
};
// `fd` is the open target that `judgement` judged.
memory_backing judge_memory_backing(int fd, const target_judgement& judgement);

// The verdict on a file on ZFS whose module reports `version` ("2.2.7",
// "2.3.0-1", "zfs-2.1.5", "2.2.0-FreeBSD_g95785196f"; empty when it cannot be
// read): OpenZFS honours O_DIRECT from 2.3.0 on; a text that is no version
// leaves it unknown.
memory_backing zfs_backing(std::string_view version);

// The verdict on an md as GEOM describes it (`md`), a vnode md's file being
// on `file_system_of_file` ("tmpfs", "ufs", ...); `below`: whether the md
// lies under the target. malloc, swap and preload keep their blocks in
// memory; null keeps nothing; a vnode md is its file's, and goes through the
// buffer cache with caching on.
memory_backing memory_disk_backing(const memory_disk_config& md,
                                   std::string_view file_system_of_file, bool below);

// The warning for a target whose figures are memory's, or no disk's, one
// line; empty for a disk's.
std::string memory_warning(const char* path, const memory_backing& backing, target_kind kind);
