// The worker threads: each keeps one direct-I/O operation in flight against
// the shared descriptor, for ever, and records its latency.
//
// Thread safety: thrasher() runs in many threads at once. They share only
// `config` (read-only) and the start barrier (under its own lock, in
// thrasher.cc), and nothing on the hot path: each draws from its own random
// stream and records into its own slot, under the slot's own lock, which
// only the monitor's take once an interval contends (thrasher_slot.h).
// arm_start_barrier() runs on the main thread before any thrasher exists.
// The helpers below are pure.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Sets how many thrashers the start barrier waits for.
void arm_start_barrier(uint64_t nr_threads);

// The thread body: `own_slot` is its thrasher_slot, prepared. Never returns.
void* thrasher(void* own_slot);

// The number of whole io_size blocks in the target (at least 1 once start-up
// has checked the size).
uint64_t count_whole_blocks(uint64_t file_size, uint64_t io_size);

// Why a transfer that moved fewer than io_size bytes failed, as it has no
// errno of its own to say it (NUL-terminated, cut to fit).
void format_short_transfer(char* reason, size_t reason_capacity, bool write, int64_t moved_bytes,
                           uint64_t io_size, uint64_t offset);

// The byte offset of the block that r1, in [0, 1), picks among nr_blocks.
// Above 2^53 blocks the double count may round up past the real one, but the
// product cannot: with r1 at most 1 - 2^-53 it rounds to at least one unit in
// the last place below the double count, which is below nr_blocks, and the
// conversion truncates.
inline uint64_t choose_offset(double r1, double nr_blocks_as_double, uint64_t io_size) {
  return static_cast<uint64_t>(static_cast<int64_t>(r1 * nr_blocks_as_double)) * io_size;
}

// The kind and the fsync, both from r2, both strict.
inline bool is_write(double r2, double write_fraction_of_io) {
  return write_fraction_of_io > r2;
}
inline bool wants_fsync(double r2, double fsync_threshold) {
  return fsync_threshold > r2;
}
