#include "target/target_extent.h"

#include <errno.h>
#include <unistd.h>

#include <string>

#include "common/shell_word.h"

int measure_target_extent(int fd, bool find_hole, target_extent* extent) {
  const off_t size_bytes = lseek(fd, 0, SEEK_END);
  if (size_bytes == -1) return errno;
  extent->size_bytes = size_bytes;
  extent->first_hole = find_hole ? lseek(fd, 0, SEEK_HOLE) : -1;
  return 0;
}

std::string hole_warning(const char* path, int64_t file_size_bytes) {
  // The largest round block that fills the file exactly.
  int64_t block_bytes = 1;
  for (int64_t candidate : {1 << 20, 1 << 16, 1 << 12, 1 << 9}) {
    if (file_size_bytes % candidate == 0) {
      block_bytes = candidate;
      break;
    }
  }
  const std::string word = shell_word(path);
  return "warning: " + word +
         " has holes: reads there return zeros without reaching the disk, so the read figures "
         "are not the disk's; write it whole first: dd if=/dev/urandom of=" +
         word + " bs=" + std::to_string(block_bytes) +
         " count=" + std::to_string(file_size_bytes / block_bytes) + "\n";
}

std::string target_change_message(const char* path, int64_t start_size_bytes,
                                  int64_t size_now_bytes, bool watch_holes,
                                  int64_t first_hole_now) {
  const std::string start = "target changed: " + shell_word(path);
  if (size_now_bytes != start_size_bytes) {
    return start + " was " + std::to_string(start_size_bytes) + " bytes at start and is " +
           std::to_string(size_now_bytes) + " now\n";
  }
  if (watch_holes && first_hole_now >= 0 && first_hole_now < size_now_bytes) {
    return start + " had no holes at start and has one now at byte " +
           std::to_string(first_hole_now) + "\n";
  }
  return "";
}
