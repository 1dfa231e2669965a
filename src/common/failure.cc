#include "common/failure.h"

#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// exit() is not safe to call from two threads at once; whoever takes this
// first owns the end of the process and never lets it go.
pthread_mutex_t exit_lock = PTHREAD_MUTEX_INITIALIZER;

// exit() flushes standard output without taking its lock: were the monitor
// in the middle of flushing a line, the same bytes could go out twice.
// Holding the lock first waits for that flush to end.
[[noreturn]] void exit_holding_stdout(int status) {
  flockfile(stdout);
  exit(status);
}

// The caller owns exit_lock.
[[noreturn]] void exit_with_failure_line(const char* label, const char* reason) {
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
  pthread_mutex_lock(&exit_lock);
  exit_holding_stdout(status);
}

void fail_with_error(const char* label, int errnum) {
  pthread_mutex_lock(&exit_lock);
  // Only the owner of exit_lock gets here, so strerror's static buffer is safe.
  exit_with_failure_line(label, strerror(errnum));
}

void fail_with_reason(const char* label, const char* reason) {
  pthread_mutex_lock(&exit_lock);
  exit_with_failure_line(label, reason);
}

void fail_with_message(const char* message) {
  pthread_mutex_lock(&exit_lock);
  write_to_standard_error(message, strlen(message));
  exit_holding_stdout(1);
}
