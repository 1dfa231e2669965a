// The target on Linux: disks are block devices, claimed with O_EXCL.
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>     // BLKROGET, BLKSSZGET
#include <linux/magic.h>  // TMPFS_MAGIC
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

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

// The disk's name in the kernel ("ram0", "zram1", "sda"), a partition's
// disk's included: the folder after the last "/block/" of its sysfs entry.
std::string kernel_disk_name(dev_t device_number) {
  char entry[64];
  snprintf(entry, sizeof entry, "/sys/dev/block/%u:%u", major(device_number), minor(device_number));
  char target[PATH_MAX];
  const ssize_t length = readlink(entry, target, sizeof target - 1);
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

target_judgement judge_target(const struct stat& status, bool) {
  // O_EXCL makes the open itself the claim: nothing is refused here.
  if (S_ISREG(status.st_mode)) return {target_kind::regular_file, 0};
  // Character devices are refused: a disk's are not for pread (sg, nvme
  // generic), and the rest are terminals, /dev/null and their like.
  if (S_ISBLK(status.st_mode)) return {target_kind::disk_device, 0};
  return {target_kind::other, 0};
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

memory_backing judge_memory_backing(int fd, const struct stat& status, target_kind kind) {
  if (kind == target_kind::regular_file) {
    struct statfs file_system;
    if (fstatfs(fd, &file_system) != 0) return {};
    if (file_system.f_type == TMPFS_MAGIC) return {storage_verdict::in_memory, "tmpfs"};
    if (file_system.f_type == kZfsMagic)
      return zfs_backing(first_line_of("/sys/module/zfs/version"));
    return {};
  }
  const std::string disk = kernel_disk_name(status.st_rdev);
  if (is_numbered(disk, "ram")) return {storage_verdict::in_memory, "brd"};
  if (is_numbered(disk, "zram")) return {storage_verdict::in_memory, "zram"};
  return {};
}
