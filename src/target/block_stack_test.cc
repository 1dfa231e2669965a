#include "target/block_stack.h"

#include <gtest/gtest.h>

#include <string>

namespace {

block_node disk(std::vector<std::string> below = {}) {
  block_node node;
  node.below = std::move(below);
  return node;
}

block_node loop(bool direct_io, const char* file, std::vector<std::string> below = {},
                const char* file_system = "") {
  block_node node = disk(std::move(below));
  node.is_loop = true;
  node.loop_direct_io = direct_io;
  node.loop_file = file;
  node.loop_file_file_system = file_system;
  return node;
}

// "VERDICT HOLDER DEVICE below|self FILE", or "disk".
std::string verdict(const memory_backing& backing) {
  const char* const names[] = {"disk",         "in_memory",   "cached",
                               "maybe_cached", "page_cached", "reads_zeros"};
  if (backing.verdict == storage_verdict::disk) return "disk";
  return std::string(names[static_cast<int>(backing.verdict)]) + " " + backing.holder + " " +
         backing.device + (backing.below ? " below " : " self ") + backing.file;
}

// Stacks as sysfs shows them on Linux: what each device is built on, and
// which are loop devices over which files.
TEST(BlockStack, MemoryAnywhereUnderTheTargetIsFound) {
  const block_stack machine = {
      {"vda", disk()},
      {"sda", disk()},
      {"sda1", disk({"sda"})},
      {"ram0", disk()},
      {"ram0p1", disk({"ram0"})},
      {"zram0", disk()},
      {"loop0", loop(true, "/var/tmp/direct", {"vda"})},
      {"loop1", loop(false, "/var/tmp/cached", {"vda"})},
      {"loop2", loop(true, "/dev/shm/img", {}, "tmpfs")},
      {"loop3", loop(false, "/dev/shm/img2", {}, "tmpfs")},
      // A loop device over a file of a file system on a cached loop device.
      {"loop4", loop(true, "/mnt/inner.img", {"loop1"})},
      {"dm-0", disk({"sda1", "loop1"})},
      {"md0", disk({"sda1", "ram0"})},
      // Cached first in the order, memory deeper: memory is named.
      {"dm-1", disk({"loop1", "dm-2"})},
      {"dm-2", disk({"zram0"})},
      // Only a broken tree loops.
      {"dm-3", disk({"dm-4"})},
      {"dm-4", disk({"dm-3"})},
  };
  const struct {
    const char* start;
    bool start_is_target;
    const char* expected;
  } cases[] = {
      {"vda", true, "disk"},
      {"sda1", true, "disk"},
      {"loop0", true, "disk"},
      {"loop1", true, "page_cached loop /dev/loop1 self /var/tmp/cached"},
      {"loop1", false, "page_cached loop /dev/loop1 below /var/tmp/cached"},
      {"loop2", true, "in_memory tmpfs /dev/loop2 self /dev/shm/img"},
      {"loop3", true, "in_memory tmpfs /dev/loop3 self /dev/shm/img2"},
      {"loop4", true, "page_cached loop /dev/loop1 below /var/tmp/cached"},
      {"ram0", true, "in_memory brd /dev/ram0 self "},
      {"ram0p1", true, "in_memory brd /dev/ram0 below "},
      {"ram0", false, "in_memory brd /dev/ram0 below "},
      {"zram0", true, "in_memory zram /dev/zram0 self "},
      {"dm-0", true, "page_cached loop /dev/loop1 below /var/tmp/cached"},
      {"md0", true, "in_memory brd /dev/ram0 below "},
      {"dm-1", true, "in_memory zram /dev/zram0 below "},
      {"dm-3", true, "disk"},
      {"nvme9n1", true, "disk"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdict(judge_block_stack(machine, c.start, c.start_is_target)), c.expected)
        << c.start << (c.start_is_target ? " as the target" : " under a file");
  }
}

}  // namespace
