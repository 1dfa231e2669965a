// Opening and sizing the target and starting the thrashers.
//
// Thread safety: main thread only, before any thrasher exists; the message
// builders are pure.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include <string>

#include "load/thrasher_slot.h"
#include "target/target_device.h"

// The open flags for a run: direct I/O, read-only unless it writes, never
// taking a terminal as the controlling one, plus what the system needs to
// claim a disk for a write run. Not O_NONBLOCK: FreeBSD's disks refuse to
// have it cleared again; the target's kind is known before the open.
int open_flags_for(double write_fraction_of_io, target_kind kind);

// Whether `opened` (fstat of the descriptor) is the file that `checked`
// (stat of the path, before the open) described.
bool is_same_target(const struct stat& checked, const struct stat& opened);

// The refusals of an io_size that the target cannot take, each one line.
std::string sector_size_message(uint64_t sector_size_bytes);
std::string transfer_limit_message(uint64_t largest_transfer_bytes);

// The warning for a file target with holes, with the command that fills it.
std::string hole_warning(const char* path, int64_t file_size_bytes);

// The warning for a target whose figures are memory's (see memory_backing);
// empty for a disk's.
std::string memory_warning(const char* path, const memory_backing& backing, target_kind kind);

// Why the target is no longer what start-up measured, one line: its size
// changed, or a file that had no holes (`watch_holes`) has one now
// (`first_hole_now`, the offset of the first; -1 when unknown). Empty when
// neither.
std::string target_change_message(const char* path, int64_t start_size_bytes,
                                  int64_t size_now_bytes, bool watch_holes, int64_t first_hole_now);

// Opens and sizes config.filename into config.fd and config.file_size, arms
// the start barrier and creates config.nr_threads thrashers, each with a slot
// of its own, emptied, and returns the slots. Any failure ends the process
// with its report and status 1.
thrasher_slot* start_run();
