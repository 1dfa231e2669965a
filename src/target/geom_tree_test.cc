#include "target/geom_tree.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "geom_samples.h"

// kGeomSamples: the trees of a FreeBSD 14 test machine (sysctl kern.geom.confxml), built
// in from testdata/geom/*.xml: vtbd0 its root file system, mounted read-only; vtbd1 a raw disk;
// vtbd2 a UFS disk; vtbd3 a GPT disk whose partition vtbd3p1 (label gpt/scratch) is UFS. "free"
// has none of the scratch disks mounted, the others one each, read-only or read-write, and one was
// caught after a write run reached vtbd3 under its mounted partition. "md-vnode-mounted" has vtbd2
// mounted read-write on /mnt and three memory disks: md0 over the file /mnt/ufs.img (a copy of
// vtbd3p1), mounted read-only; md1 over /tmp/vn.img, with caching on; md2 of type null.

namespace {

const char* sample_xml(const char* name) {
  for (size_t i = 0; i < kNrGeomSamples; ++i) {
    if (strcmp(kGeomSamples[i].name, name) == 0) return kGeomSamples[i].xml;
  }
  ADD_FAILURE() << "no sample tree " << name;
  return "";
}

geom_tree sample_tree(const char* name) {
  std::optional<geom_tree> tree = parse_geom_xml(sample_xml(name));
  EXPECT_TRUE(tree.has_value()) << name << " does not parse";
  return tree.value_or(geom_tree{});
}

// "" free, "-" not a provider, else "CLASS geom on provider rNwNeN".
std::string verdict(const geom_tree& tree, const char* provider) {
  const geom_claim claim = find_holder(tree, provider);
  if (!claim.is_provider) return "-";
  if (!claim.holder) return "";
  const geom_holder& holder = *claim.holder;
  return holder.class_name + " " + holder.geom_name + " on " + holder.provider_name + " r" +
         std::to_string(holder.nr_readers) + "w" + std::to_string(holder.nr_writers) + "e" +
         std::to_string(holder.nr_exclusive);
}

const char kGptId[] = "gptid/b02fee29-5b63-4eb0-a6c7-45e4257a7e2e";
const char kVtbd2UfsId[] = "ufsid/6b1e1257147604e9";
const char kVtbd3p1UfsId[] = "ufsid/6b1e125802baac26";

struct holder_case {
  const char* tree;
  const char* provider;
  const char* expected;  // as verdict() gives it
};

const holder_case kHolderCases[] = {
    // Nothing of the scratch disks mounted: every one free, whatever names it.
    {"free", "vtbd1", ""},
    {"free", "vtbd2", ""},
    {"free", kVtbd2UfsId, ""},
    {"free", "vtbd3", ""},
    {"free", "vtbd3p1", ""},
    {"free", "gpt/scratch", ""},
    {"free", kGptId, ""},
    {"free", kVtbd3p1UfsId, ""},
    // The root file system is mounted in every tree: its disk and its label.
    {"free", "vtbd0", "VFS ffs.vtbd0 on vtbd0 r1w0e0"},
    {"free", "ufsid/6b1e1256269c40a0", "VFS ffs.vtbd0 on vtbd0 r1w0e0"},
    // Not providers at all: no such disk, or a /dev path left whole.
    {"free", "vtbd9", "-"},
    {"free", "/dev/vtbd1", "-"},
    {"free", "", "-"},

    // A whole disk mounted read-only: the one case GEOM lets a writer in.
    {"vtbd2-mounted-ro", "vtbd2", "VFS ffs.vtbd2 on vtbd2 r1w0e0"},
    {"vtbd2-mounted-ro", kVtbd2UfsId, "VFS ffs.vtbd2 on vtbd2 r1w0e0"},
    {"vtbd2-mounted-ro", "vtbd1", ""},
    {"vtbd2-mounted-ro", "vtbd3", ""},
    {"vtbd2-mounted-ro", "vtbd3p1", ""},

    // Read-write: GEOM refuses a second writer itself, and the mount's
    // write access withers the disk's label.
    {"vtbd2-mounted-rw", "vtbd2", "VFS ffs.vtbd2 on vtbd2 r1w1e1"},
    {"vtbd2-mounted-rw", kVtbd2UfsId, "-"},
    {"vtbd2-mounted-rw", "vtbd1", ""},
    {"vtbd2-mounted-rw", "vtbd3", ""},

    // A partition mounted read-only holds the disk under it and every label
    // on the partition.
    {"vtbd3p1-mounted-ro", "vtbd3p1", "VFS ffs.vtbd3p1 on vtbd3p1 r1w0e0"},
    {"vtbd3p1-mounted-ro", "vtbd3", "VFS ffs.vtbd3p1 on vtbd3p1 r1w0e0"},
    {"vtbd3p1-mounted-ro", "gpt/scratch", "VFS ffs.vtbd3p1 on vtbd3p1 r1w0e0"},
    {"vtbd3p1-mounted-ro", kGptId, "VFS ffs.vtbd3p1 on vtbd3p1 r1w0e0"},
    {"vtbd3p1-mounted-ro", kVtbd3p1UfsId, "VFS ffs.vtbd3p1 on vtbd3p1 r1w0e0"},
    {"vtbd3p1-mounted-ro", "vtbd1", ""},
    {"vtbd3p1-mounted-ro", "vtbd2", ""},

    // The same partition mounted through its GPT label: found through the
    // label from the partition, the disk and the partition's other labels.
    {"gpt-scratch-mounted-ro", "gpt/scratch", "VFS ffs.gpt/scratch on gpt/scratch r1w0e0"},
    {"gpt-scratch-mounted-ro", "vtbd3p1", "VFS ffs.gpt/scratch on gpt/scratch r1w0e0"},
    {"gpt-scratch-mounted-ro", "vtbd3", "VFS ffs.gpt/scratch on gpt/scratch r1w0e0"},
    {"gpt-scratch-mounted-ro", kGptId, "VFS ffs.gpt/scratch on gpt/scratch r1w0e0"},
    {"gpt-scratch-mounted-ro", "vtbd2", ""},

    // What a write under a read-only mount of vtbd3p1 left: GEOM made the
    // partition anew, and the mount's consumer holds nothing (no provider).
    {"vtbd3-written-under-its-mount", "vtbd3", ""},
    {"vtbd3-written-under-its-mount", "vtbd3p1", ""},
    {"vtbd3-written-under-its-mount", "vtbd0", "VFS ffs.vtbd0 on vtbd0 r1w0e0"},

    // A memory disk over a file: held by its own mount, whatever holds the
    // disk its file is on; the other memory disks free.
    {"md-vnode-mounted", "md0", "VFS ffs.md0 on md0 r1w0e0"},
    {"md-vnode-mounted", "md1", ""},
    {"md-vnode-mounted", "md2", ""},
    {"md-vnode-mounted", "vtbd2", "VFS ffs.vtbd2 on vtbd2 r1w1e1"},
};

TEST(GeomHolder, RealTreesOfATestMachine) {
  for (const holder_case& c : kHolderCases) {
    EXPECT_EQ(verdict(sample_tree(c.tree), c.provider), c.expected)
        << c.provider << " in " << c.tree;
  }
}

// `xml` with the access mode of the consumer that geom `geom_id` has on
// provider `provider_id` set to `mode`: a tree as GEOM would show it in a
// state the test machine was not caught in.
std::string with_consumer_mode(std::string xml, const std::string& geom_id,
                               const std::string& provider_id, const std::string& mode) {
  const size_t geom_at = xml.find("<geom ref=\"" + geom_id + "\"/>");
  const size_t provider_at = xml.find("<provider ref=\"" + provider_id + "\"/>", geom_at);
  const size_t mode_at = xml.find("<mode>", provider_at);
  EXPECT_TRUE(geom_at != std::string::npos && provider_at < xml.find("</consumer>", geom_at))
      << "no consumer of " << geom_id << " on " << provider_id;
  if (mode_at != std::string::npos)
    xml.replace(mode_at + 6, xml.find('<', mode_at + 6) - mode_at - 6, mode);
  return xml;
}

// `xml` with `geoms` added to the class of id `class_id`.
std::string with_geoms(std::string xml, const std::string& class_id, const std::string& geoms) {
  const size_t class_at = xml.find("<class id=\"" + class_id + "\">");
  const size_t end_at = xml.find("</class>", class_at);
  EXPECT_NE(class_at, std::string::npos) << class_id;
  if (end_at != std::string::npos) xml.insert(end_at, geoms);
  return xml;
}

// A consumer element of `geom_id` on `provider_id` with `mode`.
std::string consumer_xml(const std::string& geom_id, const std::string& provider_id,
                         const std::string& mode) {
  return "<consumer id=\"0x1\"><geom ref=\"" + geom_id + "\"/><provider ref=\"" + provider_id +
         "\"/><mode>" + mode + "</mode></consumer>";
}

// Ids in free.xml: the SWAP class; the DEV geom of vtbd3p1 and the PART
// geom of vtbd3; the providers vtbd1, vtbd3 and vtbd3p1.
const char kSwapClass[] = "0xffffffff80a7d968";
const char kVtbd3p1DevGeom[] = "0xfffff80002a8b100";
const char kVtbd3PartGeom[] = "0xfffff800022dfd00";
const char kVtbd1[] = "0xfffff80002463200";
const char kVtbd3[] = "0xfffff800022dfb00";
const char kVtbd3p1[] = "0xfffff80002a8ce00";

std::string geom_of_class(const std::string& class_id, const std::string& name,
                          const std::string& provider_id, const std::string& mode) {
  return "<geom id=\"0x2\"><class ref=\"" + class_id + "\"/><name>" + name + "</name>" +
         consumer_xml("0x2", provider_id, mode) + "</geom>";
}

TEST(GeomHolder, ReadersThroughDevfsShareAndOtherClassesHold) {
  // A program reading /dev/vtbd3p1: its DEV consumer, and the PART geom
  // passing the access on to vtbd3.
  const std::string dev_reads_vtbd3p1 = with_consumer_mode(
      with_consumer_mode(sample_xml("free"), kVtbd3p1DevGeom, kVtbd3p1, "r1w0e0"), kVtbd3PartGeom,
      kVtbd3, "r1w0e0");
  const std::string swap_on_vtbd3p1 = with_geoms(
      sample_xml("free"), kSwapClass, geom_of_class(kSwapClass, "swap", kVtbd3p1, "r1w1e0"));
  // Any access of a class other than devfs, partitions and labels counts,
  // even read-only.
  const std::string reader_of_vtbd1 = with_geoms(
      sample_xml("free"), kSwapClass, geom_of_class(kSwapClass, "other", kVtbd1, "r1w0e0"));
  // A consumer of such a class that holds no access holds nothing.
  const std::string idle_on_vtbd1 = with_geoms(sample_xml("free"), kSwapClass,
                                               geom_of_class(kSwapClass, "idle", kVtbd1, "r0w0e0"));
  // The disk held under its partition's label: two steps down from it.
  const std::string swap_on_vtbd3 = with_geoms(sample_xml("free"), kSwapClass,
                                               geom_of_class(kSwapClass, "swap", kVtbd3, "r1w1e0"));
  struct {
    const char* name;
    std::string xml;
    const char* provider;
    const char* expected;
  } const cases[] = {
      {"devfs reader of the partition, partition", dev_reads_vtbd3p1, "vtbd3p1", ""},
      {"devfs reader of the partition, disk", dev_reads_vtbd3p1, "vtbd3", ""},
      {"devfs reader of the partition, label", dev_reads_vtbd3p1, "gpt/scratch", ""},
      {"swap on the partition, partition", swap_on_vtbd3p1, "vtbd3p1",
       "SWAP swap on vtbd3p1 r1w1e0"},
      {"swap on the partition, disk", swap_on_vtbd3p1, "vtbd3", "SWAP swap on vtbd3p1 r1w1e0"},
      {"swap on the partition, label", swap_on_vtbd3p1, "gpt/scratch",
       "SWAP swap on vtbd3p1 r1w1e0"},
      {"read-only holder of the raw disk", reader_of_vtbd1, "vtbd1", "SWAP other on vtbd1 r1w0e0"},
      {"read-only holder of another disk", reader_of_vtbd1, "vtbd2", ""},
      {"idle consumer of the raw disk", idle_on_vtbd1, "vtbd1", ""},
      {"swap on the disk, partition", swap_on_vtbd3, "vtbd3p1", "SWAP swap on vtbd3 r1w1e0"},
      {"swap on the disk, partition's label", swap_on_vtbd3, "gpt/scratch",
       "SWAP swap on vtbd3 r1w1e0"},
  };
  for (const auto& c : cases) {
    const std::optional<geom_tree> tree = parse_geom_xml(c.xml);
    ASSERT_TRUE(tree.has_value()) << c.name;
    EXPECT_EQ(verdict(*tree, c.provider), c.expected) << c.name;
  }
}

// Two partitions of one disk: a mount on one leaves the other free to
// write, while the disk under both is held.
TEST(GeomHolder, AnotherPartitionOfTheDiskIsNoHolder) {
  const std::string xml =
      "<mesh>"
      "<class id=\"c1\"><name>DISK</name>"
      "<geom id=\"g1\"><class ref=\"c1\"/><name>ada0</name>"
      "<provider id=\"p1\"><geom ref=\"g1\"/><mode>r1w1e2</mode><name>ada0</name></provider>"
      "</geom></class>"
      "<class id=\"c2\"><name>PART</name>"
      "<geom id=\"g2\"><class ref=\"c2\"/><name>ada0</name>" +
      consumer_xml("g2", "p1", "r1w1e2") +
      "<provider id=\"p2\"><geom ref=\"g2\"/><mode>r1w1e1</mode><name>ada0p1</name></provider>"
      "<provider id=\"p3\"><geom ref=\"g2\"/><mode>r0w0e0</mode><name>ada0p2</name></provider>"
      "</geom></class>"
      "<class id=\"c3\"><name>VFS</name>"
      "<geom id=\"g3\"><class ref=\"c3\"/><name>ffs.ada0p1</name>" +
      consumer_xml("g3", "p2", "r1w1e1") + "</geom></class></mesh>";
  const std::optional<geom_tree> tree = parse_geom_xml(xml);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(verdict(*tree, "ada0p2"), "");
  EXPECT_EQ(verdict(*tree, "ada0p1"), "VFS ffs.ada0p1 on ada0p1 r1w1e1");
  EXPECT_EQ(verdict(*tree, "ada0"), "VFS ffs.ada0p1 on ada0p1 r1w1e1");
}

// A broken tree: two geoms, each on the other's provider, holding nothing.
std::string two_geoms_on_each_other() {
  return "<mesh><class id=\"c1\"><name>MIRROR</name>"
         "<geom id=\"g1\"><class ref=\"c1\"/><name>m1</name>" +
         consumer_xml("g1", "p2", "r0w0e0") +
         "<provider id=\"p1\"><geom ref=\"g1\"/><mode>r0w0e0</mode><name>m1</name></provider>"
         "</geom><geom id=\"g2\"><class ref=\"c1\"/><name>m2</name>" +
         consumer_xml("g2", "p1", "r0w0e0") +
         "<provider id=\"p2\"><geom ref=\"g2\"/><mode>r0w0e0</mode><name>m2</name></provider>"
         "</geom></class></mesh>";
}

// A tree that loops (only a broken one can) ends the search with the
// provider taken for held, not with the stack overflowing: upward through a
// label on its own provider, downward through two geoms, each on the
// other's provider, holding nothing.
TEST(GeomHolder, ATreeThatLoopsIsTakenForHeld) {
  const std::string label_on_itself =
      "<mesh><class id=\"c1\"><name>LABEL</name>"
      "<geom id=\"g1\"><class ref=\"c1\"/><name>loop</name>" +
      consumer_xml("g1", "p1", "r0w0e0") +
      "<provider id=\"p1\"><geom ref=\"g1\"/><mode>r0w0e0</mode><name>loop0</name></provider>"
      "</geom></class></mesh>";
  const std::string two_on_each_other = two_geoms_on_each_other();
  const struct {
    const char* name;
    std::string xml;
    const char* provider;
  } cases[] = {
      {"upward", label_on_itself, "loop0"},
      {"downward", two_on_each_other, "m1"},
  };
  for (const auto& c : cases) {
    const std::optional<geom_tree> tree = parse_geom_xml(c.xml);
    ASSERT_TRUE(tree.has_value()) << c.name;
    const geom_claim claim = find_holder(*tree, c.provider);
    EXPECT_TRUE(claim.is_provider) << c.name;
    ASSERT_TRUE(claim.holder.has_value()) << c.name;
    // Nothing can be said of what holds it: no class, no geom.
    EXPECT_EQ(claim.holder->class_name, "") << c.name;
  }
}

// A memory disk is one whatever is built on it: a partition, a label on the
// partition. The test machine's disks are none, and neither is a tree that
// loops.
TEST(GeomMemoryDisk, AMemoryDiskAndWhatIsBuiltOnIt) {
  const std::string md_with_a_labelled_partition =
      "<mesh>"
      "<class id=\"c1\"><name>MD</name>"
      "<geom id=\"g1\"><class ref=\"c1\"/><name>md0</name>"
      "<provider id=\"p1\"><geom ref=\"g1\"/><mode>r0w0e0</mode><name>md0</name>"
      "<config><type>swap</type></config></provider>"
      "</geom></class>"
      "<class id=\"c2\"><name>PART</name>"
      "<geom id=\"g2\"><class ref=\"c2\"/><name>md0</name>" +
      consumer_xml("g2", "p1", "r0w0e0") +
      "<provider id=\"p2\"><geom ref=\"g2\"/><mode>r0w0e0</mode><name>md0p1</name>"
      "<config><type>freebsd-ufs</type></config></provider>"
      "</geom></class>"
      "<class id=\"c3\"><name>LABEL</name>"
      "<geom id=\"g3\"><class ref=\"c3\"/><name>md0p1</name>" +
      consumer_xml("g3", "p2", "r0w0e0") +
      "<provider id=\"p3\"><geom ref=\"g3\"/><mode>r0w0e0</mode><name>gpt/fast</name></provider>"
      "</geom></class></mesh>";
  const std::optional<geom_tree> md_tree = parse_geom_xml(md_with_a_labelled_partition);
  ASSERT_TRUE(md_tree.has_value());
  const std::optional<geom_tree> loop_tree = parse_geom_xml(two_geoms_on_each_other());
  ASSERT_TRUE(loop_tree.has_value());
  const geom_tree free_tree = sample_tree("free");
  const geom_tree md_sample = sample_tree("md-vnode-mounted");
  const struct {
    const geom_tree& tree;
    const char* provider;
    const char* expected;  // "md TYPE FILE cache DEVICE:INODE", "" for none
  } cases[] = {
      {*md_tree, "md0", "md0 swap  nocache"},
      {*md_tree, "md0p1", "md0 swap  nocache"},
      {*md_tree, "gpt/fast", "md0 swap  nocache"},
      {*md_tree, "md9", ""},
      {free_tree, "vtbd1", ""},
      {free_tree, "vtbd3p1", ""},
      {free_tree, "gpt/scratch", ""},
      {*loop_tree, "m1", ""},
      {md_sample, "md0", "md0 vnode /mnt/ufs.img nocache 37:4"},
      {md_sample, "md1", "md1 vnode /tmp/vn.img cache 18446744071679573761:3"},
      {md_sample, "md2", "md2 null  nocache"},
      {md_sample, "vtbd2", ""},
  };
  for (const auto& c : cases) {
    const std::optional<memory_disk_config> md = memory_disk_under(c.tree, c.provider);
    std::string found;
    if (md) {
      found = md->provider_name + " " + md->type + " " + md->file + " " +
              (md->cache ? "cache" : "nocache");
      if (md->file_device && md->file_inode) {
        found += " " + std::to_string(*md->file_device) + ":" + std::to_string(*md->file_inode);
      }
    }
    EXPECT_EQ(found, c.expected) << c.provider;
  }
  std::string all;
  for (const memory_disk_config& md : memory_disks(md_sample)) all += md.provider_name + " ";
  EXPECT_EQ(all, "md2 md1 md0 ");
}

// A geom with two consumers on its own provider, stacked a hundred deep:
// every way up and down loops, and the ways multiply at each level. Each
// provider is walked once, so the answers come at once: held (the loop),
// and built on no memory disk.
TEST(GeomTangle, ATreeThatLoopsOnEveryLevelIsWalkedOnce) {
  std::string xml = "<mesh><class id=\"c1\"><name>MIRROR</name>";
  for (int level = 0; level < 100; ++level) {
    const std::string geom = "g" + std::to_string(level);
    const std::string provider = "p" + std::to_string(level);
    xml += "<geom id=\"" + geom + "\"><class ref=\"c1\"/><name>m" + std::to_string(level) +
           "</name>" + consumer_xml(geom, provider, "r0w0e0") +
           consumer_xml(geom, provider, "r0w0e0") +
           (level > 0 ? consumer_xml(geom, "p" + std::to_string(level - 1), "r0w0e0") : "") +
           "<provider id=\"" + provider + "\"><geom ref=\"" + geom +
           "\"/><mode>r0w0e0</mode><name>m" + std::to_string(level) + "</name></provider></geom>";
  }
  xml += "</class></mesh>";
  const std::optional<geom_tree> tree = parse_geom_xml(xml);
  ASSERT_TRUE(tree.has_value());
  for (const char* provider : {"m0", "m50", "m99"}) {
    const geom_claim claim = find_holder(*tree, provider);
    ASSERT_TRUE(claim.holder.has_value()) << provider;
    EXPECT_EQ(claim.holder->class_name, "") << provider;
    EXPECT_FALSE(memory_disk_under(*tree, provider).has_value()) << provider;
  }
}

TEST(GeomTree, ReadsNamesAndModesAndRefusesWhatIsNoTree) {
  const std::string disk =
      "<class id=\"c1\"><name>DISK</name>"
      "<geom id=\"g1\"><class ref=\"c1\"/><name>da0</name><config><name>not this</name></config>"
      "<provider id=\"p1\"><geom ref=\"g1\"/><mode>r0w0e0</mode>"
      "<name>diskid/A&amp;B&#x20;C</name><config><file>/a&amp;b</file>"
      "<deeper><file>not this</file></deeper></config></provider></geom></class>";
  const std::string holder_class =
      "<class id=\"c2\"><name>VFS</name><geom id=\"g2\">"
      "<class ref=\"c2\"/><name>ffs.da0</name>";
  const std::optional<geom_tree> tree =
      parse_geom_xml("<?xml version=\"1.0\"?>\n<mesh>" + disk + holder_class +
                     consumer_xml("g2", "p1", "r12w3e45") + "</geom></class></mesh>");
  ASSERT_TRUE(tree.has_value());
  ASSERT_EQ(tree->geoms.size(), 2u);
  EXPECT_EQ(tree->geoms[0].class_name, "DISK");
  EXPECT_EQ(tree->geoms[0].name, "da0");
  ASSERT_EQ(tree->providers.size(), 1u);
  EXPECT_EQ(tree->providers[0].name, "diskid/A&B C");
  EXPECT_EQ(tree->providers[0].config, (std::map<std::string, std::string>{{"file", "/a&b"}}));
  ASSERT_EQ(tree->consumers.size(), 1u);
  EXPECT_EQ(tree->consumers[0].geom, 1u);
  EXPECT_EQ(tree->consumers[0].nr_readers, 12);
  EXPECT_EQ(tree->consumers[0].nr_writers, 3);
  EXPECT_EQ(tree->consumers[0].nr_exclusive, 45);

  struct {
    const char* name;
    std::string xml;
  } const refused[] = {
      {"cut short", "<mesh>" + disk},
      {"closed out of order", "<mesh>" + disk + "</geom></mesh>"},
      {"closed by another name", "<mesh><class id=\"c1\"><name>DISK</mode></class></mesh>"},
      {"a consumer of an unknown provider", "<mesh>" + disk + holder_class +
                                                consumer_xml("g2", "p9", "r1w0e0") +
                                                "</geom></class></mesh>"},
      {"a geom of an unknown class",
       "<mesh><class id=\"c1\"><name>DISK</name><geom id=\"g1\"><class ref=\"c9\"/>"
       "<name>x</name></geom></class></mesh>"},
      {"a mode that is no mode", "<mesh>" + disk + holder_class + consumer_xml("g2", "p1", "r1w0") +
                                     "</geom></class></mesh>"},
      {"a negative count", "<mesh>" + disk + holder_class + consumer_xml("g2", "p1", "r-1w0e0") +
                               "</geom></class></mesh>"},
      {"a count past an int", "<mesh>" + disk + holder_class +
                                  consumer_xml("g2", "p1", "r4294967296w0e0") +
                                  "</geom></class></mesh>"},
      {"a mode with more after it", "<mesh>" + disk + holder_class +
                                        consumer_xml("g2", "p1", "r1w0e0x") +
                                        "</geom></class></mesh>"},
      {"an unknown escape", "<mesh><class id=\"c1\"><name>D&nbsp;</name></class></mesh>"},
      {"an escape of no character", "<mesh><class id=\"c1\"><name>D&#0;</name></class></mesh>"},
      {"an escape past one byte", "<mesh><class id=\"c1\"><name>D&#x100;</name></class></mesh>"},
  };
  for (const auto& c : refused) EXPECT_FALSE(parse_geom_xml(c.xml).has_value()) << c.name;
}

}  // namespace
