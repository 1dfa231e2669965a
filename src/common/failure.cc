#include "common/failure.h"

#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "common/mutex.h"

namespace {

// exit() is not safe to call from two threads at once; whoever takes this
// first owns the end of the process and never lets it go. It guards no
// data: holding it is the right to end the process.
mutex exit_lock = MUTEX_INITIALIZER;

// exit() flushes standard output without taking its lock: were the monitor
// in the middle of flushing a line, the same bytes could go out twice.
// Holding the lock first waits for that flush to end.
[[noreturn]] void exit_holding_stdout(int status) REQUIRES(exit_lock) {
  flockfile(stdout);
  exit(status);
}

[[noreturn]] void exit_with_failure_line(const char* label, const char* reason)
    REQUIRES(exit_lock) {
  // Room for a reason that names two paths (a held disk and its mount point).
  char line[2 * PATH_MAX + 512];
  const int length = format_failure_line(line, sizeof line, label, reason);
  write_to_standard_error(line, static_cast<size_t>(length));
  exit_holding_stdout(1);
}

}  // namespace

void write_to_standard_error(const char* text, size_t length) {
  while (length > 0) {
    ssize_t written = write(STDERR_FILENO, text, length);
    if (written <= 0) return;  // Nowhere left to say it.
    text += written;
    length -= static_cast<size_t>(written);
  }
}

int format_failure_line(char* line, int line_capacity, const char* label, const char* description) {
  int length = snprintf(line, static_cast<size_t>(line_capacity), "%s: %s\n", label, description);
  if (length >= line_capacity) length = line_capacity - 1;
  return length;
}

void end_process(int status) {
  lock_mutex(&exit_lock);
  exit_holding_stdout(status);
}

void fail_with_error(const char* label, int errnum) {
  lock_mutex(&exit_lock);
  // Only the owner of exit_lock gets here, so strerror's static buffer is safe.
  exit_with_failure_line(label, strerror(errnum));
}

void fail_with_reason(const char* label, const char* reason) {
  lock_mutex(&exit_lock);
  exit_with_failure_line(label, reason);
}

void fail_with_message(const char* message) {
  lock_mutex(&exit_lock);
  write_to_standard_error(message, strlen(message));
  exit_holding_stdout(1);
}
