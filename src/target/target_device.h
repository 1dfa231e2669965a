// What the system says about the target, one implementation per system:
// target_device_linux.cc and target_device_freebsd.cc. Everything the
// program asks of a particular kernel is in src/target/: here, whether the
// storage keeps the target in memory (memory_backing.h), and what stands on
// a file target (file_users.h).
//
// Thread safety: main thread only, during start-up.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "target/file_users.h"
#include "target/geom_tree.h"

enum class target_kind {
  regular_file,
  disk_device,  // Linux: a block device; FreeBSD: a character device that is a GEOM provider
  other,        // refused: a folder, a FIFO, a socket, a terminal, /dev/null, ...
};

// What the system makes of the target at `path`, judged from `status` (from
// stat) before anything opens it.
struct target_judgement {
  target_kind kind;
  // 0 when the run may open it, else the errno to refuse it with: on
  // FreeBSD, EBUSY for a write run on a disk when anything but devfs holds
  // its provider, a provider built on it or one it is built on (O_EXCL means
  // nothing to a FreeBSD disk, and a read-only mount leaves GEOM open to any
  // writer). Judged just before the open, so the window for a new holder is
  // small; a holder that comes after it is not stopped.
  int refusal = 0;
  // With a refusal, what holds the disk, in disk_holder.h's words ("/dev/vtbd3
  // is held by VFS ffs.vtbd3p1 (r1w0e0)"); empty otherwise.
  std::string holder = {};
  // A regular file: the devices whose blocks it is (Linux's loop devices,
  // FreeBSD's vnode mds), found by its device and inode, each with what
  // holds it; and those that could not be looked at, when one in use might
  // be its.
  std::vector<backed_device> backed_devices = {};
  std::vector<unjudged_device> unjudged_devices = {};
  // FreeBSD: the md that a disk is or is built on, or that a file's file
  // system is on, from the same look at GEOM's tree.
  std::optional<memory_disk_config> memory_disk = {};
};
target_judgement judge_target(const char* path, const struct stat& status, bool writes);

// What holds the disk at `path` (`status` from stat) when a write run's open
// of it failed with EBUSY, in disk_holder.h's words; empty when nothing can be
// named. Linux: a mount of the disk, of one of its partitions or of the disk
// a partition is on, as this process's /proc/self/mountinfo lists it (swap,
// LVM, md and other exclusive openers are no mounts, and a mount in another
// mount namespace is not seen). FreeBSD names its holders in judge_target().
std::string busy_disk_holder(const char* path, const struct stat& status);

// The advisory lock that another process holds on the open regular file
// `fd` (`status` from its fstat): POSIX and open file description locks as
// F_GETLK sees them, and on Linux flock() locks from /proc/locks.
file_lock lock_on_file(int fd, const struct stat& status);

// The open flags for a run beyond the access mode and O_DIRECT. On Linux a
// write run opens a disk with O_EXCL, which fails with EBUSY while a file
// system, swap, LVM, md or another exclusive opener holds it or one of its
// partitions.
int extra_open_flags(bool writes, target_kind kind);

// Whether the system marks the open disk `fd` read-only (Linux BLKROGET).
// FreeBSD refuses such a disk at the open.
bool disk_is_read_only(int fd);

// The open disk's logical sector size in bytes; 0 when it cannot be read.
uint64_t disk_sector_size(int fd);

// The most bytes one pread or pwrite moves on a target of `kind`: a larger
// request is cut short (Linux) or refused (FreeBSD).
uint64_t largest_transfer_bytes(target_kind kind);
