#include "report/monitor.h"

#include <errno.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "common/failure.h"
#include "common/now_seconds.h"
#include "load/interval_stats.h"
#include "load/thrasher_slot.h"
#include "report/paging.h"
#include "report/table.h"
#include "setup/run_config.h"
#include "target/target_extent.h"

namespace {

int query_page_rows() {
  winsize size;
  const bool height_known = isatty(STDIN_FILENO) && ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0;
  return page_rows_for(height_known, height_known ? size.ws_row : 0);
}

// Each finished piece of the report goes out at once, whatever standard
// output is: a reader on a pipe or a killed run never loses a finished line.
void write_report(const char* text, size_t length) {
  if (fwrite(text, 1, length, stdout) != length || fflush(stdout) != 0) {
    fail_with_error("stdout", errno);
  }
}

// A write run goes on when its file shrinks under it (its writes past the new
// end grow the file again, with holes), and its figures would no longer be
// the file's: the run ends instead, before the line of that interval. An
// unchanged file costs one fstat.
void check_target_unchanged(target_watch* watch) {
  target_extent now;
  const int error = look_at_target(config.fd, watch, &now);
  if (error != 0) fail_with_error("lseek", error);
  const std::string change = target_change_message(config.filename, config.file_size,
                                                   now.size_bytes, config.file_had_no_holes,
                                                   now.first_hole, config.write_fraction_of_io > 0);
  if (!change.empty()) fail_with_message(change.c_str());
}

}  // namespace

void run_monitor(thrasher_slot* slots) {
  const int page_rows = query_page_rows();
  double t_prev = now_seconds();
  int line_in_page = 0;
  uint32_t nr_lines_printed = 0;
  char line[4096];  // room for eleven fields of the widest double
  target_watch watch = {config.target_is_file, config.file_had_no_holes,
                        config.file_blocks_at_start};
  for (;;) {
    if (line_in_page == 0) write_report(kReportHeader, sizeof kReportHeader - 1);
    sleep(config.nr_seconds_between_samples);
    const interval_copies taken = take_and_reset(slots, config.nr_threads, now_seconds);
    const double t_now = taken.taken_at_seconds;
    check_target_unchanged(&watch);
    const double elapsed_seconds = t_now - t_prev;
    const double total_rate =
        static_cast<double>(taken.reads.count + taken.writes.count) / elapsed_seconds;
    const int length =
        format_report_line(line, sizeof line, total_rate, summarise(taken.reads, elapsed_seconds),
                           summarise(taken.writes, elapsed_seconds));
    line_in_page = next_line_in_page(line_in_page, page_rows);
    write_report(line, static_cast<size_t>(length));
    t_prev = t_now;
    nr_lines_printed += 1;
    if (config.nr_samples != 0 && nr_lines_printed == config.nr_samples) end_process(0);
  }
}
