// The main thread's sampling loop.
//
// Thread safety: runs on the main thread only, after every thrasher exists;
// reads the process-wide `config` and takes each thrasher's records under
// that thrasher's lock.
#pragma once

#include "load/thrasher_slot.h"

// Prints one report line of the config.nr_threads thrashers' `slots` every
// config.nr_seconds_between_samples seconds and ends the process with status
// 0 after config.nr_samples lines (never when that is 0). It ends it with
// status 1 instead when the report cannot be written ("stdout") or, before
// an interval's line, when the target is no longer the size it was or a
// file that had no holes has one ("target changed:").
[[noreturn]] void run_monitor(thrasher_slot* slots);
