// What the system says about the target, one implementation per system:
// target_device_linux.cc and target_device_freebsd.cc. Everything the
// program asks of a particular kernel is here and nowhere else.
//
// Thread safety: main thread only, during start-up.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

enum class target_kind {
  regular_file,
  disk_device,  // Linux: a block device; FreeBSD: a character device that is a GEOM provider
  other,        // refused: a folder, a FIFO, a socket, a terminal, /dev/null, ...
};

// What the system makes of a target, judged from `status` (from stat)
// before anything opens it.
struct target_judgement {
  target_kind kind;
  // 0 when the run may open it, else the errno to refuse it with: on
  // FreeBSD, EBUSY for a write run on a disk when anything but devfs holds
  // its provider, a provider built on it or one it is built on (O_EXCL means
  // nothing to a FreeBSD disk, and a read-only mount leaves GEOM open to any
  // writer). Judged just before the open, so the window for a new holder is
  // small; a holder that comes after it is not stopped.
  int refusal;
};
target_judgement judge_target(const struct stat& status, bool writes);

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

// Whether the target's figures can be a disk's at all: storage that keeps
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
memory_backing judge_memory_backing(int fd, const struct stat& status, target_kind kind);

// The verdict on a file on ZFS whose module reports `version` ("2.2.7",
// "2.3.0-1", "zfs-2.1.5", "2.2.0-FreeBSD_g95785196f"; empty when it cannot be
// read): OpenZFS honours O_DIRECT from 2.3.0 on; a text that is no version
// leaves it unknown.
memory_backing zfs_backing(std::string_view version);
