#include "load/thrasher.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "common/failure.h"
#include "common/mutex.h"
#include "common/now_seconds.h"
#include "load/interval_stats.h"
#include "load/random_stream.h"
#include "load/thrasher_slot.h"
#include "load/write_data.h"
#include "setup/run_config.h"
#include "target/target_extent.h"

namespace {

// Process-wide: the start barrier. Every thrasher waits at it until the last
// one arrives, so that all of them start loading the target together.
mutex start_lock = MUTEX_INITIALIZER;
pthread_cond_t start_cond = PTHREAD_COND_INITIALIZER;
// How many thrashers have still to reach the barrier.
uint64_t threads_to_start GUARDED_BY(start_lock) = 0;

// A page-aligned working buffer of io_size bytes, never freed: direct I/O
// wants its memory aligned, and a page suits every system and device.
uint64_t* allocate_buffer(uint64_t io_size) {
  void* buffer = nullptr;
  const int error = posix_memalign(&buffer, static_cast<size_t>(sysconf(_SC_PAGESIZE)), io_size);
  if (error != 0) fail_with_error("malloc", error);
  return static_cast<uint64_t*>(buffer);
}

// Ends the process with the monitor's "target changed:" when the target's
// size is no longer start-up's.
void fail_if_target_changed(bool writes) {
  int64_t size_now_bytes = 0;
  if (target_size_now(config.fd, &size_now_bytes) != 0) return;
  const std::string change =
      target_change_message(config.filename, config.file_size, size_now_bytes, false, -1, writes);
  if (!change.empty()) fail_with_message(change.c_str());
}

}  // namespace

void arm_start_barrier(uint64_t nr_threads) {
  lock_mutex(&start_lock);
  threads_to_start = nr_threads;
  unlock_mutex(&start_lock);
}

uint64_t count_whole_blocks(uint64_t file_size, uint64_t io_size) {
  return file_size / io_size;
}

void format_short_transfer(char* reason, size_t reason_capacity, bool write, int64_t moved_bytes,
                           uint64_t io_size, uint64_t offset) {
  snprintf(reason, reason_capacity, "a %s moved %lld of %llu bytes at offset %llu",
           write ? "write" : "read", static_cast<long long>(moved_bytes),
           static_cast<unsigned long long>(io_size), static_cast<unsigned long long>(offset));
}

void* thrasher(void* own_slot) {
  thrasher_slot& own = *static_cast<thrasher_slot*>(own_slot);
  const int fd = config.fd;
  const uint64_t io_size = config.io_size;
  const double write_fraction_of_io = config.write_fraction_of_io;
  // Reads land in a buffer of their own: what they bring back (zeros, copies
  // of other blocks) never reaches a write. A run that never writes needs no
  // write buffer.
  uint64_t* const read_buffer = allocate_buffer(io_size);
  const bool writes_at_all = write_fraction_of_io > 0;
  uint64_t* const write_buffer = writes_at_all ? allocate_buffer(io_size) : nullptr;
  const size_t nr_words = io_size / sizeof(uint64_t);
  write_masks masks = {0, 0, 0};
  if (writes_at_all) {
    uint64_t seed = write_data_seed(write_buffer);
    fill_random_words(write_buffer, nr_words, &seed);
    masks.base = next_random_word(&seed);
  }
  const double nr_blocks_as_double =
      static_cast<double>(count_whole_blocks(static_cast<uint64_t>(config.file_size), io_size));
  const double fsync_threshold = write_fraction_of_io * config.fsync_fraction_of_writes;

  // The first pair is drawn before the barrier, so that the first operation
  // follows its release at once.
  random_stream stream = own.first_draws;
  double r1 = next_draw(&stream);
  double r2 = next_draw(&stream);
  lock_mutex(&start_lock);
  threads_to_start -= 1;
  if (threads_to_start == 0) {
    pthread_cond_broadcast(&start_cond);
  } else {
    while (threads_to_start != 0) wait_for_condition(&start_cond, &start_lock);
  }
  unlock_mutex(&start_lock);

  for (;;) {
    const off_t offset = static_cast<off_t>(choose_offset(r1, nr_blocks_as_double, io_size));
    const bool write = is_write(r2, write_fraction_of_io);
    if (write) prepare_next_write(write_buffer, nr_words, &masks);
    const double t0 = now_seconds();
    const ssize_t moved =
        write ? pwrite(fd, write_buffer, io_size, offset) : pread(fd, read_buffer, io_size, offset);
    if (moved != static_cast<ssize_t>(io_size)) {
      if (moved < 0) fail_with_error("thrasher read or write", errno);
      // Fewer bytes than asked is no operation of io_size: counting it would
      // report transfers never made. Its cause is most often a target cut
      // short under the run, which is said as the monitor says it.
      fail_if_target_changed(writes_at_all);
      char reason[128];
      format_short_transfer(reason, sizeof reason, write, moved, io_size,
                            static_cast<uint64_t>(offset));
      fail_with_reason("thrasher read or write", reason);
    }
    if (wants_fsync(r2, fsync_threshold) && fsync(fd) != 0)
      fail_with_error("thrasher fsync", errno);
    const double latency_seconds = now_seconds() - t0;

    lock_mutex(&own.lock);
    record_sample(own.records[write], latency_seconds);
    unlock_mutex(&own.lock);
    r1 = next_draw(&stream);
    r2 = next_draw(&stream);
  }
}
