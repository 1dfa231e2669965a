// What stands on a file target and what lies under a target. A write run
// never reaches a file whose blocks a disk in use is made of, nor one that
// another process holds locked: both are a disk by another name, and the
// refused run leaves every byte of the file as it was. Memory anywhere under
// a target (a loop device serving its blocks from the page cache, one over a
// file in memory, a disk built on a memory disk) is said before the run.
//
// The messages are written out here as a user reads them, not asked of the
// program's own judgement.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

// The start of a refusal of a write run on something in use, as this
// system words EBUSY.
std::string busy() {
  return std::string("open: ") + strerror(EBUSY) + ": ";
}

// A digest of a whole file, to tell whether anything wrote it.
std::string digest_of(const std::string& path) {
  const std::string bytes = read_file(path);
  uint64_t digest = 1469598103934665603ull;
  for (const char c : bytes) digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return std::to_string(bytes.size()) + " bytes, " + std::to_string(digest);
}

struct lock_case {
  const char* name;
  // Takes the lock on the open `fd`; false when it cannot.
  bool (*take)(int fd);
  // How the refusal names the holder: this process, or none.
  bool names_this_process;
};

bool posix_lock(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_SETLK, &lock) == 0;
}

bool shared_flock(int fd) {
  return flock(fd, LOCK_SH | LOCK_NB) == 0;
}

#ifdef __linux__
// As virtual machine monitors lock their disk images: on the open file
// description, which names no process.
bool open_file_description_lock(int fd) {
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}
#endif

// Any advisory lock of another process, a reader's included, refuses a write
// run, named by its process where the system tells it; a read run shares the
// file. The lock is this test's own: the program is another process.
TEST(FileStack, WriteRunOnAFileAnotherProcessHoldsLockedIsRefused) {
  scratch_dir scratch(disk_scratch_parent());
  const std::string target = scratch.make_file("vm.img", 1 << 20);
  const std::vector<lock_case> cases = {
      {"a POSIX write lock", posix_lock, true},
#ifdef __linux__
      // Linux's flock() locks are apart from fcntl()'s: /proc/locks names them.
      {"a shared flock() lock", shared_flock, true},
      {"an open file description lock", open_file_description_lock, false},
#else
      // FreeBSD's are fcntl()'s own, and F_GETLK names no process for them.
      {"a shared flock() lock", shared_flock, false},
#endif
  };
  const std::string before = digest_of(target);
  for (const lock_case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = open(target.c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_TRUE(c.take(fd)) << strerror(errno);
    const run_result writing = run_iothrash({target, "2", "0.5", "0.5", "4096", "1", "1"});
    EXPECT_EQ(writing.err,
              busy() + target + " is locked by " +
                  (c.names_this_process ? "process " + std::to_string(getpid())
                                        : std::string("a process that the system does not name")) +
                  "\n");
    EXPECT_EQ(writing.exit_status, 1);
    EXPECT_EQ(writing.out, "");
    const run_result reading = run_iothrash({target, "2", "0", "0", "4096", "1", "1"});
    EXPECT_EQ(reading.exit_status, 0) << reading.err;
    EXPECT_EQ(reading.err.find("open:"), std::string::npos) << reading.err;
    close(fd);  // lets every lock of it go
    EXPECT_EQ(digest_of(target), before) << "the locked file was written";
  }
  // Unlocked, it takes writes.
  const run_result writing = run_iothrash({target, "2", "0.5", "0", "4096", "1", "1"});
  EXPECT_EQ(writing.exit_status, 0) << writing.err;
  EXPECT_NE(digest_of(target), before);
}

#ifdef __linux__
std::string kernel_name(const std::string& device_path) {
  return device_path.substr(device_path.rfind('/') + 1);
}

// The page cache warning of a loop device with direct I/O off, for `subject`
// (the device itself, or what is on it) and its file.
std::string page_cache_warning(const std::string& subject, const std::string& device,
                               const std::string& file) {
  return "warning: " + subject + (subject == device ? " is " : " is on " + device + ", ") +
         "a loop device with direct I/O off, which serves its blocks through the page cache of "
         "its file " +
         file +
         ": the figures may be memory's, not a disk's; turn its direct I/O on: losetup "
         "--direct-io=on " +
         device + "\n";
}

// As losetup and mount -o loop attach one: direct I/O off. Its file is the
// mounted file system's disk by another name: a write run on the file is
// refused, however the file was renamed since, before anything is written;
// a read run is not, and is told not to fill the file. Unmounted but still
// attached, the file takes writes again.
TEST(FileStack, WriteRunOnTheFileOfAMountedLoopDeviceIsRefused) {
  SKIP_UNLESS_ROOT();
  SKIP_UNLESS_PROGRAM("losetup");
  SKIP_UNLESS_PROGRAM("mkfs.ext4");
  scratch_dir scratch(disk_scratch_parent());  // outlives the mount and the device
  const std::string image = scratch.make_sparse("image", 32 << 20);
  loop_device device(image, false, 0, /*direct_io=*/false);
  if (device.path.empty()) GTEST_SKIP() << "cannot attach a loop device";
  mounted_ext4 file_system(device.path, scratch.path + "/mnt");
  ASSERT_NE(file_system.mount_point, "") << file_system.error;
  ASSERT_TRUE(write_file(file_system.mount_point + "/kept", "a file the run must not destroy"));
  sync();
  const std::string before = digest_of(image);
  const std::string holder = ", which is held by the ext4 file system mounted at " +
                             file_system.mount_point + " (/dev/" + kernel_name(device.path) + ")\n";

  const std::string renamed = scratch.path + "/renamed";
  for (const std::string& name : {image, renamed}) {
    SCOPED_TRACE(name);
    if (name == renamed) {
      ASSERT_EQ(rename(image.c_str(), renamed.c_str()), 0);
    }
    const run_result writing = run_iothrash({name, "2", "0.5", "0.5", "4096", "1", "1"});
    EXPECT_EQ(writing.err, busy() + name + " backs " + device.path + holder);
    EXPECT_EQ(writing.exit_status, 1);
    EXPECT_EQ(writing.out, "");
  }
  // Sparse, and punched further by mkfs's discards.
  const run_result reading = run_iothrash({renamed, "2", "0", "0", "4096", "1", "1"});
  EXPECT_EQ(reading.err,
            "warning: " + renamed +
                " has holes: reads there return zeros without reaching the disk, so the read "
                "figures are not the disk's; it backs " +
                device.path + ": writing it whole would destroy what is on " + device.path + "\n");
  EXPECT_EQ(reading.exit_status, 0);
  sync();
  EXPECT_EQ(digest_of(renamed), before) << "the mounted file system's image changed";
  EXPECT_EQ(read_file(file_system.mount_point + "/kept"), "a file the run must not destroy");

  ASSERT_TRUE(file_system.unmount());
  const run_result writing = run_iothrash({renamed, "2", "0.5", "0", "4096", "1", "1"});
  EXPECT_EQ(writing.exit_status, 0) << writing.err;
  EXPECT_NE(digest_of(renamed), before);
}

// A loop device attached in another mount namespace (a container's, say):
// the file's path that sysfs shows is that namespace's, and names nothing
// here ("/image"). The device's own record of its file, by device and inode,
// still finds it.
TEST(FileStack, FileOfALoopDeviceAttachedInAnotherMountNamespaceIsRefused) {
  SKIP_UNLESS_ROOT();
  SKIP_UNLESS_PROGRAM("losetup");
  SKIP_UNLESS_PROGRAM("mkfs.ext4");
  SKIP_UNLESS_PROGRAM("unshare");
  SKIP_UNLESS_PROGRAM("/bin/sh");
  scratch_dir scratch(disk_scratch_parent());
  ASSERT_EQ(mkdir((scratch.path + "/files").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((scratch.path + "/elsewhere").c_str(), 0755), 0);
  const std::string image = scratch.path + "/files/image";
  ASSERT_TRUE(make_sparse_file(image, 32 << 20));
  const run_result attached = run_command(
      {"unshare", "-m", "/bin/sh", "-c",
       "mount --bind \"$0/files\" \"$0/elsewhere\" && losetup --find --show \"$0/elsewhere/image\"",
       scratch.path});
  if (attached.exit_status != 0) GTEST_SKIP() << "cannot attach one there: " << attached.err;
  struct detached_at_the_end {
    ~detached_at_the_end() { run_command({"losetup", "-d", path}); }
    std::string path;
  } device{trimmed(attached.out)};
  const std::string shown =
      trimmed(read_file("/sys/block/" + kernel_name(device.path) + "/loop/backing_file"));
  ASSERT_NE(shown, image) << "the path sysfs shows is this namespace's after all";
  mounted_ext4 file_system(device.path, scratch.path + "/mnt");
  ASSERT_NE(file_system.mount_point, "") << file_system.error;
  sync();
  const std::string before = digest_of(image);
  const run_result writing = run_iothrash({image, "2", "1", "0", "4096", "1", "1"});
  EXPECT_EQ(writing.err, busy() + image + " backs " + device.path +
                             ", which is held by the ext4 file system mounted at " +
                             file_system.mount_point + " (/dev/" + kernel_name(device.path) +
                             ")\n");
  EXPECT_EQ(writing.exit_status, 1);
  EXPECT_EQ(digest_of(image), before);
}

// A user who may not open the loop devices, whose files lie where that user
// cannot look: whether the target backs the one in use cannot be told, and
// is said on one line; the run goes on.
TEST(FileStack, LoopDeviceInUseThatCannotBeLookedAtIsSaid) {
  SKIP_UNLESS_ROOT();
  SKIP_UNLESS_PROGRAM("losetup");
  SKIP_UNLESS_PROGRAM("mkfs.ext4");
  const std::optional<std::vector<std::string>> as_user = as_ordinary_user();
  if (!as_user) GTEST_SKIP() << "needs setpriv to drop root";
  scratch_dir closed(disk_scratch_parent());  // only root may enter
  loop_device device(closed.make_sparse("image", 32 << 20));
  if (device.path.empty()) GTEST_SKIP() << "cannot attach a loop device";
  mounted_ext4 file_system(device.path, closed.path + "/mnt");
  ASSERT_NE(file_system.mount_point, "") << file_system.error;

  scratch_dir open_to_all(disk_scratch_parent());
  const std::string program = program_for_other_users(open_to_all);
  ASSERT_NE(program, "");
  SKIP_UNLESS_ORDINARY_USER_CAN_ENTER(open_to_all.path);
  const std::string target = open_to_all.make_file("target", 1 << 20);
  ASSERT_EQ(chmod(target.c_str(), 0666), 0);
  std::vector<std::string> argv = *as_user;
  argv.insert(argv.end(), {program, target, "1", "0.5", "0", "4096", "1", "1"});
  const run_result result = run_command(argv);
  // Other loop devices in use on the machine may be named beside it.
  EXPECT_TRUE(std::regex_match(
      result.err,
      std::regex("warning: cannot tell whether " + target + " backs a disk in use \\((.*, )?" +
                 device.path + ": " + strerror(EACCES) +
                 "(, .*)?\\); if it does, this run overwrites what is on that disk\n")))
      << result.err;
  EXPECT_EQ(result.exit_status, 0);
}

// A loop device with direct I/O off answers reads from its file's page
// cache; so does a file system on it. With direct I/O on, it is a disk.
TEST(MemoryUnderTheTarget, LoopDeviceWithDirectIoOffAndTheFileSystemOnIt) {
  SKIP_UNLESS_ROOT();
  SKIP_UNLESS_PROGRAM("losetup");
  SKIP_UNLESS_PROGRAM("mkfs.ext4");
  scratch_dir scratch(disk_scratch_parent());
  const std::string cached_file = scratch.make_file("cached", 32 << 20);
  loop_device cached(cached_file, false, 0, /*direct_io=*/false);
  loop_device direct(scratch.make_file("direct", 4 << 20));
  if (cached.path.empty() || direct.path.empty()) GTEST_SKIP() << "cannot attach loop devices";

  const run_result on_cached = run_iothrash({cached.path, "1", "0", "0", "4096", "1", "1"});
  EXPECT_EQ(on_cached.err, page_cache_warning(cached.path, cached.path, cached_file));
  EXPECT_EQ(on_cached.exit_status, 0);
  const run_result on_direct = run_iothrash({direct.path, "1", "0", "0", "4096", "1", "1"});
  EXPECT_EQ(on_direct.err, "");
  EXPECT_EQ(on_direct.exit_status, 0);

  mounted_ext4 file_system(cached.path, scratch.path + "/mnt");
  ASSERT_NE(file_system.mount_point, "") << file_system.error;
  const std::string file = file_system.mount_point + "/target";
  ASSERT_TRUE(make_written_file(file, 4 << 20));
  const run_result on_file = run_iothrash({file, "1", "0.3", "0", "4096", "1", "1"});
  EXPECT_EQ(on_file.err, page_cache_warning(file, cached.path, cached_file));
  EXPECT_EQ(on_file.exit_status, 0);
}

// A loop device over a file on tmpfs keeps its blocks in memory, whatever
// its direct I/O.
TEST(MemoryUnderTheTarget, LoopDeviceOverAFileInMemory) {
  SKIP_UNLESS_ROOT();
  SKIP_UNLESS_PROGRAM("losetup");
  if (access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "needs a tmpfs at /dev/shm";
  scratch_dir scratch("/dev/shm");
  const std::string file = scratch.make_file("in memory", 4 << 20);
  loop_device device(file);
  if (device.path.empty()) GTEST_SKIP() << "cannot attach a loop device";
  const run_result result = run_iothrash({device.path, "1", "0", "0", "4096", "1", "1"});
  EXPECT_EQ(result.err, "warning: " + device.path + " is a loop device over '" + file +
                            "' on tmpfs, which keeps its files in memory: the figures are "
                            "memory's, not a disk's; use a disk\n");
  EXPECT_EQ(result.exit_status, 0);
}

// A device-mapper device over a loop device with direct I/O off: the walk
// goes down its slaves. Skipped where the kernel has no device-mapper (the
// walk over such trees is a unit test of its own).
TEST(MemoryUnderTheTarget, DeviceMapperOverACachedLoopDevice) {
  SKIP_UNLESS_ROOT();
  SKIP_UNLESS_PROGRAM("losetup");
  SKIP_UNLESS_PROGRAM("dmsetup");
  scratch_dir scratch(disk_scratch_parent());
  const std::string file = scratch.make_file("cached", 8 << 20);
  loop_device cached(file, false, 0, /*direct_io=*/false);
  if (cached.path.empty()) GTEST_SKIP() << "cannot attach a loop device";
  const std::string name = "iothrash-test-" + std::to_string(getpid());
  const run_result made =
      run_command({"dmsetup", "create", name, "--table", "0 16384 linear " + cached.path + " 0"});
  if (made.exit_status != 0) {
    GTEST_SKIP() << "no device-mapper here: " << lines_of(made.err).front();
  }
  const std::string mapped = "/dev/mapper/" + name;
  const run_result result = run_iothrash({mapped, "1", "0", "0", "4096", "1", "1"});
  run_command({"dmsetup", "remove", name});
  EXPECT_EQ(result.err, page_cache_warning(mapped, cached.path, file));
  EXPECT_EQ(result.exit_status, 0);
}
#endif

}  // namespace
