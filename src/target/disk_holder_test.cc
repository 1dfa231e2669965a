#include "target/disk_holder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(GeomHolderText, NamesTheClassTheGeomAndTheAccess) {
  const struct {
    const char* target;
    geom_holder holder;
    const char* expected;
  } cases[] = {
      {"/dev/vtbd3",
       {"VFS", "ffs.vtbd3p1", "vtbd3p1", 1, 0, 0},
       "/dev/vtbd3 is held by VFS ffs.vtbd3p1 (r1w0e0)"},
      {"/dev/vtbd2",
       {"VFS", "ffs.vtbd2", "vtbd2", 1, 1, 1},
       "/dev/vtbd2 is held by VFS ffs.vtbd2 (r1w1e1)"},
      // The path as given, a label's or a relative one included.
      {"/dev/gpt/scratch",
       {"VFS", "ffs.gpt/scratch", "gpt/scratch", 1, 0, 0},
       "/dev/gpt/scratch is held by VFS ffs.gpt/scratch (r1w0e0)"},
      {"../dev/ada0",
       {"SWAP", "swap", "ada0", 1, 1, 0},
       "../dev/ada0 is held by SWAP swap (r1w1e0)"},
      {"/dev/ada1",
       {"ZFS::VDEV", "zfs::vdev", "ada1", 12, 34, 5},
       "/dev/ada1 is held by ZFS::VDEV zfs::vdev (r12w34e5)"},
      // What a tree that loops leaves: a provider and no name.
      {"/dev/md0",
       {"", "", "loop0", 0, 0, 0},
       "/dev/md0 is held by what GEOM's tree cannot name (it tangles at loop0)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(geom_holder_text(c.target, c.holder), c.expected) << c.target;
  }
}

// A mount as "major:minor root point type source", to compare in one go.
std::string described(const mount_entry& mount) {
  return std::to_string(mount.major) + ":" + std::to_string(mount.minor) + " " + mount.root + " " +
         mount.mount_point + " " + mount.fs_type + " " + mount.source;
}

TEST(Mountinfo, ReadsEachMountAndUnescapesItsPaths) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"the root and a disk's partition",
       "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
       "30 22 7:3 / /mnt/x rw,relatime shared:5 - ext4 /dev/loop3p1 rw\n",
       {"8:2 / / ext4 /dev/sda2", "7:3 / /mnt/x ext4 /dev/loop3p1"}},
      {"no optional fields, several of them, big numbers and no newline at the end",
       "30 22 7:3 / /a rw - xfs /dev/loop3 rw\n"
       "31 22 259:1048575 / /b rw shared:7 master:2 propagate_from:3 unbindable - ext4 "
       "/dev/nvme0n1p1 rw",
       {"7:3 / /a xfs /dev/loop3", "259:1048575 / /b ext4 /dev/nvme0n1p1"}},
      {"a space, a tab, a newline and a backslash in the paths",
       R"(40 22 7:3 /dir\040one /mnt/my\040disk\011x\012y\134z rw - ext4 /dev/odd\040name rw)",
       {"7:3 /dir one /mnt/my disk\tx\ny\\z ext4 /dev/odd name"}},
      {"a backslash that is no escape stays",
       R"(40 22 7:3 / /mnt/a\b\12\0999 rw - ext4 /dev/loop3 rw)",
       {R"(7:3 / /mnt/a\b\12\0999 ext4 /dev/loop3)"}},
      {"a bind mount of a folder, and the same file system mounted twice",
       "30 22 7:3 / /mnt/x rw - ext4 /dev/loop3p1 rw\n"
       "31 22 7:3 /data /srv/data rw - ext4 /dev/loop3p1 rw\n"
       "32 22 7:3 / /mnt/y rw - ext4 /dev/loop3p1 rw\n",
       {"7:3 / /mnt/x ext4 /dev/loop3p1", "7:3 /data /srv/data ext4 /dev/loop3p1",
        "7:3 / /mnt/y ext4 /dev/loop3p1"}},
      {"lines that are no mounts are left out",
       "\n"
       "garbage\n"
       "30 22 7:3 / /mnt/x rw ext4 /dev/loop3 rw\n"     // no " - "
       "30 22 7:3 / /mnt/x rw - ext4\n"                 // no source
       "30 22 7-3 / /mnt/x rw - ext4 /dev/loop3 rw\n"   // no colon
       "30 22 :3 / /mnt/x rw - ext4 /dev/loop3 rw\n"    // no major
       "30 22 7:x / /mnt/x rw - ext4 /dev/loop3 rw\n"   // no number
       "30 22 7:-3 / /mnt/x rw - ext4 /dev/loop3 rw\n"  // a sign
       "30 22 7:3 / - ext4 /dev/loop3 rw\n"             // too few before " - "
       "30 22 7:3 / /mnt/z rw - ext4 /dev/loop3 rw\n",
       {"7:3 / /mnt/z ext4 /dev/loop3"}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const mount_entry& mount : parse_mountinfo(c.text)) got.push_back(described(mount));
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(Mountinfo, FindsTheMountOfTheDiskOrOfAPartition) {
  const std::vector<mount_entry> mounts = parse_mountinfo(
      "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
      "30 22 7:3 /data /srv/data rw - ext4 /dev/loop0p1 rw\n"  // a bind mount first
      "31 22 7:3 / /mnt/x rw - ext4 /dev/loop0p1 rw\n"
      "32 22 7:3 / /mnt/y rw - ext4 /dev/loop0p1 rw\n"
      "33 22 7:5 /data /srv/only-bound rw - ext4 /dev/loop0p3 rw\n"
      "34 22 7:5 /more /srv/bound-again rw - ext4 /dev/loop0p3 rw\n"
      "35 22 0:25 / /tmp rw - tmpfs tmpfs rw\n"
      "36 22 8:16 / /mnt/whole rw - ext4 /dev/sdb rw\n");
  const block_device disk = {7, 0, "loop0"};
  const block_device first = {7, 3, "loop0p1"};
  const block_device second = {7, 4, "loop0p2"};
  const block_device third = {7, 5, "loop0p3"};
  const struct {
    const char* name;
    std::vector<block_device> devices;
    const char* expected;  // "" when nothing is found
  } cases[] = {
      {"a partition: its own mount before the bind mount, the first of two",
       {disk, first},
       "/dev/loop0 is held by the ext4 file system mounted at /mnt/x (/dev/loop0p1)"},
      {"the devices in the order given",
       {disk, third, first},
       "/dev/loop0 is held by the ext4 file system mounted at /srv/only-bound (/dev/loop0p3)"},
      {"a partition that is not mounted passes on",
       {disk, second, first},
       "/dev/loop0 is held by the ext4 file system mounted at /mnt/x (/dev/loop0p1)"},
      {"only bind mounts: the first",
       {third},
       "/dev/loop0 is held by the ext4 file system mounted at /srv/only-bound (/dev/loop0p3)"},
      {"a partition of another major: the root file system",
       {{8, 2, "sda2"}},
       "/dev/loop0 is held by the ext4 file system mounted at / (/dev/sda2)"},
      {"a whole disk, mounted with no partition table",
       {{8, 16, "sdb"}, {8, 17, "sdb1"}},
       "/dev/loop0 is held by the ext4 file system mounted at /mnt/whole (/dev/sdb)"},
      {"a minor that matches with another major does not", {{8, 3, "sda3"}}, ""},
      {"nothing of it mounted", {disk, second}, ""},
      {"no devices", {}, ""},
  };
  for (const auto& c : cases) {
    const std::optional<found_mount> found = find_mount(mounts, c.devices);
    EXPECT_EQ(found ? mount_holder_text("/dev/loop0", *found) : "", c.expected) << c.name;
  }
}

TEST(Mountinfo, HolderTextNamesTheTargetTheFileSystemAndTheDevice) {
  const found_mount spaced = {{7, 3, "/", "/mnt/my disk", "vfat", "/dev/sdb1"}, {7, 3, "sdb1"}};
  EXPECT_EQ(mount_holder_text("disk-link", spaced),
            "disk-link is held by the vfat file system mounted at /mnt/my disk (/dev/sdb1)");
  // The refusal stays one line.
  const found_mount broken = {{7, 3, "/", "/mnt/two\nlines\t", "ext4", "/dev/sdb1"},
                              {7, 3, "sdb1"}};
  EXPECT_EQ(
      mount_holder_text("/dev/sdb", broken),
      "/dev/sdb is held by the ext4 file system mounted at /mnt/two\\012lines\\011 (/dev/sdb1)");
}

}  // namespace
