// What the monitor's look at an unchanged target costs once an interval,
// beside the search for a hole that it made every interval before: the
// program's own look (one fstat) and an lseek(SEEK_HOLE), each timed on the
// wall clock, one after the other, on the file given.
//
//   watch_cost filename [nr_looks]
//
// Prints "looks N look_us_median A look_us_max B seek_hole_us_median C
// seek_hole_us_max D" and exits 0; 1 with a message when the file cannot be
// opened or is not searched for holes.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "common/now_seconds.h"
#include "target/target_extent.h"

namespace {

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double max_of(const std::vector<double>& values) {
  return *std::max_element(values.begin(), values.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: %s filename [nr_looks]\n", argv[0]);
    return 1;
  }
  const int nr_looks = argc == 3 ? atoi(argv[2]) : 20;
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0 || nr_looks < 1) {
    perror(argv[1]);
    return 1;
  }
  target_extent start;
  if (measure_target_extent(fd, true, &start) != 0 || start.first_hole != start.size_bytes) {
    fprintf(stderr, "%s: not a file without holes that its file system searches\n", argv[1]);
    return 1;
  }
  target_watch watch = {true, true, start.blocks_512};
  std::vector<double> look_us, seek_hole_us;
  for (int look = 0; look < nr_looks; ++look) {
    target_extent now;
    const double t0 = now_seconds();
    look_at_target(fd, &watch, &now);
    const double t1 = now_seconds();
    lseek(fd, 0, SEEK_HOLE);
    const double t2 = now_seconds();
    look_us.push_back((t1 - t0) * 1e6);
    seek_hole_us.push_back((t2 - t1) * 1e6);
  }
  printf(
      "looks %d look_us_median %.1f look_us_max %.1f seek_hole_us_median %.1f "
      "seek_hole_us_max %.1f\n",
      nr_looks, median_of(look_us), max_of(look_us), median_of(seek_hole_us), max_of(seek_hole_us));
  return 0;
}
