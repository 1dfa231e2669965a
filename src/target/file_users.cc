/*
 * Builds the text a write run gives when a file target backs a disk or is locked, and finds a
 * flock() holder in Linux's /proc/locks text. The refusal, the warning and the fill advice each
 * rank their inputs in their own order. flock_holder reads each line on its own, so a line it
 * cannot parse is passed over without ending the scan.
 */
#include "target/file_users.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "common/shell_word.h"

std::string backs_held_device_text(std::string_view file, const backed_device& device) {
  return std::string(file) + " backs " + device.device + ", which is held by " + device.holder;
}

std::string locked_file_text(std::string_view file, const file_lock& lock) {
  return std::string(file) + " is locked by " +
         (lock.pid > 0 ? "process " + std::to_string(lock.pid)
                       : std::string("a process that the system does not name"));
}

std::string file_in_use_text(std::string_view file, const std::vector<backed_device>& devices,
                             const file_lock& lock) {
  for (const backed_device& device : devices) {
    // Only a held device refuses; an idle one is passed over, so a lock after it still counts.
    if (!device.holder.empty()) return backs_held_device_text(file, device);
  }
  return lock.locked ? locked_file_text(file, lock) : "";
}

std::string unjudged_devices_warning(std::string_view file,
                                     const std::vector<unjudged_device>& devices) {
  std::string named;
  for (const unjudged_device& device : devices) {
    // Entries not in use are dropped, and the comma goes only between named ones, as in
    // "/dev/loop4: Permission denied, /dev/loop5: ...".
    if (device.in_use) named += (named.empty() ? "" : ", ") + device.device + ": " + device.reason;
  }
  if (named.empty()) return "";
  return "warning: cannot tell whether " + shell_word(std::string(file).c_str()) +
         " backs a disk in use (" + named +
         "); if it does, this run overwrites what is on that disk\n";
}

std::string reason_not_to_fill(const std::vector<backed_device>& devices,
                               const std::vector<unjudged_device>& unjudged,
                               const file_lock& lock) {
  // Unlike file_in_use_text, any backed device wins here, held or not, ahead of the lock; the
  // first unjudged device is named whether in use or not.
  if (!devices.empty()) {
    return "it backs " + devices[0].device + ": writing it whole would destroy what is on " +
           devices[0].device;
  }
  if (lock.locked) {
    return std::string("it is locked by ") +
           (lock.pid > 0 ? "process " + std::to_string(lock.pid) : "another process") +
           ": writing it whole would destroy what that process keeps in it";
  }
  if (!unjudged.empty()) {
    return "it may back " + unjudged[0].device + ": writing it whole would destroy what is on it";
  }
  return "";
}

std::optional<long> flock_holder(std::string_view proc_locks, unsigned major, unsigned minor,
                                 uint64_t inode) {
  size_t at = 0;
  while (at < proc_locks.size()) {
    // A last line without a newline ends at the text's end; at then passes the size and the loop
    // stops.
    const size_t end = std::min(proc_locks.find('\n', at), proc_locks.size());
    const std::string line(proc_locks.substr(at, end - at));
    at = end + 1;
    // "N: FLOCK ADVISORY WRITE pid maj:min:inode start end"
    char kind[16], mode[16], access[16];
    long pid = 0;
    unsigned line_major = 0, line_minor = 0;
    unsigned long long line_inode = 0;
    // The device fields are read as hex, so "fe:00" gives 254:0.
    if (sscanf(line.c_str(), "%*d: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &pid,
               &line_major, &line_minor, &line_inode) != 7) {
      continue;  // a blocked request ("->"), or no lock line
    }
    // POSIX and OFDLCK lines parse too, so the kind is checked.
    if (std::string_view(kind) == "FLOCK" && line_major == major && line_minor == minor &&
        line_inode == inode) {
      return pid;
    }
  }
  return std::nullopt;
}
