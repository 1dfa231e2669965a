// Opening and sizing the target and starting the thrashers.
//
// Thread safety: main thread only, before any thrasher exists; the message
// builders are pure.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include <string>

#include "load/thrasher_slot.h"
#include "setup/run_config.h"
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

// The reason a write run on a held disk is refused with, after "open: ":
// the system's description of `errnum`, then what holds it when that is
// known ("Device busy: /dev/vtbd3 is held by VFS ffs.vtbd3p1 (r1w0e0)").
std::string held_disk_reason(int errnum, const std::string& holder);

// Makes `parsed` the process-wide `config`, opens and sizes its target into
// config.fd and config.file_size (warning of holes and of memory's figures),
// arms the start barrier, and creates config.nr_threads thrashers, each with
// a slot of its own whose records start empty; returns the slots. Any
// failure ends the process with its report and status 1.
thrasher_slot* start_run(const run_config& parsed);
