// Storage that gives memory's figures, said before the run starts; and a
// target that changes under the run, which ends it.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __FreeBSD__
#include <sys/syscall.h>
#endif
#ifdef __linux__
#include <linux/magic.h>
#include <stdio.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#endif

#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/now_seconds.h"
#include "e2e_support.h"

namespace {

bool is_on_tmpfs(const std::string& folder) {
  struct statfs file_system;
  if (statfs(folder.c_str(), &file_system) != 0) return false;
#ifdef __linux__
  return file_system.f_type == TMPFS_MAGIC;
#else
  return strcmp(file_system.f_fstypename, "tmpfs") == 0;
#endif
}

// Where this system keeps a tmpfs for everyone: Linux's /dev/shm, FreeBSD's
// /tmp on the project's test machine.
const char* tmpfs_folder() {
  for (const char* folder : {"/dev/shm", "/tmp"}) {
    if (is_on_tmpfs(folder)) return folder;
  }
  return nullptr;
}

// The file the watch tests change: big enough that slowed writes cannot
// fill half of it again within an interval.
constexpr long long kChangedFileBytes = 16 << 20;

const char kUseADiskOrAFile[] = "use a disk, or a file on a file system that honours direct I/O\n";

TEST(MemoryStorage, FileOnTmpfsIsWarnedOfAndRunAnyway) {
  const char* const folder = tmpfs_folder();
  if (folder == nullptr) GTEST_SKIP() << "no tmpfs in /dev/shm or /tmp";
  scratch_dir scratch(folder);
  const std::string target = scratch.make_file("target", 1 << 20);
  for (const char* write_fraction : {"0", "0.5"}) {
    const run_result result = run_iothrash({target, "2", write_fraction, "0", "4096", "1", "1"});
    EXPECT_EQ(result.err, "warning: " + target +
                              " is on tmpfs, which keeps its files in memory: the figures are "
                              "memory's, not a disk's; " +
                              kUseADiskOrAFile);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(lines_of(result.out).size(), kNrHeaderLines + 1) << result.out;
  }
}

// A file on ext4, and a disk: nothing to say. (On FreeBSD, a file on UFS and
// a raw disk are run among FreeBsdDisks.)
TEST(MemoryStorage, FileOnExt4AndADiskAreNotWarnedOf) {
  SKIP_UNLESS_ROOT();
  SKIP_UNLESS_PROGRAM("losetup");
  SKIP_UNLESS_PROGRAM("mkfs.ext4");
  scratch_dir scratch(disk_scratch_parent());
  mounted_ext4 file_system(scratch, 64 << 20);
  if (file_system.mount_point.empty()) GTEST_SKIP() << "cannot mount ext4: " << file_system.error;
  const std::string file = file_system.mount_point + "/target";
  ASSERT_TRUE(make_written_file(file, 4 << 20));
  loop_device disk(scratch.make_file("disk", 4 << 20));
  if (disk.path.empty()) GTEST_SKIP() << "cannot attach a loop device";
  for (const std::string& target : {file, disk.path}) {
    const run_result result = run_iothrash({target, "1", "0.3", "0", "4096", "1", "1"});
    EXPECT_EQ(result.err, "") << target;
    EXPECT_EQ(result.exit_status, 0) << target;
  }
}

#ifdef __linux__
// A node in `folder` for the block device of /sys/block/`name`, made from the
// numbers the kernel gives it (no udev needed); empty when it has none.
std::string block_node(const std::string& name, const std::string& folder) {
  unsigned major_number = 0, minor_number = 0;
  if (sscanf(read_file("/sys/block/" + name + "/dev").c_str(), "%u:%u", &major_number,
             &minor_number) != 2) {
    return "";
  }
  const std::string node = folder + "/" + name;
  if (mknod(node.c_str(), S_IFBLK | 0600, makedev(major_number, minor_number)) != 0) return "";
  return node;
}

// Linux's memory disks, when this kernel has them: brd's /dev/ramN and
// zram's /dev/zramN.
TEST(MemoryStorage, LinuxMemoryDiskIsWarnedOf) {
  SKIP_UNLESS_ROOT();
  struct memory_driver {
    const char* name;
    const char* node;
  };
  std::vector<std::string> why_not;
  for (const memory_driver driver : {memory_driver{"brd", "ram0"}, {"zram", "zram0"}}) {
    SCOPED_TRACE(driver.name);
    const std::string sys_block = std::string("/sys/block/") + driver.node;
    bool loaded_here = false;
    if (access(sys_block.c_str(), F_OK) != 0) {
      if (!have_program("modprobe")) {
        why_not.push_back(std::string(driver.name) + ": not loaded, and no modprobe");
        continue;
      }
      const run_result loaded = strcmp(driver.name, "brd") == 0
                                    ? run_command({"modprobe", "brd", "rd_nr=1", "rd_size=8192"})
                                    : run_command({"modprobe", "zram", "num_devices=1"});
      if (loaded.exit_status != 0 || access(sys_block.c_str(), F_OK) != 0) {
        why_not.push_back(std::string(driver.name) + ": " + trimmed(loaded.err));
        continue;
      }
      loaded_here = true;
    }
    if (strcmp(driver.name, "zram") == 0 && trimmed(read_file(sys_block + "/disksize")) == "0") {
      write_file(sys_block + "/disksize", "8M");
    }
    scratch_dir scratch;
    const std::string node = block_node(driver.node, scratch.path);
    ASSERT_NE(node, "") << "no device numbers in " << sys_block;
    const run_result result = run_iothrash({node, "1", "0", "0", "4096", "1", "1"});
    EXPECT_EQ(result.err, "warning: " + node + " is a memory disk (" + driver.name +
                              "), which keeps its blocks in memory: the figures are memory's, "
                              "not a disk's; use a disk\n");
    EXPECT_EQ(result.exit_status, 0);
    if (loaded_here) run_command({"modprobe", "-r", driver.name});
  }
  if (why_not.size() == 2) GTEST_SKIP() << why_not[0] << "; " << why_not[1];
}
#endif

// Runs iothrash with `arguments` after `target`, with no sample limit, and
// once its first line is out, `change`s the target: only the check can end
// it. With `slow_writes`, under strace, each write made to last 2 ms, so
// that a write run cannot fill the target again before the check comes
// round.
run_result run_and_change_the_target(const std::string& target,
                                     const std::vector<std::string>& arguments, bool slow_writes,
                                     const std::function<void()>& change) {
  run_options options;
  options.stdout_path = target + ".report";
  options.timeout_seconds = 30;
  std::thread changer([&options, &change] {
    wait_for_the_first_line(options.stdout_path);
    change();
  });
  std::vector<std::string> all_arguments = {target};
  all_arguments.insert(all_arguments.end(), arguments.begin(), arguments.end());
  const run_result result =
      slow_writes
          ? run_iothrash_under_strace({"-f", "--seccomp-bpf", "-o", "/dev/null", "-e",
                                       "trace=pwrite64", "-e", "inject=pwrite64:delay_exit=2000"},
                                      all_arguments, options)
                .result
          : run_iothrash(all_arguments, options);
  changer.join();
  return result;
}

bool punch_hole(const std::string& path, off_t offset, off_t length) {
  const int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
#ifdef __linux__
  const bool punched =
      fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length) == 0;
#else
  // Through syscall(): a FreeBSD 14 kernel has fspacectl, a libc built for
  // 13 (as on the project's test machine) has no wrapper for it.
  spacectl_range range = {offset, length};
  const bool punched = syscall(SYS_fspacectl, fd, SPACECTL_DEALLOC, &range, 0, &range) == 0;
#endif
  close(fd);
  return punched;
}

struct change_case {
  const char* name;
  const char* write_fraction;
  std::function<void(const std::string&)> change;
  std::string expected_err;  // a regular expression, after any warning about the storage
};

void expect_the_change_ends_the_run(const scratch_dir& scratch, const change_case& c,
                                    bool slow_writes) {
  SCOPED_TRACE(c.name);
  // A file of its own, and a report of its own that the change waits for.
  static int nr_targets = 0;
  const std::string target =
      scratch.make_file("target-" + std::to_string(++nr_targets), kChangedFileBytes);
  const run_result result = run_and_change_the_target(
      target, {"1", c.write_fraction, "0", "4096", "1"}, slow_writes, [&] { c.change(target); });
  EXPECT_FALSE(result.timed_out) << "the run went on";
  EXPECT_EQ(result.exit_status, 1);
  const size_t report_at = result.err.find("target changed: ");
  ASSERT_NE(report_at, std::string::npos) << result.err;
  EXPECT_TRUE(std::regex_match(result.err.substr(report_at), std::regex(c.expected_err)))
      << result.err;
  // The line of the interval it changed in is never printed: the header
  // and the first line at most, or a second one that ended before it.
  EXPECT_LE(lines_of(read_file(target + ".report")).size(), kNrHeaderLines + 2);
}

const std::string kChanged = "target changed: [^ ]+/target-[0-9]+ ";
const std::string kHoleNow = "had no holes at start and has one now at byte ";

// The file that a run measures must stay what it was: a write run whose
// file is cut short, or given a hole, would go on writing it back as a
// sparse one at half the rate, its reads of the holes never reaching the
// disk. The check ends such a run with status 1 before the interval's line.
TEST(TargetWatch, WriteRunWhoseFileIsCutShortOrGivenAHoleEnds) {
  SKIP_UNLESS_PROGRAM("strace");
  scratch_dir scratch(direct_io_scratch_parent());
  if (!reports_holes(scratch.path)) GTEST_SKIP() << scratch.path << " does not report holes";
  const change_case cases[] = {
      {"cut to half", "1",
       [](const std::string& target) {
         EXPECT_EQ(truncate(target.c_str(), kChangedFileBytes / 2), 0);
       },
       kChanged + "(was " + std::to_string(kChangedFileBytes) +
           " bytes at start and is [0-9]+ now; writes past its new end may have left it sparse|" +
           kHoleNow + "[0-9]+)\n"},
      {"a hole", "1",
       [](const std::string& target) {
         EXPECT_TRUE(punch_hole(target, kChangedFileBytes / 4, kChangedFileBytes / 2));
       },
       kChanged + kHoleNow + "[0-9]+\n"},
  };
  for (const change_case& c : cases) expect_the_change_ends_the_run(scratch, c, true);
}

// A read run never fills a hole: the check alone sees it.
TEST(TargetWatch, ReadRunWhoseFileIsGivenAHoleEnds) {
  scratch_dir scratch(direct_io_scratch_parent());
  if (!reports_holes(scratch.path)) GTEST_SKIP() << scratch.path << " does not report holes";
  expect_the_change_ends_the_run(
      scratch,
      {"a hole at the start", "0",
       [](const std::string& target) { EXPECT_TRUE(punch_hole(target, 0, kChangedFileBytes / 2)); },
       kChanged + kHoleNow + "0\n"},
      false);
}

// An unchanged file costs each line one fstat: the search for a hole, which
// on tmpfs walks the whole file under its lock and on OpenZFS may wait for
// the pool to sync, is start-up's alone. (Its finding a hole once the blocks
// fall is the tests above.)
TEST(TargetWatch, UnchangedFileIsSearchedForHolesOnlyAtStartUp) {
  SKIP_UNLESS_PROGRAM("strace");
  scratch_dir scratch(direct_io_scratch_parent());
  if (!reports_holes(scratch.path)) GTEST_SKIP() << scratch.path << " does not report holes";
  const std::string target = scratch.make_file("target", 16 << 20);
  const std::string trace = scratch.path + "/trace";
  const strace_run run = run_iothrash_under_strace({"-f", "-o", trace, "-e", "trace=lseek"},
                                                   {target, "2", "0.3", "0", "4096", "1", "3"});
  EXPECT_EQ(run.result.exit_status, 0) << run.result.err;
  EXPECT_EQ(lines_of(run.result.out).size(), kNrHeaderLines + 3) << run.result.out;
  int nr_hole_searches = 0;
  for (const std::string& line : lines_of(read_file(trace))) {
    if (line.find("SEEK_HOLE") != std::string::npos) nr_hole_searches += 1;
  }
  EXPECT_EQ(nr_hole_searches, 1) << read_file(trace);
}

// Nothing touches the file: the check never ends the run, over many lines.
TEST(TargetWatch, FileNobodyTouchesRunsToTheEnd) {
  scratch_dir scratch(direct_io_scratch_parent());
  const std::string target = scratch.make_file("target", 1 << 20);
  const run_result result = run_iothrash({target, "2", "0.5", "0.1", "4096", "1", "4"});
  EXPECT_EQ(result.err.find("target changed"), std::string::npos) << result.err;
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(lines_of(result.out).size(), kNrHeaderLines + 4) << result.out;
}

}  // namespace
