// The target on Linux: disks are block devices, claimed with O_EXCL.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>     // BLKROGET, BLKSSZGET
#include <linux/loop.h>   // LOOP_GET_STATUS64
#include <linux/magic.h>  // TMPFS_MAGIC
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "target/block_stack.h"
#include "target/disk_holder.h"
#include "target/file_users.h"
#include "target/memory_backing.h"
#include "target/target_device.h"

namespace {

// OpenZFS's own, which the kernel's headers do not carry.
constexpr long kZfsMagic = 0x2fc12fc1;

std::string first_line_of(const char* path) {
  char line[128] = "";
  FILE* const file = fopen(path, "re");
  if (file == nullptr) return "";
  if (fgets(line, sizeof line, file) == nullptr) line[0] = '\0';
  fclose(file);
  return line;
}

// The whole of a file that the kernel makes as it is read (its size says 0).
std::string whole_file(const char* path) {
  std::string text;
  FILE* const file = fopen(path, "re");
  if (file == nullptr) return "";
  char buffer[8192];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  fclose(file);
  return text;
}

// The block device of the sysfs folder `folder` (its "dev" file holds
// "major:minor"); nothing when it has none.
std::optional<block_device> device_of_folder(const std::string& folder) {
  block_device device;
  std::string numbers = first_line_of((folder + "/dev").c_str());
  if (numbers.ends_with('\n')) numbers.pop_back();
  if (!parse_device_numbers(numbers, &device.major, &device.minor)) return std::nullopt;
  device.name = folder.substr(folder.rfind('/') + 1);
  return device;
}

// The sysfs entry of a block device, a link to its folder.
std::string sysfs_entry_of(dev_t device_number) {
  return "/sys/dev/block/" + std::to_string(major(device_number)) + ":" +
         std::to_string(minor(device_number));
}

bool exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// The sysfs folder of a block device, its links resolved; empty when it has
// none.
std::string sysfs_folder_of(dev_t device_number) {
  char* const resolved = realpath(sysfs_entry_of(device_number).c_str(), nullptr);
  if (resolved == nullptr) return "";
  const std::string folder = resolved;
  free(resolved);
  return folder;
}

std::string name_of_folder(const std::string& folder) {
  return folder.substr(folder.rfind('/') + 1);
}

// The names in a folder, but "." and "..".
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  DIR* const listing = opendir(folder.c_str());
  if (listing == nullptr) return names;
  while (const dirent* const item = readdir(listing)) {
    if (strcmp(item->d_name, ".") != 0 && strcmp(item->d_name, "..") != 0) {
      names.push_back(item->d_name);
    }
  }
  closedir(listing);
  return names;
}

// The disk `device_number` and what shares its blocks with it and can hold
// it: a disk's partitions, or the disk a partition is on. The disk itself
// comes first, so that its own mount is the one named.
std::vector<block_device> disk_and_relatives(dev_t device_number) {
  const std::string folder = sysfs_folder_of(device_number);
  if (folder.empty()) return {};
  std::vector<block_device> devices;
  if (std::optional<block_device> self = device_of_folder(folder)) devices.push_back(*self);
  if (exists(folder + "/partition")) {
    const std::string disk = folder.substr(0, folder.rfind('/'));
    if (std::optional<block_device> whole = device_of_folder(disk)) devices.push_back(*whole);
    return devices;
  }
  for (const std::string& name : names_in(folder)) {
    const std::string child = folder + "/" + name;
    if (!exists(child + "/partition")) continue;
    if (std::optional<block_device> partition = device_of_folder(child)) {
      devices.push_back(*partition);
    }
  }
  return devices;
}

std::string without_newline(std::string line) {
  if (line.ends_with('\n')) line.pop_back();
  return line;
}

// The mounts this process sees, each with its device's numbers. Btrfs shows
// a number of its own (major 0) instead of its disk's; its source names the
// disk. Only /dev paths are looked at, so that no stat can wait on a network
// file system.
std::vector<mount_entry> current_mounts() {
  std::vector<mount_entry> mounts = parse_mountinfo(whole_file("/proc/self/mountinfo"));
  for (mount_entry& mount : mounts) {
    struct stat source;
    if (mount.major != 0 || !mount.source.starts_with("/dev/")) continue;
    if (stat(mount.source.c_str(), &source) != 0 || !S_ISBLK(source.st_mode)) continue;
    mount.major = major(source.st_rdev);
    mount.minor = minor(source.st_rdev);
  }
  return mounts;
}

// What holds the disk `device_number`, in disk_holder.h's words after "is
// held by ": a mount of it or of a partition of it, or of the disk a
// partition is on; else what its or its partitions' holders/ folders name
// (device-mapper, md, LVM). Empty when nothing is seen to hold it.
std::string holder_of_disk(dev_t device_number, const std::vector<mount_entry>& mounts) {
  const std::vector<block_device> devices = disk_and_relatives(device_number);
  if (const std::optional<found_mount> found = find_mount(mounts, devices)) {
    return mount_holder_words(*found);
  }
  for (const block_device& device : devices) {
    const std::string holders = "/sys/class/block/" + device.name + "/holders";
    for (const std::string& holder : names_in(holders)) {
      return sysfs_holder_words(
          holder,
          without_newline(first_line_of(("/sys/class/block/" + holder + "/dm/name").c_str())));
    }
  }
  return "";
}

struct attached_loop {
  std::string name;  // "loop0"
  dev_t device_number;
};

// The loop devices that have a file attached.
std::vector<attached_loop> attached_loops() {
  std::vector<attached_loop> loops;
  for (const std::string& name : names_in("/sys/block")) {
    if (!name.starts_with("loop") || !exists("/sys/block/" + name + "/loop")) continue;
    unsigned major_number = 0, minor_number = 0;
    if (!parse_device_numbers(
            without_newline(first_line_of(("/sys/block/" + name + "/dev").c_str())), &major_number,
            &minor_number)) {
      continue;
    }
    loops.push_back({name, makedev(major_number, minor_number)});
  }
  return loops;
}

// Whether the loop device's file is the one of `status`: asked of the device
// (LOOP_GET_STATUS64, by device and inode), else judged by the file's path
// as the kernel shows it, which follows renames but not other mount
// namespaces. Nothing, with the errno in `why_not`, when neither can tell.
// A loop device that detaches when its last user closes it (autoclear) and
// that nothing holds is not opened: closing it again would detach it.
std::optional<bool> loop_is_backed_by(const attached_loop& loop, bool in_use,
                                      const struct stat& status, int* why_not) {
  const std::string folder = "/sys/block/" + loop.name + "/loop/";
  const bool autoclear = without_newline(first_line_of((folder + "autoclear").c_str())) == "1";
  *why_not = ENOENT;
  if (in_use || !autoclear) {
    const std::string node = "/dev/" + loop.name;
    const int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    *why_not = fd < 0 ? errno : 0;
    if (fd >= 0) {
      struct stat opened;
      loop_info64 info;
      errno = 0;
      const bool asked = fstat(fd, &opened) == 0 && S_ISBLK(opened.st_mode) &&
                         opened.st_rdev == loop.device_number &&
                         ioctl(fd, LOOP_GET_STATUS64, &info) == 0;
      if (!asked) *why_not = errno != 0 ? errno : ENXIO;
      close(fd);
      if (asked) {
        return major(info.lo_device) == major(status.st_dev) &&
               minor(info.lo_device) == minor(status.st_dev) && info.lo_inode == status.st_ino;
      }
    }
  }
  struct stat file;
  const std::string path = without_newline(whole_file((folder + "backing_file").c_str()));
  if (path.ends_with(" (deleted)") || stat(path.c_str(), &file) != 0) return std::nullopt;
  return file.st_dev == status.st_dev && file.st_ino == status.st_ino;
}

// The loop devices whose file is the regular file of `status`, into
// `judgement`, each with what holds it; and those in use that could not be
// looked at.
void judge_loops_of_file(const struct stat& status, target_judgement* judgement) {
  const std::vector<attached_loop> loops = attached_loops();
  if (loops.empty()) return;
  const std::vector<mount_entry> mounts = current_mounts();
  for (const attached_loop& loop : loops) {
    const std::string holder = holder_of_disk(loop.device_number, mounts);
    int why_not = 0;
    const std::optional<bool> backed = loop_is_backed_by(loop, !holder.empty(), status, &why_not);
    if (!backed) {
      judgement->unjudged_devices.push_back(
          {"/dev/" + loop.name, strerror(why_not), !holder.empty()});
    } else if (*backed) {
      judgement->backed_devices.push_back({"/dev/" + loop.name, holder});
    }
  }
}

// The stack of block devices from `device_number` down, as sysfs shows it:
// a partition's disk, device-mapper's and md's slaves, the device of a loop
// device's file. Each device read once.
block_stack read_block_stack(dev_t device_number) {
  block_stack stack;
  std::vector<std::string> folders = {sysfs_folder_of(device_number)};
  for (size_t next = 0; next < folders.size(); ++next) {
    const std::string folder = folders[next];
    if (folder.empty() || stack.contains(name_of_folder(folder))) continue;
    block_node& node = stack[name_of_folder(folder)];
    std::vector<std::string> below_folders;
    if (exists(folder + "/partition")) below_folders.push_back(folder.substr(0, folder.rfind('/')));
    for (const std::string& slave : names_in(folder + "/slaves")) {
      char* const resolved = realpath((folder + "/slaves/" + slave).c_str(), nullptr);
      if (resolved != nullptr) below_folders.push_back(resolved);
      free(resolved);
    }
    if (exists(folder + "/loop")) {
      node.is_loop = true;
      node.loop_direct_io = without_newline(first_line_of((folder + "/loop/dio").c_str())) == "1";
      node.loop_file = without_newline(whole_file((folder + "/loop/backing_file").c_str()));
      struct statfs file_system;
      struct stat file;
      if (statfs(node.loop_file.c_str(), &file_system) == 0 && file_system.f_type == TMPFS_MAGIC) {
        node.loop_file_file_system = "tmpfs";
      }
      if (stat(node.loop_file.c_str(), &file) == 0 && major(file.st_dev) != 0) {
        below_folders.push_back(sysfs_folder_of(file.st_dev));
      }
    }
    for (const std::string& below : below_folders) {
      if (below.empty()) continue;
      node.below.push_back(name_of_folder(below));
      folders.push_back(below);
    }
  }
  return stack;
}

}  // namespace

target_judgement judge_target(const char*, const struct stat& status, bool) {
  // O_EXCL makes the open itself the claim of a disk: nothing is refused
  // here. A file's loop devices are refused by start-up.
  if (S_ISREG(status.st_mode)) {
    target_judgement judgement = {target_kind::regular_file};
    judge_loops_of_file(status, &judgement);
    return judgement;
  }
  // Character devices are refused: a disk's are not for pread (sg, nvme
  // generic), and the rest are terminals, /dev/null and their like.
  if (!S_ISBLK(status.st_mode)) return {target_kind::other};
  return {target_kind::disk_device};
}

std::string busy_disk_holder(const char* path, const struct stat& status) {
  const std::string holder = holder_of_disk(status.st_rdev, current_mounts());
  return holder.empty() ? "" : std::string(path) + " is held by " + holder;
}

file_lock lock_on_file(int fd, const struct stat& status) {
  struct flock probe = {};
  probe.l_type = F_WRLCK;  // conflicts with every lock, a reader's too
  probe.l_whence = SEEK_SET;
  if (fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
    return {true, probe.l_pid > 0 ? static_cast<long>(probe.l_pid) : 0};
  }
  // flock() locks are their own kind on Linux, which F_GETLK does not see.
  const std::optional<long> holder = flock_holder(whole_file("/proc/locks"), major(status.st_dev),
                                                  minor(status.st_dev), status.st_ino);
  if (holder) return {true, *holder > 0 ? *holder : 0};
  return {};
}

int extra_open_flags(bool writes, target_kind kind) {
  return writes && kind == target_kind::disk_device ? O_EXCL : 0;
}

bool disk_is_read_only(int fd) {
  int read_only = 0;
  return ioctl(fd, BLKROGET, &read_only) == 0 && read_only != 0;
}

uint64_t disk_sector_size(int fd) {
  int sector_size = 0;
  return ioctl(fd, BLKSSZGET, &sector_size) == 0 && sector_size > 0
             ? static_cast<uint64_t>(sector_size)
             : 0;
}

uint64_t largest_transfer_bytes(target_kind) {
  // MAX_RW_COUNT: INT_MAX rounded down to a page. A larger request moves
  // that much and returns.
  const uint64_t page_size = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return static_cast<uint64_t>(INT_MAX) & ~(page_size - 1);
}

memory_backing judge_memory_backing(int fd, const target_judgement& judgement) {
  struct stat status;
  if (fstat(fd, &status) != 0) return {};
  if (judgement.kind == target_kind::regular_file) {
    struct statfs file_system;
    if (fstatfs(fd, &file_system) != 0) return {};
    if (file_system.f_type == TMPFS_MAGIC) return {storage_verdict::in_memory, "tmpfs"};
    if (file_system.f_type == kZfsMagic)
      return zfs_backing(first_line_of("/sys/module/zfs/version"));
    // A file system on a disk: the disk and what it is built on.
    if (major(status.st_dev) == 0) return {};
    const block_stack stack = read_block_stack(status.st_dev);
    return judge_block_stack(stack, name_of_folder(sysfs_folder_of(status.st_dev)), false);
  }
  const block_stack stack = read_block_stack(status.st_rdev);
  return judge_block_stack(stack, name_of_folder(sysfs_folder_of(status.st_rdev)), true);
}
