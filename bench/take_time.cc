// What the monitor's take of every thrasher's records costs once an
// interval, in a real run: the program's own start-up on the program's own
// arguments, then the monitor's take, timed on the wall clock and on this
// thread's CPU clock while the thrashers load the target.
//
//   take_time filename nr_threads write_fraction_of_io fsync_fraction_of_writes io_size
//             [nr_takes]
//
// Prints "takes N wall_us_median A wall_us_max B cpu_us_median C cpu_us_max
// D operations E" and exits 0; failures are iothrash's own reports.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "common/now_seconds.h"
#include "load/thrasher_slot.h"
#include "setup/parse_command_line.h"
#include "setup/run_config.h"
#include "setup/start_run.h"

namespace {

double thread_cpu_seconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    fprintf(stderr,
            "usage: %s filename nr_threads write_fraction_of_io fsync_fraction_of_writes "
            "io_size [nr_takes]\n",
            argv[0]);
    return 1;
  }
  const int nr_takes = argc == 7 ? atoi(argv[6]) : 50;
  char interval[] = "1";
  char* iothrash_argv[] = {argv[0], argv[1], argv[2], argv[3], argv[4], argv[5], interval, nullptr};
  thrasher_slot* const slots = start_run(parse_command_line(7, iothrash_argv));
  // Until every thrasher is past the barrier and loading: a second.
  sleep(1);
  take_and_reset(slots, config.nr_threads, now_seconds);
  std::vector<double> wall_us, cpu_us;
  uint64_t nr_operations = 0;
  const timespec pause = {0, 20 * 1000 * 1000};
  for (int i = 0; i < nr_takes; ++i) {
    nanosleep(&pause, nullptr);
    const double wall_start = now_seconds();
    const double cpu_start = thread_cpu_seconds();
    const interval_copies taken = take_and_reset(slots, config.nr_threads, now_seconds);
    cpu_us.push_back((thread_cpu_seconds() - cpu_start) * 1e6);
    wall_us.push_back((now_seconds() - wall_start) * 1e6);
    nr_operations += taken.reads.count + taken.writes.count;
  }
  printf(
      "takes %d wall_us_median %.1f wall_us_max %.1f cpu_us_median %.1f cpu_us_max %.1f "
      "operations %llu\n",
      nr_takes, median_of(wall_us), *std::max_element(wall_us.begin(), wall_us.end()),
      median_of(cpu_us), *std::max_element(cpu_us.begin(), cpu_us.end()),
      static_cast<unsigned long long>(nr_operations));
  fflush(stdout);
  // The threads are mid-transfer; ending the process ends them.
  _exit(0);
}
