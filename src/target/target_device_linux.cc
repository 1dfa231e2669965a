// The target on Linux: disks are block devices, claimed with O_EXCL.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>     // BLKROGET, BLKSSZGET
#include <linux/magic.h>  // TMPFS_MAGIC
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "target/disk_holder.h"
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

// The disk `device_number` and what shares its blocks with it and can hold
// it: a disk's partitions, or the disk a partition is on. The disk itself
// comes first, so that its own mount is the one named.
std::vector<block_device> disk_and_relatives(dev_t device_number) {
  char* const resolved = realpath(sysfs_entry_of(device_number).c_str(), nullptr);
  if (resolved == nullptr) return {};
  const std::string folder = resolved;
  free(resolved);
  std::vector<block_device> devices;
  if (std::optional<block_device> self = device_of_folder(folder)) devices.push_back(*self);
  if (exists(folder + "/partition")) {
    const std::string disk = folder.substr(0, folder.rfind('/'));
    if (std::optional<block_device> whole = device_of_folder(disk)) devices.push_back(*whole);
    return devices;
  }
  DIR* const listing = opendir(folder.c_str());
  if (listing == nullptr) return devices;
  while (const dirent* const item = readdir(listing)) {
    const std::string child = folder + "/" + item->d_name;
    if (item->d_name[0] == '.' || !exists(child + "/partition")) continue;
    if (std::optional<block_device> partition = device_of_folder(child)) {
      devices.push_back(*partition);
    }
  }
  closedir(listing);
  return devices;
}

// The disk's name in the kernel ("ram0", "zram1", "sda"), a partition's
// disk's included: the folder after the last "/block/" of its sysfs entry.
std::string kernel_disk_name(dev_t device_number) {
  char target[PATH_MAX];
  const ssize_t length = readlink(sysfs_entry_of(device_number).c_str(), target, sizeof target - 1);
  if (length < 0) return "";
  const std::string path(target, static_cast<size_t>(length));
  const size_t block = path.rfind("/block/");
  if (block == std::string::npos) return "";
  const size_t name_at = block + 7;
  return path.substr(name_at, path.find('/', name_at) - name_at);
}

// `name` is `prefix` and a number.
bool is_numbered(const std::string& name, const char* prefix) {
  if (!name.starts_with(prefix)) return false;
  const std::string_view number = std::string_view(name).substr(std::string_view(prefix).size());
  return !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

target_judgement judge_target(const char*, const struct stat& status, bool) {
  // O_EXCL makes the open itself the claim: nothing is refused here.
  if (S_ISREG(status.st_mode)) return {target_kind::regular_file};
  // Character devices are refused: a disk's are not for pread (sg, nvme
  // generic), and the rest are terminals, /dev/null and their like.
  if (!S_ISBLK(status.st_mode)) return {target_kind::other};
  target_judgement judgement = {target_kind::disk_device};
  const std::string disk = kernel_disk_name(status.st_rdev);
  if (is_numbered(disk, "ram")) judgement.memory_disk = "brd";
  if (is_numbered(disk, "zram")) judgement.memory_disk = "zram";
  return judgement;
}

std::string busy_disk_holder(const char* path, const struct stat& status) {
  std::vector<mount_entry> mounts = parse_mountinfo(whole_file("/proc/self/mountinfo"));
  // Btrfs shows a number of its own (major 0) instead of its disk's; its
  // source names the disk. Only /dev paths are looked at, so that no stat
  // can wait on a network file system.
  for (mount_entry& mount : mounts) {
    struct stat source;
    if (mount.major != 0 || !mount.source.starts_with("/dev/")) continue;
    if (stat(mount.source.c_str(), &source) != 0 || !S_ISBLK(source.st_mode)) continue;
    mount.major = major(source.st_rdev);
    mount.minor = minor(source.st_rdev);
  }
  const std::optional<found_mount> found = find_mount(mounts, disk_and_relatives(status.st_rdev));
  return found ? mount_holder_text(path, *found) : "";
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
  if (judgement.kind == target_kind::regular_file) {
    struct statfs file_system;
    if (fstatfs(fd, &file_system) != 0) return {};
    if (file_system.f_type == TMPFS_MAGIC) return {storage_verdict::in_memory, "tmpfs"};
    if (file_system.f_type == kZfsMagic)
      return zfs_backing(first_line_of("/sys/module/zfs/version"));
    return {};
  }
  if (!judgement.memory_disk.empty()) return {storage_verdict::in_memory, judgement.memory_disk};
  return {};
}
