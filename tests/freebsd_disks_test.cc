// FreeBSD's disks as an administrator meets them: a write run never reaches
// a disk that a mount holds, however it is named, and leaves every byte of
// it as it was; read-only runs share held disks; free disks and files on UFS
// take writes; the report pages by the console's height.
//
// These overwrite whole disks. They run only on disks named for it in
// IOTHRASH_TEST_FREEBSD_DISKS, "RAW,UFS,GPT": a disk of nothing, a disk
// that is one UFS file system, and a GPT disk whose first partition, with
// the label gpt/scratch, is UFS (as the project's FreeBSD test machine has
// them: /dev/vtbd1,/dev/vtbd2,/dev/vtbd3).
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#ifdef __FreeBSD__
#include <sys/ioctl.h>
#include <sys/mdioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#endif

#include <optional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "load/write_data.h"
#include "report/paging.h"

namespace {

#ifdef __FreeBSD__

struct scratch_disks {
  std::string raw;  // nothing on it
  std::string ufs;  // one UFS file system, the whole disk
  std::string gpt;  // partition 1, gpt/scratch, is UFS
};

std::optional<scratch_disks> given_disks() {
  const char* given = getenv("IOTHRASH_TEST_FREEBSD_DISKS");
  if (given == nullptr) return std::nullopt;
  std::vector<std::string> names;
  std::string rest = given;
  for (size_t comma; (comma = rest.find(',')) != std::string::npos; rest.erase(0, comma + 1)) {
    names.push_back(rest.substr(0, comma));
  }
  names.push_back(rest);
  if (names.size() != 3) return std::nullopt;
  return scratch_disks{names[0], names[1], names[2]};
}

#define SKIP_UNLESS_SCRATCH_DISKS(disks)                                                      \
  const std::optional<scratch_disks> disks = given_disks();                                   \
  if (!disks) {                                                                               \
    GTEST_SKIP() << "overwrites disks: name them in IOTHRASH_TEST_FREEBSD_DISKS=RAW,UFS,GPT"; \
  }

// A UFS file system mounted for the test's length.
struct mounted_ufs {
  mounted_ufs(const std::string& device, const std::string& point, bool read_only) {
    struct iovec options[] = {
        {const_cast<char*>("fstype"), 7}, {const_cast<char*>("ufs"), 4},
        {const_cast<char*>("fspath"), 7}, {const_cast<char*>(point.c_str()), point.size() + 1},
        {const_cast<char*>("from"), 5},   {const_cast<char*>(device.c_str()), device.size() + 1},
    };
    if (nmount(options, 6, read_only ? MNT_RDONLY : 0) == 0) {
      mount_point = point;
    } else {
      error = device + " on " + point + ": " + strerror(errno);
    }
  }
  ~mounted_ufs() {
    if (!mount_point.empty() && unmount(mount_point.c_str(), 0) != 0) {
      ADD_FAILURE() << "could not unmount " << mount_point << ": " << strerror(errno);
    }
  }
  mounted_ufs(const mounted_ufs&) = delete;
  mounted_ufs& operator=(const mounted_ufs&) = delete;
  std::string mount_point;  // empty when it could not be mounted
  std::string error;
};

// A digest of every byte of a disk, to tell whether anything wrote it.
std::string digest_of(const std::string& device) {
  const int fd = open(device.c_str(), O_RDONLY);
  if (fd < 0) return std::string("cannot open: ") + strerror(errno);
  std::vector<uint64_t> words(1 << 17);
  uint64_t digest = 0;
  long long total = 0;
  ssize_t got;
  while ((got = read(fd, words.data(), words.size() * sizeof words[0])) > 0) {
    for (size_t i = 0; i < static_cast<size_t>(got) / sizeof words[0]; ++i) {
      digest = mix_bits(digest ^ words[i]);
    }
    total += got;
  }
  close(fd);
  return std::to_string(total) + " bytes, " + std::to_string(digest);
}

// The refusal of a write run on `target`, which GEOM shows held by the VFS
// geom `holder` with `access` ("r1w0e0").
std::string held_by_vfs(const std::string& target, const std::string& holder, const char* access) {
  return "open: Device busy: " + target + " is held by VFS " + holder + " (" + access + ")\n";
}

struct held_case {
  const char* name;
  const char* mounted;               // "ufs": the UFS disk; "partition", "label": the GPT disk's
  bool read_only_mount;              // partition, through /dev/vtbd3p1 or /dev/gpt/scratch
  std::vector<const char*> targets;  // "disk", "partition", "label"
  const char* access;                // what the mount holds, as GEOM writes it
};

TEST(FreeBsdDisks, WriteRunOnAHeldDiskIsRefusedAndReadOnlyRunsShareIt) {
  SKIP_UNLESS_SCRATCH_DISKS(disks);
  scratch_dir scratch;
  const std::string partition = disks->gpt + "p1";
  const std::string label = "/dev/gpt/scratch";
  const held_case cases[] = {
      {"whole disk mounted read-only", "ufs", true, {"disk"}, "r1w0e0"},
      {"whole disk mounted read-write", "ufs", false, {"disk"}, "r1w1e1"},
      {"partition mounted read-only", "partition", true, {"disk", "partition", "label"}, "r1w0e0"},
      {"partition mounted read-only through its label",
       "label",
       true,
       {"disk", "partition", "label"},
       "r1w0e0"},
  };
  for (const held_case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool whole = strcmp(c.mounted, "ufs") == 0;
    const std::string disk = whole ? disks->ufs : disks->gpt;
    const std::string source = whole                             ? disks->ufs
                               : strcmp(c.mounted, "label") == 0 ? label
                                                                 : partition;
    // GEOM names a mount's geom after what was mounted: "ffs.gpt/scratch".
    const std::string holder = "ffs." + source.substr(strlen("/dev/"));
    const mounted_ufs file_system(source, scratch.path, c.read_only_mount);
    ASSERT_NE(file_system.mount_point, "") << file_system.error;
    const std::string before = digest_of(disk);
    for (const char* target_kind : c.targets) {
      const std::string target = strcmp(target_kind, "disk") == 0        ? disk
                                 : strcmp(target_kind, "partition") == 0 ? partition
                                                                         : label;
      SCOPED_TRACE(target);
      const run_result writing = run_iothrash({target, "2", "0.5", "0.1", "4096", "1", "1"});
      EXPECT_EQ(writing.err, held_by_vfs(target, holder, c.access));
      EXPECT_EQ(writing.exit_status, 1);
      EXPECT_EQ(writing.out, "");
      const run_result reading = run_iothrash({target, "2", "0", "0", "4096", "1", "1"});
      EXPECT_EQ(reading.err, "");
      EXPECT_EQ(reading.exit_status, 0);
      EXPECT_EQ(lines_of(reading.out).size(), kNrHeaderLines + 1) << reading.out;
    }
    EXPECT_EQ(digest_of(disk), before) << "the held disk was written";
  }
}

TEST(FreeBsdDisks, WriteRunsOnAFreeDiskAndOnAFileOnUfs) {
  SKIP_UNLESS_SCRATCH_DISKS(disks);
  // Nothing holds it: the run writes, and the disk shows it.
  const std::string before = digest_of(disks->raw);
  const run_result on_disk = run_iothrash({disks->raw, "2", "0.5", "0.1", "4096", "1", "1"});
  EXPECT_EQ(on_disk.err, "");
  EXPECT_EQ(on_disk.exit_status, 0);
  EXPECT_EQ(lines_of(on_disk.out).size(), kNrHeaderLines + 1) << on_disk.out;
  EXPECT_NE(digest_of(disks->raw), before) << "the free disk was never written";

  scratch_dir scratch;
  const mounted_ufs file_system(disks->ufs, scratch.path, false);
  ASSERT_NE(file_system.mount_point, "") << file_system.error;
  const std::string file = file_system.mount_point + "/target";
  ASSERT_TRUE(make_written_file(file, 16 << 20));
  const run_result on_file = run_iothrash({file, "2", "0.5", "0.1", "4096", "1", "1"});
  EXPECT_EQ(on_file.err, "");
  EXPECT_EQ(on_file.exit_status, 0);
  EXPECT_EQ(lines_of(on_file.out).size(), kNrHeaderLines + 1) << on_file.out;
  EXPECT_EQ(unlink(file.c_str()), 0);
}

// The console is a terminal on standard input: the header repeats once per
// its height, as the console reports it.
TEST(FreeBsdDisks, ReportPagesByTheConsolesHeight) {
  SKIP_UNLESS_SCRATCH_DISKS(disks);
  const int console = open("/dev/console", O_RDONLY | O_NOCTTY);
  if (console < 0) GTEST_SKIP() << "no /dev/console: " << strerror(errno);
  winsize size = {};
  const bool height_known = ioctl(console, TIOCGWINSZ, &size) == 0;
  const int lines_per_header = data_lines_per_page(page_rows_for(height_known, size.ws_row));
  run_options options;
  options.stdin_fd = console;
  options.timeout_seconds = 60;
  const int nr_samples = lines_per_header + 1;
  const run_result result =
      run_iothrash({disks->raw, "1", "0", "0", "4096", "1", std::to_string(nr_samples)}, options);
  close(console);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
  // The header, a page of lines, the header again and the last line.
  const std::vector<std::string> lines = lines_of(result.out);
  ASSERT_EQ(lines.size(), 2 * kNrHeaderLines + static_cast<size_t>(nr_samples)) << result.out;
  for (size_t at : {size_t{0}, kNrHeaderLines + static_cast<size_t>(lines_per_header)}) {
    EXPECT_EQ(lines[at], report_sample_lines()[0]) << "line " << at + 1 << " of:\n" << result.out;
  }
}

// A memory disk of `type` (the kernel's malloc memory unless told), over
// `file` for a vnode one, attached through /dev/mdctl (there may be no
// mdconfig) and detached when the test ends.
struct memory_disk {
  memory_disk(off_t size_bytes, unsigned sector_size_bytes, md_types type = MD_MALLOC,
              const std::string& file = "", unsigned options = 0) {
    control = open("/dev/mdctl", O_RDWR);
    if (control < 0) {
      error = std::string("/dev/mdctl: ") + strerror(errno);
      return;
    }
    md_ioctl request = {};
    request.md_version = MDIOVERSION;
    request.md_type = type;
    request.md_options = MD_AUTOUNIT | options;
    request.md_mediasize = size_bytes;
    request.md_sectorsize = sector_size_bytes;
    std::string file_name = file;
    if (!file.empty()) request.md_file = file_name.data();
    if (ioctl(control, MDIOCATTACH, &request) != 0) {
      error = std::string("MDIOCATTACH: ") + strerror(errno);
      return;
    }
    unit = request.md_unit;
    attached = true;
    // GEOM makes the node a moment later.
    const std::string node = "/dev/md" + std::to_string(unit);
    struct stat status;
    for (int i = 0; i < 100 && stat(node.c_str(), &status) != 0; ++i) usleep(10000);
    if (stat(node.c_str(), &status) == 0) {
      path = node;
    } else {
      error = node + " never appeared";
    }
  }
  ~memory_disk() {
    if (attached) {
      md_ioctl request = {};
      request.md_version = MDIOVERSION;
      request.md_unit = unit;
      if (ioctl(control, MDIOCDETACH, &request) != 0) {
        ADD_FAILURE() << "MDIOCDETACH md" << unit << ": " << strerror(errno);
      }
    }
    if (control >= 0) close(control);
  }
  memory_disk(const memory_disk&) = delete;
  memory_disk& operator=(const memory_disk&) = delete;
  int control = -1;
  bool attached = false;
  unsigned unit = 0;
  std::string path;   // empty when it could not be attached
  std::string error;  // why not
};

// A memory disk is warned of as memory's and run anyway; its 4 KiB sectors
// are held to as a disk's.
TEST(FreeBsdMemoryDisk, IsWarnedOfAndItsSectorSizeHeld) {
  SKIP_UNLESS_ROOT();
  const memory_disk disk(8 << 20, 4096);
  ASSERT_NE(disk.path, "") << disk.error;
  const run_result reading = run_iothrash({disk.path, "2", "0", "0", "4096", "1", "1"});
  EXPECT_EQ(reading.err, "warning: " + disk.path +
                             " is a memory disk (md), which keeps its blocks in memory: the "
                             "figures are memory's, not a disk's; use a disk\n");
  EXPECT_EQ(reading.exit_status, 0);
  EXPECT_EQ(lines_of(reading.out).size(), kNrHeaderLines + 1) << reading.out;
  const run_result sectors = run_iothrash({disk.path, "2", "0", "0", "512", "1", "1"});
  EXPECT_EQ(sectors.err,
            "io_size is not a multiple of the device's logical sector size (4096 bytes)\n");
  EXPECT_EQ(sectors.exit_status, 1);
}

// An md is judged by its type: swap is memory as malloc is, null keeps
// nothing, a vnode one is its file's (memory's when the file is on tmpfs).
TEST(FreeBsdMemoryDisk, JudgedByItsType) {
  SKIP_UNLESS_ROOT();
  scratch_dir in_memory("/tmp");  // the test machine's tmpfs
  const std::string file = in_memory.make_file("backing", 8 << 20);
  const memory_disk swap(8 << 20, 512, MD_SWAP);
  const memory_disk null(8 << 20, 512, MD_NULL);
  const memory_disk over_tmpfs(8 << 20, 512, MD_VNODE, file);
  for (const memory_disk* disk : {&swap, &null, &over_tmpfs})
    ASSERT_NE(disk->path, "") << disk->error;
  const struct {
    const memory_disk& disk;
    std::string expected;
  } cases[] = {
      {swap, "warning: " + swap.path +
                 " is a memory disk (md), which keeps its blocks in memory: the figures are "
                 "memory's, not a disk's; use a disk\n"},
      {null, "warning: " + null.path +
                 " is a memory disk (md) of type null, which keeps nothing: reads return zeros, "
                 "and writes are dropped: the figures are no disk's; use a disk\n"},
      {over_tmpfs, "warning: " + over_tmpfs.path + " is a memory disk (md) over " + file +
                       " on tmpfs, which keeps its files in memory: the figures are memory's, "
                       "not a disk's; use a disk\n"},
  };
  for (const auto& c : cases) {
    const run_result reading = run_iothrash({c.disk.path, "2", "0", "0", "4096", "1", "1"});
    EXPECT_EQ(reading.err, c.expected);
    EXPECT_EQ(reading.exit_status, 0);
  }
}

// The vnode mds over `image` (a UFS file system), with caching on, and over
// `plain_file`, attached for this check and detached after it.
void check_vnode_memory_disks(const std::string& image, off_t image_bytes,
                              const std::string& plain_file, const scratch_dir& scratch) {
  const memory_disk md(image_bytes, 512, MD_VNODE, image, MD_CACHE);
  ASSERT_NE(md.path, "") << md.error;
  const memory_disk plain(8 << 20, 512, MD_VNODE, plain_file);
  ASSERT_NE(plain.path, "") << plain.error;
  const std::string through_the_cache =
      "a memory disk (md) with caching on, which serves its blocks through the buffer cache of "
      "its file " +
      image +
      ": the figures may be memory's, not a disk's; attach it without caching: mdconfig -o "
      "nocache\n";
  {
    const mounted_ufs on_md(md.path, scratch.path + "/image", true);
    ASSERT_NE(on_md.mount_point, "") << on_md.error;
    const std::string before = digest_of(image);
    const run_result writing = run_iothrash({image, "2", "0.5", "0.1", "4096", "1", "1"});
    EXPECT_EQ(writing.err, "open: Device busy: " + image + " backs " + md.path +
                               ", which is held by VFS ffs." + md.path.substr(strlen("/dev/")) +
                               " (r1w0e0)\n");
    EXPECT_EQ(writing.exit_status, 1);
    EXPECT_EQ(writing.out, "");
    const run_result reading = run_iothrash({image, "2", "0", "0", "4096", "1", "1"});
    EXPECT_EQ(reading.exit_status, 0) << reading.err;
    EXPECT_EQ(digest_of(image), before) << "the mounted image was written";
    // A file of the file system on the md: the md's cache lies under it.
    const std::string file = on_md.mount_point + "/data";
    const run_result on_file = run_iothrash({file, "1", "0", "0", "4096", "1", "1"});
    EXPECT_EQ(on_file.err, "warning: " + file + " is on " + md.path + ", " + through_the_cache);
    EXPECT_EQ(on_file.exit_status, 0);
  }
  const run_result on_md = run_iothrash({md.path, "2", "0", "0", "4096", "1", "1"});
  EXPECT_EQ(on_md.err, "warning: " + md.path + " is " + through_the_cache);
  EXPECT_EQ(on_md.exit_status, 0);
  // Over a file on UFS, without caching: a disk's figures.
  const run_result on_plain = run_iothrash({plain.path, "2", "0", "0", "4096", "1", "1"});
  EXPECT_EQ(on_plain.err, "");
  EXPECT_EQ(on_plain.exit_status, 0);
}

// A file system image on a file, attached as a vnode md and mounted: the
// file is the mounted disk by another name, and a write run on it is
// refused before anything is written. An md over a file on UFS is a disk's
// figures; with caching on, the buffer cache's, and so are those of a file
// on it.
TEST(FreeBsdDisks, FileOfAHeldVnodeMemoryDiskIsRefused) {
  SKIP_UNLESS_SCRATCH_DISKS(disks);
  scratch_dir scratch;
  ASSERT_EQ(mkdir((scratch.path + "/ufs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((scratch.path + "/image").c_str(), 0755), 0);
  const mounted_ufs ufs(disks->ufs, scratch.path + "/ufs", false);
  ASSERT_NE(ufs.mount_point, "") << ufs.error;
  // A UFS image: a copy of the GPT disk's partition, which holds a file.
  const std::string image = ufs.mount_point + "/ufs.img";
  const std::string partition = read_file(disks->gpt + "p1");
  ASSERT_FALSE(partition.empty());
  ASSERT_TRUE(write_file(image, partition));
  const std::string plain_file = ufs.mount_point + "/plain.img";
  ASSERT_TRUE(make_written_file(plain_file, 8 << 20));
  check_vnode_memory_disks(image, static_cast<off_t>(partition.size()), plain_file, scratch);
  // Room again on the UFS disk for the tests after this one.
  EXPECT_EQ(unlink(image.c_str()), 0);
  EXPECT_EQ(unlink(plain_file.c_str()), 0);
}

#else

TEST(FreeBsdDisks, FreeBsdOnly) {
  GTEST_SKIP() << "FreeBSD's disks: run on FreeBSD";
}

#endif

}  // namespace
