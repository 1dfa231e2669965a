#include "target/target_extent.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// The warning's dd command, pasted into a shell as the warning gives it,
// fills the file exactly: the same size, no hole left, whatever its name.
struct hole_warning_case {
  const char* name;
  const char* file_name;
  int64_t size_bytes;
  const char* expected_blocks;  // the end of the dd command
};

const hole_warning_case kHoleWarningCases[] = {
    {"MiB blocks", "target", 3 << 20, "bs=1048576 count=3"},
    {"64 KiB blocks", "t", 3 << 16, "bs=65536 count=3"},
    {"4 KiB blocks", "t", 5 << 12, "bs=4096 count=5"},
    {"sectors", "t", 6144, "bs=512 count=12"},
    {"odd size", "t", 1000, "bs=1 count=1000"},
    {"a blank in the name", "my target", 1 << 20, "bs=1048576 count=1"},
    {"a quote in the name", "it's", 512, "bs=512 count=1"},
    {"a dollar in the name", "$HOME", 512, "bs=512 count=1"},
};

TEST(HoleWarning, ItsCommandFillsTheFileExactlyWhateverItsName) {
  EXPECT_EQ(hole_warning("/mnt/scratch/target", 256 << 20),
            "warning: /mnt/scratch/target has holes: reads there return zeros without reaching "
            "the disk, so the read figures are not the disk's; write it whole first: dd "
            "if=/dev/urandom of=/mnt/scratch/target bs=1048576 count=256\n");
  if (access("/bin/sh", X_OK) != 0) GTEST_SKIP() << "needs /bin/sh to run the command";
  const char* const tmpdir = getenv("TMPDIR");
  std::string folder =
      std::string(tmpdir != nullptr && *tmpdir != 0 ? tmpdir : "/tmp") + "/hole-warning-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr) << strerror(errno);
  // Gone with whatever is in it, however the test ends.
  struct folder_remover {
    std::string path;
    ~folder_remover() { std::filesystem::remove_all(path); }
  } remover{folder};
  const std::string command_start = "write it whole first: ";
  for (const hole_warning_case& c : kHoleWarningCases) {
    const std::string path = folder + "/" + c.file_name;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << c.name << ": " << strerror(errno);
    ASSERT_EQ(ftruncate(fd, c.size_bytes), 0) << c.name;
    const std::string warning = hole_warning(path.c_str(), c.size_bytes);
    EXPECT_TRUE(warning.ends_with(std::string(" ") + c.expected_blocks + "\n"))
        << c.name << ": " << warning;
    const size_t command_at = warning.find(command_start);
    ASSERT_NE(command_at, std::string::npos) << warning;
    const std::string command = warning.substr(command_at + command_start.size());
    EXPECT_EQ(system((command.substr(0, command.size() - 1) + " 2>/dev/null").c_str()), 0)
        << c.name << ": " << command;
    struct stat filled;
    ASSERT_EQ(fstat(fd, &filled), 0);
    EXPECT_EQ(filled.st_size, c.size_bytes) << c.name << ": " << command;
    EXPECT_EQ(lseek(fd, 0, SEEK_HOLE), c.size_bytes) << c.name << ": a hole left by " << command;
    close(fd);
    EXPECT_EQ(unlink(path.c_str()), 0) << c.name << ": not at " << path << " after " << command;
  }
}

// Where filling the file would destroy data, the warning says why instead
// of giving the command.
TEST(HoleWarning, GivesTheReasonNotToFillInPlaceOfTheCommand) {
  EXPECT_EQ(hole_warning("/var/tmp/img", 1 << 20,
                         "it backs /dev/loop0: writing it whole would "
                         "destroy what is on /dev/loop0"),
            "warning: /var/tmp/img has holes: reads there return zeros without reaching the disk, "
            "so the read figures are not the disk's; it backs /dev/loop0: writing it whole would "
            "destroy what is on /dev/loop0\n");
}

TEST(TargetChange, SizeFirstThenAHoleInAFileThatHadNone) {
  const struct {
    const char* name;
    int64_t size_now;
    bool watch_holes;
    int64_t first_hole_now;
    std::string expected;
  } cases[] = {
      {"unchanged, no hole", 1 << 20, true, 1 << 20, ""},
      {"unchanged, holes unknown", 1 << 20, true, -1, ""},
      {"holes not watched", 1 << 20, false, 4096, ""},
      {"shrunk", 4096, true, 4096,
       "target changed: /t was 1048576 bytes at start and is 4096 now\n"},
      {"grown", 2 << 20, true, 1 << 20,
       "target changed: /t was 1048576 bytes at start and is 2097152 now\n"},
      {"a hole", 1 << 20, true, 8192,
       "target changed: /t had no holes at start and has one now at byte 8192\n"},
      {"a hole at the start", 1 << 20, true, 0,
       "target changed: /t had no holes at start and has one now at byte 0\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(target_change_message("/t", 1 << 20, c.size_now, c.watch_holes, c.first_hole_now),
              c.expected)
        << c.name;
  }
}

// A write run's writes past the new end of a file that shrank grow it
// again, with holes; a file that grew had none written.
TEST(TargetChange, AWriteRunOnAFileThatShrankMayHaveLeftItSparse) {
  EXPECT_EQ(target_change_message("/t", 1 << 20, 4096, true, -1, true),
            "target changed: /t was 1048576 bytes at start and is 4096 now; writes past its new "
            "end may have left it sparse\n");
  EXPECT_EQ(target_change_message("/t", 1 << 20, 2 << 20, true, -1, true),
            "target changed: /t was 1048576 bytes at start and is 2097152 now\n");
}

#ifdef __linux__
// A scratch file of `size_bytes` in `folder`, written whole; removed when it
// goes.
struct scratch_file {
  scratch_file(const char* folder, off_t size_bytes) {
    path = std::string(folder) + "/iothrash-extent-XXXXXX";
    fd = mkstemp(path.data());
    const std::vector<char> bytes(static_cast<size_t>(size_bytes), '\x5a');
    written = fd >= 0 && write(fd, bytes.data(), bytes.size()) == size_bytes && fsync(fd) == 0;
  }
  ~scratch_file() {
    if (fd >= 0) close(fd);
    unlink(path.c_str());
  }
  scratch_file(const scratch_file&) = delete;
  scratch_file& operator=(const scratch_file&) = delete;
  std::string path;
  int fd = -1;
  bool written = false;
};

// The watch searches for a hole only once the blocks fell, and reports
// only what the search confirms: blocks freed past the end (as XFS trims
// what it allocated ahead) are no hole. On tmpfs, which frees blocks past
// the end when asked (ext4 does not).
TEST(TargetWatch, SearchesForAHoleOnlyWhenTheBlocksFell) {
  if (access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "needs a tmpfs at /dev/shm";
  const off_t size = 1 << 20;
  scratch_file file("/dev/shm", size);
  ASSERT_TRUE(file.written) << file.path;
  target_extent start;
  ASSERT_EQ(measure_target_extent(file.fd, true, &start), 0);
  ASSERT_EQ(start.first_hole, size) << "the file system reports no holes";
  target_watch watch = {true, true, start.blocks_512};
  target_extent now;
  ASSERT_EQ(look_at_target(file.fd, &watch, &now), 0);
  EXPECT_EQ(now.size_bytes, size);
  EXPECT_EQ(now.first_hole, -1) << "searched an unchanged file";

  // Blocks past the end, allocated and freed again: fewer blocks, no hole.
  ASSERT_EQ(fallocate(file.fd, FALLOC_FL_KEEP_SIZE, size, size), 0);
  ASSERT_EQ(look_at_target(file.fd, &watch, &now), 0);
  EXPECT_EQ(now.first_hole, -1) << "more blocks: nothing to search";
  ASSERT_EQ(fallocate(file.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, size, size), 0);
  ASSERT_EQ(look_at_target(file.fd, &watch, &now), 0);
  EXPECT_EQ(now.first_hole, size) << "fewer blocks: searched, and no hole found";
  EXPECT_EQ(target_change_message("/t", size, now.size_bytes, true, now.first_hole), "");

  ASSERT_EQ(fallocate(file.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 8192, 4096), 0);
  ASSERT_EQ(look_at_target(file.fd, &watch, &now), 0);
  EXPECT_EQ(now.first_hole, 8192);
  // Seen: the next look starts from the blocks as they are now.
  ASSERT_EQ(look_at_target(file.fd, &watch, &now), 0);
  EXPECT_EQ(now.first_hole, -1);
}
#endif

}  // namespace
