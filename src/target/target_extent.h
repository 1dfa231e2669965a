// The open target's size and first hole: what start-up measures, and what
// the monitor looks at again each interval (and a thrasher after a short
// transfer) to see that the target is still the one the figures are of.
//
// Thread safety: the measures only fstat and seek the descriptor, which moves
// no thrasher's transfers (pread and pwrite take their own offsets), and may
// run in any thread; a target_watch is its caller's own; the message
// builders are pure.
#pragma once

#include <stdint.h>

#include <string>

struct target_extent {
  int64_t size_bytes;
  // The offset of the first hole: size_bytes when there is none; -1 when it
  // was not looked for or the file system cannot tell.
  int64_t first_hole;
  // A regular file's allocated 512-byte blocks (fstat's st_blocks); -1 for
  // a disk.
  int64_t blocks_512 = -1;
};

// Seeks `fd` to its end (devices report no size in stat; the seek works for
// both) and, when `find_hole`, to its first hole; a regular file's blocks
// from fstat. 0, or the errno of the seek to the end.
int measure_target_extent(int fd, bool find_hole, target_extent* extent);

// What the monitor's watch keeps from one look at the target to the next.
struct target_watch {
  bool regular_file;
  bool watch_holes;    // a file in which start-up found no hole
  int64_t blocks_512;  // at the last look (start-up's, at first)
};

// Looks at the target again, cheaply: a file's size and blocks from one
// fstat, searching for a hole (SEEK_HOLE, which on tmpfs walks the whole file
// under its lock, and on OpenZFS may wait for the pool to sync) only when the
// blocks fell since the last look; a disk's size by the seek to its end.
// Fills `now` (first_hole -1 when not searched) and returns 0, or the errno.
int look_at_target(int fd, target_watch* watch, target_extent* now);

// The target's size now, as cheaply as it can be had: fstat for a regular
// file, the seek to its end for a disk. 0, or the errno.
int target_size_now(int fd, int64_t* size_bytes);

// The warning for a file target with holes, with the command that fills it;
// or, when filling it would destroy data (`reason_not_to_fill`, from
// file_users.h: it backs a disk, or another process holds it locked), with
// that reason instead.
std::string hole_warning(const char* path, int64_t file_size_bytes,
                         const std::string& reason_not_to_fill = "");

// Why the target is no longer what start-up measured, one line: its size
// changed, or a file that had no holes (`watch_holes`) has one now
// (`first_hole_now`, the offset of the first; -1 when unknown). Empty when
// neither. A write run (`writes`) on a file that shrank may have written
// past its new end, which grows it again with holes: that is said too.
std::string target_change_message(const char* path, int64_t start_size_bytes,
                                  int64_t size_now_bytes, bool watch_holes, int64_t first_hole_now,
                                  bool writes = false);
