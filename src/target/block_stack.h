// Linux's stack of block devices under a target, as sysfs shows it, and
// whether memory lies anywhere in it: a disk built on brd, zram or a loop
// device over a file in memory, or a loop device whose direct I/O is off.
//
// Compiled and unit-tested on every system: the stack is plain data, read
// from sysfs by target_device_linux.cc.
//
// Thread safety: pure functions over caller-owned values.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "target/memory_backing.h"

struct block_node {
  // What it is built on, by kernel name: a partition's disk, a device-mapper
  // or md device's slaves, the device of the file system a loop device's
  // file is on.
  std::vector<std::string> below;
  bool is_loop = false;  // an attached loop device
  bool loop_direct_io = false;
  std::string loop_file;              // as the kernel shows it
  std::string loop_file_file_system;  // "tmpfs" when memory keeps that file; else empty
};

// Block devices by kernel name ("loop0", "dm-1", "sda1", "ram0").
using block_stack = std::map<std::string, block_node>;

// The verdict on `start` and everything under it, each device looked at
// once: the first that keeps its blocks in memory (brd's ramN, zram's zramN,
// a loop device over a file on tmpfs), else the first loop device with
// direct I/O off, else a disk's. `start_is_target`: `start` is the target
// itself, not the device of a file system that the target is a file on.
memory_backing judge_block_stack(const block_stack& stack, const std::string& start,
                                 bool start_is_target);
