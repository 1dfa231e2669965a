/*
 * Turns what is known of a target's storage into a memory_backing verdict, and that verdict into a
 * one-line warning. zfs_backing reads the release number out of a ZFS module's version text, and
 * memory_disk_backing judges an md from its GEOM configuration. memory_warning builds the text,
 * calling what_the_device_is for the description of a device. The functions keep no state between
 * calls.
 */
#include "target/memory_backing.h"

#include <ctype.h>

#include <string>
#include <string_view>

#include "common/shell_word.h"

namespace {

// The number at the start of `text`, consumed; false when there is none.
bool take_number(std::string_view* text, unsigned* number) {
  size_t length = 0;
  unsigned value = 0;
  // At most six digits are taken, so the value stays below a million and cannot overflow; a longer
  // run leaves digits behind, which the caller's check for a dot then refuses.
  while (length < text->size() && length < 6 &&
         isdigit(static_cast<unsigned char>((*text)[length]))) {
    value = value * 10 + static_cast<unsigned>((*text)[length] - '0');
    ++length;
  }
  if (length == 0) return false;
  text->remove_prefix(length);
  *number = value;
  return true;
}

// Linux's module reports "2.3.0-1", FreeBSD's "2.2.0-FreeBSD_g95785196f";
// some builds put the project's name first.
std::string_view without_project_name(std::string_view version) {
  // "zfs-2.1.5" becomes "2.1.5", so the number starts the text.
  if (version.starts_with("zfs-")) version.remove_prefix(4);
  return version;
}

}  // namespace

memory_backing zfs_backing(std::string_view version) {
  const std::string_view release = without_project_name(version);
  std::string_view rest = release;
  unsigned major = 0, minor = 0;
  // Without a leading number and a dot, as with an empty version, nothing is known beyond its
  // being ZFS.
  if (!take_number(&rest, &major) || !rest.starts_with('.')) {
    return {storage_verdict::maybe_cached, "ZFS"};
  }
  rest.remove_prefix(1);
  // A returned {} is the disk verdict. For "2.2.0-FreeBSD_g95785196f" the major is 2 and the minor
  // is 2, so the verdict is cached, with holder "ZFS 2.2.0": the release cut at its first '-',
  // space or newline.
  if (!take_number(&rest, &minor)) return {storage_verdict::maybe_cached, "ZFS"};
  // 2.3.0 is the first release that takes O_DIRECT past its cache.
  if (major > 2 || (major == 2 && minor >= 3)) return {};
  // The release, without the build's suffix.
  return {storage_verdict::cached,
          "ZFS " + std::string(release.substr(0, release.find_first_of("- \n")))};
}

memory_backing memory_disk_backing(const memory_disk_config& md,
                                   std::string_view file_system_of_file, bool below) {
  const std::string device = "/dev/" + md.provider_name;
  // Any type other than null and vnode is taken to keep its blocks in memory, with the device
  // named as "/dev/md0" for md0.
  if (md.type == "null") return {storage_verdict::reads_zeros, "md", device, below};
  if (md.type != "vnode") return {storage_verdict::in_memory, "md", device, below};
  // For a vnode md over a file on tmpfs, the holder is the file's file system, and file_driver and
  // file are set so the warning names the file.
  if (file_system_of_file == "tmpfs") {
    return {storage_verdict::in_memory, "tmpfs", device, below, "md", md.file};
  }
  if (md.cache) return {storage_verdict::page_cached, "md", device, below, "md", md.file};
  // A vnode md without caching over a file elsewhere is judged a disk.
  return {};
}

namespace {

// The device's own words, after "is " or "is on <device>, ": what it is and
// how it keeps its blocks.
std::string what_the_device_is(const memory_backing& backing) {
  const std::string file = shell_word(backing.file.c_str());
  // `kind` is used only for in_memory backing without a file.
  const std::string kind =
      backing.file_driver == "loop" ? "a loop device" : "a memory disk (" + backing.holder + ")";
  switch (backing.verdict) {
    case storage_verdict::in_memory:
      if (!backing.file.empty()) {
        return (backing.file_driver == "loop" ? "a loop device" : "a memory disk (md)") +
               std::string(" over ") + file + " on " + backing.holder +
               ", which keeps its files in memory";
      }
      return kind + ", which keeps its blocks in memory";
    case storage_verdict::page_cached:
      return backing.file_driver == "loop"
                 ? "a loop device with direct I/O off, which serves its blocks through the page "
                   "cache of its file " +
                       file
                 : "a memory disk (md) with caching on, which serves its blocks through the "
                   "buffer cache of its file " +
                       file;
    case storage_verdict::reads_zeros:
      return "a memory disk (md) of type null, which keeps nothing: reads return zeros";
    // This covers disk, cached and maybe_cached, which memory_warning words itself without this
    // description.
    default:
      return "";
  }
}

}  // namespace

std::string memory_warning(const char* path, const memory_backing& backing, target_kind kind) {
  const std::string word = shell_word(path);
  const std::string advice = kind == target_kind::disk_device
                                 ? "use a disk"
                                 : "use a disk, or a file on a file system that honours direct I/O";
  // The target, and what lies under it when the verdict is another device's.
  const std::string subject =
      "warning: " + word + (backing.below ? " is on " + backing.device + ", " : " is ");
  switch (backing.verdict) {
    case storage_verdict::disk:
      return "";
    case storage_verdict::in_memory:
      // A file on a file system in memory: the file system is what keeps it.
      if (backing.device.empty() && kind != target_kind::disk_device) {
        return "warning: " + word + " is on " + backing.holder +
               ", which keeps its files in memory: the figures are memory's, not a disk's; " +
               advice + "\n";
      }
      return subject + what_the_device_is(backing) + ": the figures are memory's, not a disk's; " +
             advice + "\n";
    case storage_verdict::page_cached:
      return subject + what_the_device_is(backing) +
             ": the figures may be memory's, not a disk's; " +
             (backing.file_driver == "loop"
                  ? "turn its direct I/O on: losetup --direct-io=on " + backing.device
                  : "attach it without caching: mdconfig -o nocache") +
             "\n";
    case storage_verdict::reads_zeros:
      return subject + what_the_device_is(backing) +
             ", and writes are dropped: the figures are no "
             "disk's; " +
             advice + "\n";
    case storage_verdict::cached:
      return "warning: " + word + " is on " + backing.holder +
             ", which ignores O_DIRECT (until OpenZFS 2.3) and serves reads from its cache in "
             "memory: the figures may be memory's, not a disk's; " +
             advice + "\n";
    case storage_verdict::maybe_cached:
      return "warning: " + word +
             " is on ZFS of a version that cannot be read; until OpenZFS 2.3, ZFS ignores "
             "O_DIRECT and serves reads from its cache in memory: the figures may be memory's, "
             "not a disk's; " +
             advice + "\n";
  }
  // Reached only for a verdict value outside the enum's named cases.
  return "";
}
