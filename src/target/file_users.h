// What stands on a file target: the loop devices (Linux) or vnode memory
// disks (FreeBSD) whose blocks it is, what holds them, and the advisory
// locks other processes hold on it. A write run refuses a file that a disk
// in use stands on, or that is locked: it is a file system's or a virtual
// machine's disk by another name. The text of those refusals and warnings
// is here; what the system says is read by target_device_*.cc and start-up.
//
// Compiled and unit-tested on every system.
//
// Thread safety: pure functions over caller-owned values.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A device whose blocks are the file's.
struct backed_device {
  std::string device;  // "/dev/loop0", "/dev/md1"
  // What holds it, after "is held by " (disk_holder.h's words); empty when
  // nothing does.
  std::string holder = {};
};

// A device that may be the file's, which could not be looked at.
struct unjudged_device {
  std::string device;   // "/dev/loop3"
  std::string reason;   // the system's description of why ("Permission denied")
  bool in_use = false;  // something holds it: a write run might reach a disk in use
};

// An advisory lock that another process holds on the file.
struct file_lock {
  bool locked = false;
  // The holding process; 0 when the system does not name it (an open file
  // description lock; FreeBSD's flock).
  long pid = 0;
};

// "/var/tmp/img backs /dev/loop0, which is held by the ext4 file system
// mounted at /mnt (/dev/loop0)": the reason a write run on the file is
// refused, after "open: <errno's words>: ".
std::string backs_held_device_text(std::string_view file, const backed_device& device);

// Why a write run on `file` is refused, after "open: <errno's words>: ": the
// first of `devices` that something holds, else the lock; empty when
// neither stands in the way.
std::string file_in_use_text(std::string_view file, const std::vector<backed_device>& devices,
                             const file_lock& lock);

// "/var/tmp/vm.img is locked by process 4242", or "... is locked by a process
// that the system does not name".
std::string locked_file_text(std::string_view file, const file_lock& lock);

// The one line said of a write run on `file` when devices in use that it may
// back could not be looked at (those of `devices` in use); the run goes on.
// Empty when none of them is in use.
std::string unjudged_devices_warning(std::string_view file,
                                     const std::vector<unjudged_device>& devices);

// Why writing the file whole would destroy data, for the hole warning in
// place of its advice to do so: "it backs /dev/loop0: writing it whole
// would destroy what is on /dev/loop0". Empty when nothing stands on it.
std::string reason_not_to_fill(const std::vector<backed_device>& devices,
                               const std::vector<unjudged_device>& unjudged, const file_lock& lock);

// The process holding a flock() lock on the file with device `major`:`minor`
// and `inode`, as Linux's /proc/locks lists it ("1: FLOCK  ADVISORY  WRITE
// 4242 08:01:1234 0 EOF", the device in hex); nothing when none does.
// Blocked requests ("1: -> FLOCK ...") hold nothing.
std::optional<long> flock_holder(std::string_view proc_locks, unsigned major, unsigned minor,
                                 uint64_t inode);
