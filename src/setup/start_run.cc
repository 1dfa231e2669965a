#include "setup/start_run.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include "common/failure.h"
#include "load/random_stream.h"
#include "load/thrasher.h"
#include "load/thrasher_slot.h"
#include "setup/run_config.h"
#include "target/file_users.h"
#include "target/memory_backing.h"
#include "target/target_extent.h"

namespace {

// The storage of `config`: this file alone writes it, in start_run().
run_config the_run;

// With standard output or error closed, the target would take its number and
// the report or a failure message would be written into the target. The
// target is moved above them and the low number closed again, so writing to
// a closed one still fails (a closed standard output ends the run with its
// report), with no need for /dev/null, which a chroot or container may lack.
int above_standard_descriptors(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int high = fcntl(fd, F_DUPFD, STDERR_FILENO + 1);
  if (high < 0) fail_with_error("open", errno);
  close(fd);
  return high;
}

// One line, whether or not the holder could be named.
[[noreturn]] void refuse_held_disk(int errnum, const std::string& holder) {
  fail_with_reason("open", held_disk_reason(errnum, holder).c_str());
}

}  // namespace

const run_config& config = the_run;

std::string held_disk_reason(int errnum, const std::string& holder) {
  const std::string description = strerror(errnum);
  return holder.empty() ? description : description + ": " + holder;
}

int open_flags_for(double write_fraction_of_io, target_kind kind) {
  const bool writes = write_fraction_of_io > 0;
  return O_DIRECT | (writes ? O_RDWR : O_RDONLY) | O_NOCTTY | extra_open_flags(writes, kind);
}

bool is_same_target(const struct stat& checked, const struct stat& opened) {
  if ((checked.st_mode & S_IFMT) != (opened.st_mode & S_IFMT)) return false;
  if (S_ISREG(checked.st_mode)) {
    return checked.st_dev == opened.st_dev && checked.st_ino == opened.st_ino;
  }
  return checked.st_rdev == opened.st_rdev;
}

std::string sector_size_message(uint64_t sector_size_bytes) {
  return "io_size is not a multiple of the device's logical sector size (" +
         std::to_string(sector_size_bytes) + " bytes)\n";
}

std::string transfer_limit_message(uint64_t largest_transfer_bytes) {
  return "io_size is larger than one transfer can move here (" +
         std::to_string(largest_transfer_bytes) + " bytes)\n";
}

thrasher_slot* start_run(const run_config& parsed) {
  the_run = parsed;
  // What the target is, before anything can wait on it or write it.
  struct stat checked;
  if (stat(config.filename, &checked) != 0) fail_with_error("open", errno);
  const bool writes = config.write_fraction_of_io > 0;
  const target_judgement judgement = judge_target(config.filename, checked, writes);
  const target_kind kind = judgement.kind;
  if (kind == target_kind::other) fail_with_error("open", EINVAL);
  if (judgement.refusal != 0) refuse_held_disk(judgement.refusal, judgement.holder);

  const int fd = open(config.filename, open_flags_for(config.write_fraction_of_io, kind));
  if (fd < 0) {
    const int error = errno;
    // Linux's O_EXCL says that something holds the disk, not what.
    if (error == EBUSY && writes && kind == target_kind::disk_device) {
      refuse_held_disk(error, busy_disk_holder(config.filename, checked));
    }
    fail_with_error("open", error);
  }
  struct stat opened;
  if (fstat(fd, &opened) != 0) fail_with_error("open", errno);
  // Replaced since it was checked: what it is now was never judged.
  if (!is_same_target(checked, opened)) fail_with_error("open", EINVAL);
  the_run.fd = above_standard_descriptors(fd);
  // Opened for writing all the same on Linux; every write would then fail.
  if (writes && kind == target_kind::disk_device && disk_is_read_only(config.fd)) {
    fail_with_error("open", EROFS);
  }

  // A file that a disk in use stands on, or that another process holds
  // locked, is a file system's or a virtual machine's disk by another name.
  file_lock lock;
  if (kind == target_kind::regular_file) {
    lock = lock_on_file(config.fd, opened);
    const std::string in_use = file_in_use_text(config.filename, judgement.backed_devices, lock);
    if (writes && !in_use.empty()) refuse_held_disk(EBUSY, in_use);
    const std::string unjudged =
        writes ? unjudged_devices_warning(config.filename, judgement.unjudged_devices) : "";
    write_to_standard_error(unjudged.data(), unjudged.size());
  }

  // Not every file system can tell where a file's first hole is (-1): then
  // nothing is said, and nothing is watched.
  target_extent extent;
  const int size_error =
      measure_target_extent(config.fd, kind == target_kind::regular_file, &extent);
  if (size_error != 0) fail_with_error("lseek", size_error);
  the_run.file_size = extent.size_bytes;
  if (static_cast<uint64_t>(config.file_size) < config.io_size) {
    fail_with_message("file is smaller than io_size\n");
  }
  if (kind == target_kind::disk_device) {
    const uint64_t sector_size_bytes = disk_sector_size(config.fd);
    if (sector_size_bytes != 0 && config.io_size % sector_size_bytes != 0) {
      fail_with_message(sector_size_message(sector_size_bytes).c_str());
    }
  }
  const uint64_t largest = largest_transfer_bytes(kind);
  if (config.io_size > largest) fail_with_message(transfer_limit_message(largest).c_str());
  const std::string memory =
      memory_warning(config.filename, judge_memory_backing(config.fd, judgement), kind);
  write_to_standard_error(memory.data(), memory.size());
  if (extent.first_hole >= 0 && extent.first_hole < extent.size_bytes) {
    const std::string warning = hole_warning(
        config.filename, config.file_size,
        reason_not_to_fill(judgement.backed_devices, judgement.unjudged_devices, lock));
    write_to_standard_error(warning.data(), warning.size());
  }
  the_run.file_had_no_holes = extent.first_hole == extent.size_bytes;
  the_run.target_is_file = kind == target_kind::regular_file;
  the_run.file_blocks_at_start = extent.blocks_512;

  int allocation_error = 0;
  thrasher_slot* const slots = allocate_thrasher_slots(config.nr_threads, &allocation_error);
  if (slots == nullptr) fail_with_error("malloc", allocation_error);
  const random_stream first_stream = read_default_stream_state();
  arm_start_barrier(config.nr_threads);

  for (uint64_t created = 0; created < config.nr_threads; ++created) {
    int error = prepare_thrasher_slot(slots[created], stream_of_thrasher(first_stream, created));
    if (error != 0) fail_with_error("pthread_mutex_init", error);
    pthread_t unused_id;
    error = pthread_create(&unused_id, nullptr, thrasher, &slots[created]);
    if (error != 0) fail_with_error("pthread_create", error);
  }
  return slots;
}
