// The open target's size and first hole: what start-up measures, and what
// the monitor measures again each interval to see that the target is still
// the one the figures are of.
//
// Thread safety: measure_target_extent() only seeks the descriptor, which
// moves no thrasher's transfers (pread and pwrite take their own offsets);
// the message builders are pure.
#pragma once

#include <stdint.h>

#include <string>

struct target_extent {
  int64_t size_bytes;
  // The offset of the first hole: size_bytes when there is none; -1 when it
  // was not looked for or the file system cannot tell.
  int64_t first_hole;
};

// Seeks `fd` to its end (devices report no size in stat; the seek works for
// both) and, when `find_hole`, to its first hole. 0, or the errno of the seek
// to the end.
int measure_target_extent(int fd, bool find_hole, target_extent* extent);

// The warning for a file target with holes, with the command that fills it.
std::string hole_warning(const char* path, int64_t file_size_bytes);

// Why the target is no longer what start-up measured, one line: its size
// changed, or a file that had no holes (`watch_holes`) has one now
// (`first_hole_now`, the offset of the first; -1 when unknown). Empty when
// neither.
std::string target_change_message(const char* path, int64_t start_size_bytes,
                                  int64_t size_now_bytes, bool watch_holes, int64_t first_hole_now);
