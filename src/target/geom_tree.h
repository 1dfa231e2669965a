// FreeBSD's GEOM tree as data, and whether anything but devfs holds a disk.
//
// On FreeBSD a write run must not reach a disk that something else uses. A
// read-write mount makes GEOM itself refuse a second writer, but a read-only
// mount, or a label or partition mounted read-only, leaves the provider open
// to any writer. So before opening a disk for writing, start-up reads the
// tree (sysctl kern.geom.confxml) and refuses a provider that is held.
//
// Compiled and unit-tested on every system: the trees are plain data.
//
// Thread safety: pure functions over caller-owned values.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct geom_tree {
  struct geom {
    std::string class_name;  // "DISK", "PART", "LABEL", "VFS", "DEV", ...
    std::string name;        // "vtbd3", "ffs.vtbd3p1", ...
  };
  // What a geom offers: a /dev name such as "vtbd3p1" or "gpt/scratch".
  struct provider {
    std::string name;
    size_t geom;  // index into geoms: the geom that offers it
    // The provider's own <config>, element by element as its class writes
    // it: an md's "type", "file", "cache" and "ident", a partition's "type".
    std::map<std::string, std::string> config = {};
  };
  // A geom's use of another's provider, with the access it holds.
  struct consumer {
    size_t geom;      // the geom that uses it
    size_t provider;  // index into providers
    int nr_readers;
    int nr_writers;
    int nr_exclusive;
  };
  std::vector<geom> geoms;
  std::vector<provider> providers;
  std::vector<consumer> consumers;
};

// The tree of `xml`, as the kern.geom.confxml sysctl gives it; nothing when
// the text is not such a tree (unbalanced, a reference to an unknown id, an
// access mode that is not "rNwNeN").
std::optional<geom_tree> parse_geom_xml(std::string_view xml);

// What holds a provider: the consumer found and the provider it holds.
struct geom_holder {
  std::string class_name;  // of the holding geom
  std::string geom_name;
  std::string provider_name;
  int nr_readers;
  int nr_writers;
  int nr_exclusive;
};

struct geom_claim {
  bool is_provider = false;           // `provider_name` is in the tree at all
  std::optional<geom_holder> holder;  // the first holder found; none when free
};

// Whether anything but devfs holds `provider_name` (a /dev name without
// "/dev/"), any provider built on it (partitions, labels, ...), or any
// provider it is built on (the disk under a partition). Each provider is
// walked once; one met again on the way it came by is a loop, which only a
// broken tree has, and is taken for held.
geom_claim find_holder(const geom_tree& tree, std::string_view provider_name);

// A memory disk (md) as its provider's <config> describes it.
struct memory_disk_config {
  std::string provider_name = {};  // "md1"
  std::string type = {};           // "malloc", "swap", "preload", "vnode", "null"
  std::string file = {};           // a vnode md's file, as it was given to it
  bool cache = false;              // a vnode md that goes through the buffer cache
  // A vnode md's file by device and inode ("MD-DEV<n>-INO<n>"), when told.
  std::optional<uint64_t> file_device = {};
  std::optional<uint64_t> file_inode = {};
};

// The memory disk that `provider_name` is, or is built on (through a
// partition or a label); nothing when it is built on none.
std::optional<memory_disk_config> memory_disk_under(const geom_tree& tree,
                                                    std::string_view provider_name);

// Every memory disk of the tree, in its order.
std::vector<memory_disk_config> memory_disks(const geom_tree& tree);
