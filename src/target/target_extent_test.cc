#include "target/target_extent.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The dd command of the warning must fill the file exactly (bs x count is
// its size) and survive a shell whatever the file's name.
struct hole_warning_case {
  const char* name;
  const char* path;
  int64_t size_bytes;
  const char* expected_file;    // as the warning writes the path
  const char* expected_blocks;  // the end of the dd command
};

const hole_warning_case kHoleWarningCases[] = {
    {"MiB-sized", "/mnt/scratch/target", 256 << 20, "/mnt/scratch/target", "bs=1048576 count=256"},
    {"64 KiB blocks", "t", 3 << 16, "t", "bs=65536 count=3"},
    {"4 KiB blocks", "t", 5 << 12, "t", "bs=4096 count=5"},
    {"sectors", "t", 6144, "t", "bs=512 count=12"},
    {"odd size", "t", 1000, "t", "bs=1 count=1000"},
    {"a blank in the name", "/mnt/my target", 1 << 20, "'/mnt/my target'", "bs=1048576 count=1"},
    {"a quote in the name", "it's", 512, "'it'\\''s'", "bs=512 count=1"},
    {"a dollar in the name", "$HOME", 512, "'$HOME'", "bs=512 count=1"},
};

TEST(HoleWarning, NamesTheFileAndTheCommandThatFillsItExactly) {
  for (const hole_warning_case& c : kHoleWarningCases) {
    const std::string file = c.expected_file;
    EXPECT_EQ(hole_warning(c.path, c.size_bytes),
              "warning: " + file +
                  " has holes: reads there return zeros without reaching the disk, so the read "
                  "figures are not the disk's; write it whole first: dd if=/dev/urandom of=" +
                  file + " " + c.expected_blocks + "\n")
        << c.name;
  }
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

}  // namespace
