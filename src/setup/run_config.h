// The run's configuration: the parsed command line plus the opened target.
//
// Thread safety: one process-wide record, `config`, which only start_run()
// can write (its storage is private to start_run.cc): it fills all of it on
// the main thread before it creates the first thrasher. Everyone else sees
// it const, and from then on it never changes, so the thrashers and the
// monitor read it without a lock.
#pragma once

#include <stdint.h>

struct run_config {
  const char* filename;
  uint64_t nr_threads;
  double write_fraction_of_io;
  double fsync_fraction_of_writes;
  uint64_t io_size;  // bytes
  uint32_t nr_seconds_between_samples;
  uint32_t nr_samples;  // 0: no limit
  int fd;
  int64_t file_size;  // bytes
  // A regular file in which start-up found no hole: the monitor checks that
  // none appears.
  bool file_had_no_holes;
  bool target_is_file;  // a regular file, not a disk
  // A regular file's allocated 512-byte blocks at start-up: the monitor looks
  // for a hole only once they fall.
  int64_t file_blocks_at_start;
};

// Process-wide: the one run of this process, read-only to all but start_run().
extern const run_config& config;
