// What holds a disk that a write run was refused, in the words the refusal
// adds after "open: <reason>: ", so that a refused user knows what to
// unmount. FreeBSD names GEOM's holder; Linux names a mount found in
// /proc/self/mountinfo.
//
// Compiled and unit-tested on every system: text in, text out.
//
// Thread safety: pure functions over caller-owned values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "target/geom_tree.h"

// "/dev/vtbd3 is held by VFS ffs.vtbd3p1 (r1w0e0)": `target_path` as the
// user gave it, the holding geom's class and name and the access its consumer
// holds, as GEOM writes them. A holder that a broken tree leaves nameless is
// said to be so.
std::string geom_holder_text(std::string_view target_path, const geom_holder& holder);
// The same after "is held by ": "VFS ffs.vtbd3p1 (r1w0e0)".
std::string geom_holder_words(const geom_holder& holder);

// A device's numbers as the kernel writes them ("major:minor", both
// decimal, nothing else): mountinfo's third field, a sysfs "dev" file.
bool parse_device_numbers(std::string_view text, unsigned* major, unsigned* minor);

// One line of /proc/self/mountinfo, the fields that name a mount.
struct mount_entry {
  unsigned major = 0;  // field 3, "major:minor" of the mounted device
  unsigned minor = 0;
  std::string root;         // field 4: "/" unless a bind mount of a folder in it
  std::string mount_point;  // field 5, unescaped
  std::string fs_type;      // the first field after " - "
  std::string source;       // the next one, unescaped: "/dev/sda1", "tmpfs", ...
};

// The mounts of mountinfo `text`, in its order; a line that is not one (too
// few fields, no " - ", numbers that are not "major:minor") is left out.
// The kernel writes a space, tab, newline and backslash in a path as \040,
// \011, \012 and \134; they are given back as they are.
std::vector<mount_entry> parse_mountinfo(std::string_view text);

// A block device by its numbers and its kernel name ("loop3p1", "sda").
struct block_device {
  unsigned major = 0;
  unsigned minor = 0;
  std::string name;
};

struct found_mount {
  mount_entry mount;
  block_device device;
};

// The first of `devices` that one of `mounts` mounts, and that mount: its
// file system's own mount (root "/") before a bind mount of a folder in it,
// and of several such the first listed. Nothing when none is mounted.
std::optional<found_mount> find_mount(const std::vector<mount_entry>& mounts,
                                      const std::vector<block_device>& devices);

// "/dev/loop3 is held by the ext4 file system mounted at /mnt/x
// (/dev/loop3p1)": `target_path` as the user gave it, then the mount, and
// the mounted device by its kernel name under /dev. A control character in
// the mount point is written as the kernel's octal escape, so that the
// refusal stays one line.
std::string mount_holder_text(std::string_view target_path, const found_mount& found);
// The same after "is held by ": "the ext4 file system mounted at /mnt/x
// (/dev/loop3p1)".
std::string mount_holder_words(const found_mount& found);

// What a Linux block device's holders/ folder names, after "is held by ":
// device-mapper's by their own name ("device-mapper's vg-scratch
// (/dev/dm-0)", `dm_name` read from its dm/name), the rest by their node
// ("/dev/md127").
std::string sysfs_holder_words(std::string_view holder_name, std::string_view dm_name);
