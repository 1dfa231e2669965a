// The limit a load tool is measured against: the same threads, block size,
// direct-I/O target and random offsets as iothrash, with nothing per
// operation but the transfer (and, when asked, the fsync). No clock, no lock,
// no statistics: each thread draws its offset and kind from a generator of
// its own, over every whole block of the target as iothrash does (a smaller
// working set alone runs faster on tmpfs), and bumps a counter of its own.
//
//   bare_loop filename nr_threads write_fraction_of_io fsync_fraction_of_writes io_size nr_seconds
//             [nothing | clock | clock-and-record]
//
// The last argument adds iothrash's own pieces, in place around the same
// transfer, to tell what each costs in the loop rather than alone: "clock"
// reads the clock before and after the transfer, "clock-and-record" also
// records the latency in a slot of the thread's own under its lock and makes
// the two draws from a stream of its own, as a thrasher does. The default is
// nothing.
//
// Prints one line, "operations N seconds S iops R", and exits 0; any failure
// prints a perror-form line and exits 1.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "common/now_seconds.h"
#include "load/interval_stats.h"
#include "load/random_stream.h"
#include "load/thrasher_slot.h"
#include "load/write_data.h"

namespace {

// A counter per thread, each on a cache line of its own so that counting
// costs no sharing between threads.
struct alignas(kCacheLineBytes) thread_counter {
  std::atomic<uint64_t> nr_operations;
};

int fd;
uint64_t io_size;
// Where a piece's result goes, so that the compiler keeps the piece; one a
// thread, so that no two threads write the same variable.
thread_local volatile double sink;
uint64_t nr_blocks;
// A draw below a threshold picks the kind, as in iothrash: both are drawn
// words scaled to 2^64.
uint64_t write_threshold;
uint64_t fsync_threshold;
thread_counter* counters;
thrasher_slot* slots;
pthread_barrier_t start_barrier;

enum added_pieces { kNothing, kClock, kClockAndRecord };
added_pieces pieces = kNothing;

[[noreturn]] void fail(const char* label) {
  perror(label);
  exit(1);
}

[[noreturn]] void usage(const char* program) {
  fprintf(stderr,
          "usage: %s filename nr_threads write_fraction_of_io fsync_fraction_of_writes io_size "
          "nr_seconds [nothing | clock | clock-and-record]\n",
          program);
  exit(1);
}

void* bare_thread(void* argument) {
  const uintptr_t index = reinterpret_cast<uintptr_t>(argument);
  // A generator of its own (the program's splitmix64): no shared state.
  uint64_t state = 0x5eed0000 + index;
  std::atomic<uint64_t>& nr_operations = counters[index].nr_operations;
  thrasher_slot& own = slots[index];
  random_stream stream = own.first_draws;
  void* buffer = nullptr;
  if (posix_memalign(&buffer, static_cast<size_t>(sysconf(_SC_PAGESIZE)), io_size) != 0)
    fail("posix_memalign");
  memset(buffer, 0, io_size);
  pthread_barrier_wait(&start_barrier);
  for (;;) {
    // The high half of word * nr_blocks: a block uniform over all of them.
    const uint64_t block = static_cast<uint64_t>(
        (static_cast<unsigned __int128>(next_random_word(&state)) * nr_blocks) >> 64);
    const off_t offset = static_cast<off_t>(block * io_size);
    const uint64_t kind_word = next_random_word(&state);
    const bool write = write_threshold > kind_word;
    const double t0 = pieces != kNothing ? now_seconds() : 0;
    const ssize_t moved =
        write ? pwrite(fd, buffer, io_size, offset) : pread(fd, buffer, io_size, offset);
    if (moved < 0) fail("read or write");
    if (fsync_threshold > kind_word && fsync(fd) != 0) fail("fsync");
    if (pieces != kNothing) {
      const double latency_seconds = now_seconds() - t0;
      if (pieces == kClock) {
        sink = latency_seconds;
      } else {
        lock_mutex(&own.lock);
        record_sample(own.records[write], latency_seconds);
        unlock_mutex(&own.lock);
        sink = next_draw(&stream) + next_draw(&stream);
      }
    }
    // Only this thread writes its counter: a plain store, no read-modify-write.
    nr_operations.store(nr_operations.load(std::memory_order_relaxed) + 1,
                        std::memory_order_relaxed);
  }
}

// A fraction in [0, 1] as a threshold for drawn 64-bit words: a word falls
// below it with that probability (1 maps to the largest word, which every
// other word falls below).
uint64_t scaled_to_words(double fraction) {
  if (fraction >= 1) return UINT64_MAX;
  if (fraction <= 0) return 0;
  return static_cast<uint64_t>(fraction * 18446744073709551616.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 && argc != 8) usage(argv[0]);
  if (argc == 8) {
    if (strcmp(argv[7], "clock") == 0) {
      pieces = kClock;
    } else if (strcmp(argv[7], "clock-and-record") == 0) {
      pieces = kClockAndRecord;
    } else if (strcmp(argv[7], "nothing") != 0) {
      usage(argv[0]);
    }
  }
  const unsigned long nr_threads = strtoul(argv[2], nullptr, 0);
  const double write_fraction_of_io = strtod(argv[3], nullptr);
  const double fsync_fraction_of_writes = strtod(argv[4], nullptr);
  io_size = strtoull(argv[5], nullptr, 0);
  const unsigned long nr_seconds = strtoul(argv[6], nullptr, 0);
  if (nr_threads == 0 || io_size == 0 || io_size % 512 != 0 || nr_seconds == 0) usage(argv[0]);

  fd = open(argv[1], (write_fraction_of_io > 0 ? O_RDWR : O_RDONLY) | O_DIRECT);
  if (fd < 0) fail("open");
  const off_t file_size = lseek(fd, 0, SEEK_END);
  if (file_size < 0) fail("lseek");
  nr_blocks = static_cast<uint64_t>(file_size) / io_size;
  if (nr_blocks == 0) usage(argv[0]);
  write_threshold = scaled_to_words(write_fraction_of_io);
  fsync_threshold = scaled_to_words(write_fraction_of_io * fsync_fraction_of_writes);
  counters = new thread_counter[nr_threads]();
  int error = 0;
  slots = allocate_thrasher_slots(nr_threads, &error);
  if (slots == nullptr) {
    errno = error;
    fail("posix_memalign");
  }
  const random_stream first_stream = read_default_stream_state();
  for (unsigned long t = 0; t < nr_threads; t++) {
    errno = prepare_thrasher_slot(slots[t], stream_of_thrasher(first_stream, t));
    if (errno != 0) fail("pthread_mutex_init");
  }

  pthread_barrier_init(&start_barrier, nullptr, static_cast<unsigned>(nr_threads + 1));
  for (unsigned long t = 0; t < nr_threads; t++) {
    pthread_t thread;
    const int error = pthread_create(&thread, nullptr, bare_thread, reinterpret_cast<void*>(t));
    if (error != 0) {
      errno = error;
      fail("pthread_create");
    }
  }
  pthread_barrier_wait(&start_barrier);
  const double start_seconds = now_seconds();
  sleep(static_cast<unsigned>(nr_seconds));
  uint64_t nr_operations = 0;
  for (unsigned long t = 0; t < nr_threads; t++)
    nr_operations += counters[t].nr_operations.load(std::memory_order_relaxed);
  const double elapsed_seconds = now_seconds() - start_seconds;
  printf("operations %llu seconds %.6f iops %.1f\n", static_cast<unsigned long long>(nr_operations),
         elapsed_seconds, static_cast<double>(nr_operations) / elapsed_seconds);
  fflush(stdout);
  // The threads are mid-transfer; ending the process ends them.
  _exit(0);
}
