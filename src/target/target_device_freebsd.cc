// The target on FreeBSD: disks are character devices that GEOM provides,
// and whether anything holds one is read from GEOM's tree.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/disk.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/param.h>  // SPECNAMELEN
#include <sys/sysctl.h>

#include <optional>
#include <string>

#include "common/failure.h"
#include "target/disk_holder.h"
#include "target/file_users.h"
#include "target/geom_tree.h"
#include "target/memory_backing.h"
#include "target/target_device.h"

namespace {

// The whole tree as the kernel describes it now; the process ends with a
// report when it cannot be read.
geom_tree read_geom_tree() {
  std::string xml;
  // The tree may grow between asking its size and reading it: ask again.
  for (int attempt = 0; attempt < 10; ++attempt) {
    size_t size = 0;
    if (sysctlbyname("kern.geom.confxml", nullptr, &size, nullptr, 0) != 0) {
      fail_with_error("kern.geom.confxml", errno);
    }
    xml.resize(size + size / 4 + 4096);
    size = xml.size();
    if (sysctlbyname("kern.geom.confxml", xml.data(), &size, nullptr, 0) == 0) {
      xml.resize(size);
      std::optional<geom_tree> tree = parse_geom_xml(xml);
      if (!tree) fail_with_message("kern.geom.confxml: not a GEOM tree\n");
      return *tree;
    }
    if (errno != ENOMEM) fail_with_error("kern.geom.confxml", errno);
  }
  fail_with_error("kern.geom.confxml", ENOMEM);
}

// The provider name of a character device: its name below /dev, whatever
// path or link named it.
std::string device_name(const struct stat& status) {
  char name[SPECNAMELEN + 1];
  const char* found = devname_r(status.st_rdev, S_IFCHR, name, sizeof name);
  return found != nullptr ? found : "";
}

// The file system that `path` is on, by its name ("ufs", "tmpfs"); empty
// when it cannot be told.
std::string file_system_of(const char* path) {
  struct statfs file_system;
  return statfs(path, &file_system) == 0 ? file_system.f_fstypename : "";
}

// Whether the vnode md's file is the one of `status`: by the device and
// inode that md gives it, else by its path.
bool is_file_of(const memory_disk_config& md, const struct stat& status) {
  if (md.file_device && md.file_inode) {
    return *md.file_device == static_cast<uint64_t>(status.st_dev) &&
           *md.file_inode == static_cast<uint64_t>(status.st_ino);
  }
  struct stat file;
  return stat(md.file.c_str(), &file) == 0 && file.st_dev == status.st_dev &&
         file.st_ino == status.st_ino;
}

}  // namespace

target_judgement judge_target(const char* path, const struct stat& status, bool writes) {
  if (S_ISREG(status.st_mode)) {
    // The vnode mds whose file it is, and the md its file system is on,
    // from one reading of the tree.
    target_judgement judgement = {target_kind::regular_file};
    const geom_tree tree = read_geom_tree();
    for (const memory_disk_config& md : memory_disks(tree)) {
      if (md.type != "vnode" || !is_file_of(md, status)) continue;
      const geom_claim claim = find_holder(tree, md.provider_name);
      judgement.backed_devices.push_back(
          {"/dev/" + md.provider_name, claim.holder ? geom_holder_words(*claim.holder) : ""});
    }
    struct statfs file_system;
    if (statfs(path, &file_system) == 0 &&
        strncmp(file_system.f_mntfromname, "/dev/", strlen("/dev/")) == 0) {
      judgement.memory_disk = memory_disk_under(tree, file_system.f_mntfromname + strlen("/dev/"));
    }
    return judgement;
  }
  if (!S_ISCHR(status.st_mode)) return {target_kind::other};
  // One reading of the tree answers all three: only GEOM providers are disks
  // (/dev/null, terminals and the rest are character devices too), whether
  // anything holds this one, and whether it is a memory disk.
  const geom_tree tree = read_geom_tree();
  const std::string name = device_name(status);
  const geom_claim claim = find_holder(tree, name);
  if (!claim.is_provider) return {target_kind::other};
  target_judgement judgement = {target_kind::disk_device};
  judgement.memory_disk = memory_disk_under(tree, name);
  if (writes && claim.holder) {
    judgement.refusal = EBUSY;
    judgement.holder = geom_holder_text(path, *claim.holder);
  }
  return judgement;
}

std::string busy_disk_holder(const char*, const struct stat&) {
  return "";  // GEOM's holders are named by judge_target(), before the open.
}

file_lock lock_on_file(int fd, const struct stat&) {
  // FreeBSD's flock() locks are fcntl()'s too: F_GETLK sees them, with no
  // process (l_pid -1). A lock a remote host holds through NFS (l_sysid)
  // is another host's, not a process's here.
  struct flock probe = {};
  probe.l_type = F_WRLCK;  // conflicts with every lock, a reader's too
  probe.l_whence = SEEK_SET;
  if (fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return {};
  return {true, probe.l_pid > 0 && probe.l_sysid == 0 ? static_cast<long>(probe.l_pid) : 0};
}

int extra_open_flags(bool, target_kind) {
  return 0;  // O_EXCL on a devfs node claims nothing from GEOM.
}

bool disk_is_read_only(int) {
  return false;  // GEOM refuses a write-protected provider at the open.
}

uint64_t disk_sector_size(int fd) {
  u_int sector_size = 0;
  return ioctl(fd, DIOCGSECTORSIZE, &sector_size) == 0 ? sector_size : 0;
}

uint64_t largest_transfer_bytes(target_kind kind) {
  // Beyond INT_MAX a transfer is refused with EINVAL while its clamp is on,
  // as it is by default for disks and not for files.
  const char* const clamp_name =
      kind == target_kind::disk_device ? "debug.devfs_iosize_max_clamp" : "debug.iosize_max_clamp";
  int clamped = 1;
  size_t size = sizeof clamped;
  if (sysctlbyname(clamp_name, &clamped, &size, nullptr, 0) != 0) clamped = 1;
  return static_cast<uint64_t>(clamped != 0 ? INT_MAX : SSIZE_MAX);
}

memory_backing judge_memory_backing(int fd, const target_judgement& judgement) {
  if (judgement.kind == target_kind::regular_file) {
    struct statfs file_system;
    if (fstatfs(fd, &file_system) != 0) return {};
    const std::string name = file_system.f_fstypename;
    // FreeBSD's tmpfs takes O_DIRECT and ignores it.
    if (name == "tmpfs") return {storage_verdict::in_memory, "tmpfs"};
    if (name == "zfs") {
      char version[64] = "";
      size_t size = sizeof version - 1;
      if (sysctlbyname("vfs.zfs.version.module", version, &size, nullptr, 0) != 0) size = 0;
      return zfs_backing(std::string(version, strnlen(version, size)));
    }
  }
  if (!judgement.memory_disk) return {};
  const memory_disk_config& md = *judgement.memory_disk;
  // A disk built on the md, or a file on a file system on it: the md lies
  // under the target.
  struct stat status;
  const bool below = judgement.kind == target_kind::regular_file ||
                     (fstat(fd, &status) == 0 && device_name(status) != md.provider_name);
  return memory_disk_backing(md, md.type == "vnode" ? file_system_of(md.file.c_str()) : "", below);
}
