/*
 * Measures the target's size, first hole and allocated blocks through its descriptor, and builds
 * the warning and change messages from them. Start-up calls measure_target_extent once; later,
 * look_at_target compares a file's blocks with those its target_watch kept from the previous look,
 * searches for a hole only when they fell, and updates the watch each time. target_change_message
 * turns a start size and a later look into one line, checking size before holes. hole_warning
 * gives a dd command sized to fill the file exactly, unless a reason not to fill replaces it.
 */
#include "target/target_extent.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/shell_word.h"

int measure_target_extent(int fd, bool find_hole, target_extent* extent) {
  const off_t size_bytes = lseek(fd, 0, SEEK_END);
  if (size_bytes == -1) return errno;
  extent->size_bytes = size_bytes;
  // A failed SEEK_HOLE gives -1, the same as not searched.
  extent->first_hole = find_hole ? lseek(fd, 0, SEEK_HOLE) : -1;
  struct stat status;
  extent->blocks_512 = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? status.st_blocks : -1;
  return 0;
}

int look_at_target(int fd, target_watch* watch, target_extent* now) {
  now->first_hole = -1;
  now->blocks_512 = -1;
  // A disk has no blocks to compare, so its size comes from the seek to its end, with no hole
  // search.
  if (!watch->regular_file) return measure_target_extent(fd, false, now);
  struct stat status;
  if (fstat(fd, &status) != 0) return errno;
  now->size_bytes = status.st_size;
  now->blocks_512 = status.st_blocks;
  // A hole frees blocks. Fewer blocks with no hole (XFS trimming what it
  // allocated ahead) is no change: only what the search confirms is.
  if (watch->watch_holes && status.st_blocks < watch->blocks_512) {
    now->first_hole = lseek(fd, 0, SEEK_HOLE);
  }
  // Kept after every look, so a hole is reported once; the next look compares against the blocks
  // as they are now.
  watch->blocks_512 = status.st_blocks;
  return 0;
}

int target_size_now(int fd, int64_t* size_bytes) {
  struct stat status;
  if (fstat(fd, &status) != 0) return errno;
  if (S_ISREG(status.st_mode)) {
    *size_bytes = status.st_size;
    return 0;
  }
  const off_t end = lseek(fd, 0, SEEK_END);
  if (end == -1) return errno;
  *size_bytes = end;
  return 0;
}

std::string hole_warning(const char* path, int64_t file_size_bytes,
                         const std::string& reason_not_to_fill) {
  const std::string word = shell_word(path);
  const std::string warning = "warning: " + word +
                              " has holes: reads there return zeros without reaching the disk, "
                              "so the read figures are not the disk's; ";
  if (!reason_not_to_fill.empty()) return warning + reason_not_to_fill + "\n";
  // The largest round block that fills the file exactly.
  int64_t block_bytes = 1;
  // Tried largest first; a 6144-byte file fails 1 MiB, 64 KiB and 4096 (6144/4096 = 1.5), so it
  // gets bs=512 count=12.
  for (int64_t candidate : {1 << 20, 1 << 16, 1 << 12, 1 << 9}) {
    if (file_size_bytes % candidate == 0) {
      block_bytes = candidate;
      break;
    }
  }
  return warning + "write it whole first: dd if=/dev/urandom of=" + word +
         " bs=" + std::to_string(block_bytes) +
         " count=" + std::to_string(file_size_bytes / block_bytes) + "\n";
}

std::string target_change_message(const char* path, int64_t start_size_bytes,
                                  int64_t size_now_bytes, bool watch_holes, int64_t first_hole_now,
                                  bool writes) {
  const std::string start = "target changed: " + shell_word(path);
  if (size_now_bytes != start_size_bytes) {
    return start + " was " + std::to_string(start_size_bytes) + " bytes at start and is " +
           std::to_string(size_now_bytes) + " now" +
           (writes && size_now_bytes < start_size_bytes
                ? "; writes past its new end may have left it sparse"
                : "") +
           "\n";
  }
  // A first hole at the file's size means no hole; -1 means no search was made.
  if (watch_holes && first_hole_now >= 0 && first_hole_now < size_now_bytes) {
    return start + " had no holes at start and has one now at byte " +
           std::to_string(first_hole_now) + "\n";
  }
  return "";
}
