// Every figure of the report checked against what really happened: the
// operations against the transfers the kernel counted, the latencies against
// delays injected into the system calls, and the bytes written against
// compression and deduplication. Each test fails when its figure is wrong.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#ifdef IOTHRASH_HAVE_ZLIB
#include <zlib.h>
#endif

#include "common/now_seconds.h"
#include "e2e_support.h"
#include "report/table.h"

namespace {

// Runs iothrash under strace, which stops only at the calls named in
// `strace_options` (seccomp filter), so the other calls go at full speed.
run_result run_with_injection(const std::vector<std::string>& strace_options,
                              const std::vector<std::string>& arguments) {
  std::vector<std::string> all_options = {"-f", "--seccomp-bpf", "-o", "/dev/null"};
  all_options.insert(all_options.end(), strace_options.begin(), strace_options.end());
  run_options options;
  options.timeout_seconds = 60;
  return run_iothrash_under_strace(all_options, arguments, options).result;
}

// The data lines of a run's output; a failure for any line that is neither
// a header line nor a data line.
std::vector<report_line> data_lines(const std::string& out) {
  std::vector<report_line> lines;
  for (const std::string& line : lines_of(out)) {
    if (std::optional<report_line> figures = parse_data_line(line)) {
      lines.push_back(*figures);
    } else {
      EXPECT_NE(std::string(kReportHeader).find(line + "\n"), std::string::npos) << line;
    }
  }
  return lines;
}

// Completed reads and writes of a block device, each with the requests merged
// into them, as /proc/diskstats counts them.
struct device_counts {
  long long reads = -1;
  long long writes = -1;
};

device_counts read_device_counts(const std::string& device_path) {
  const std::string name = device_path.substr(device_path.rfind('/') + 1);
  device_counts counts;
  for (const std::string& line : lines_of(read_file("/proc/diskstats"))) {
    unsigned major_number, minor_number;
    char line_name[64];
    long long reads, reads_merged, sectors_read, reading_ms, writes, writes_merged;
    if (sscanf(line.c_str(), "%u %u %63s %lld %lld %lld %lld %lld %lld", &major_number,
               &minor_number, line_name, &reads, &reads_merged, &sectors_read, &reading_ms, &writes,
               &writes_merged) == 9 &&
        name == line_name) {
      counts.reads = reads + reads_merged;
      counts.writes = writes + writes_merged;
    }
  }
  return counts;
}

// The operations a report claims are the transfers the device saw, at one
// thread and at several, whose records the monitor adds up. The monitor's
// second sleep is made to end 2 s late, as on a loaded machine: that line's
// rates must be divided by the 3 s it really lasted.
TEST(Figures, ClaimedOperationsMatchTheDevicesCountsWhenASleepEndsLate) {
  SKIP_UNLESS_ROOT();
  SKIP_UNLESS_PROGRAM("losetup");
  SKIP_UNLESS_PROGRAM("strace");
  scratch_dir scratch(disk_scratch_parent());
  loop_device device(scratch.make_sparse("backing", 64 << 20));
  if (device.path.empty()) GTEST_SKIP() << "cannot attach a loop device";
  for (const char* nr_threads : {"1", "4"}) {
    SCOPED_TRACE(std::string(nr_threads) + " threads");
    const device_counts before = read_device_counts(device.path);
    ASSERT_GE(before.reads, 0) << "no line for " << device.path << " in /proc/diskstats";

    const double late_seconds = 2;
    const int late_line = 2;
    const double started_seconds = now_seconds();
    const run_result result = run_with_injection(
        {"-e", "trace=clock_nanosleep", "-e",
         "inject=clock_nanosleep:delay_exit=2000000:when=" + std::to_string(late_line)},
        {device.path, nr_threads, "0.3", "0", "4096", "1", "4"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const double run_seconds = now_seconds() - started_seconds;
    const device_counts after = read_device_counts(device.path);
    const std::vector<report_line> lines = data_lines(result.out);
    ASSERT_EQ(lines.size(), 4u) << result.out;

    // Each line's rates times the interval it was meant to last: 6 s in all.
    double claimed_reads = 0, claimed_writes = 0, meant_seconds = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      const double interval_seconds = 1 + (i + 1 == late_line ? late_seconds : 0);
      claimed_reads += lines[i][kReads + kRate] * interval_seconds;
      claimed_writes += lines[i][kWrites + kRate] * interval_seconds;
      meant_seconds += interval_seconds;
    }
    // (No fsync: the device counts the flush of each among its writes.)
    // A loaded machine only makes an interval longer than meant, never
    // shorter, so the claims can only fall short of what the device saw: a
    // line divided by less than its 3 s would claim too many. How far short
    // is bounded by what the run really lasted, measured here: the device
    // also saw the operations of the run's start and end, outside any
    // interval, and those under way when the process ended.
    const double device_reads = static_cast<double>(after.reads - before.reads);
    const double device_writes = static_cast<double>(after.writes - before.writes);
    const double least_share = meant_seconds / run_seconds - 0.03;
    // Enough that a line claimed three times over stands out, however slow
    // a loaded machine makes the loop device.
    EXPECT_GT(device_writes, 100);
    for (const auto& [kind, claimed, seen] :
         {std::tuple{"reads", claimed_reads, device_reads},
          std::tuple{"writes", claimed_writes, device_writes}}) {
      EXPECT_LE(claimed / seen, 1.03) << claimed << " " << kind << " claimed, " << seen << " seen\n"
                                      << result.out;
      EXPECT_GE(claimed / seen, least_share) << claimed << " " << kind << " claimed, " << seen
                                             << " seen in a run of " << run_seconds << " s\n"
                                             << result.out;
    }
  }
}

// With every read made to last at least 5 ms, the read figures show it, in
// milliseconds, whichever thread made the read.
TEST(Figures, ReadLatenciesCarryAnInjectedDelayInMilliseconds) {
  SKIP_UNLESS_PROGRAM("strace");
  scratch_dir scratch(direct_io_scratch_parent());
  const std::string target = scratch.make_file("target", 1 << 20);
  for (int nr_threads : {1, 3}) {
    SCOPED_TRACE(std::to_string(nr_threads) + " threads");
    const run_result result =
        run_with_injection({"-e", "trace=pread64", "-e", "inject=pread64:delay_exit=5000"},
                           {target, std::to_string(nr_threads), "0", "0", "4096", "1", "2"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const std::vector<report_line> lines = data_lines(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    for (const report_line& line : lines) {
      const double min_ms = line[kReads + kMinMs];
      const double avg_ms = line[kReads + kAvgMs];
      const double max_ms = line[kReads + kMaxMs];
      EXPECT_GE(min_ms, 5.0) << result.out;
      EXPECT_LT(min_ms, 1000) << "microseconds shown as milliseconds?\n" << result.out;
      EXPECT_GE(avg_ms, min_ms) << result.out;
      EXPECT_LE(avg_ms, max_ms) << result.out;
      // Each thread reads one block after another, so the latencies of an
      // interval's reads add up to at most the threads' time in it, plus one
      // read begun before it: a mean of other latencies, or of the wrong
      // count, shows here whatever a loaded machine adds to each read.
      // (The interval lasts at least 1 s; 10% for a take of the threads'
      // records that the monitor was held up in.)
      EXPECT_LE(line[kReads + kRate] * avg_ms, nr_threads * (1000 + max_ms) * 1.1) << result.out;
      // Each thread's reads last at least 5 ms: at most 200 a second each.
      EXPECT_GT(line[kReads + kRate], 0) << result.out;
      EXPECT_LE(line[kReads + kRate], 200 * nr_threads) << result.out;
      EXPECT_EQ(line[kWrites + kRate], 0) << result.out;
    }
  }
}

// A write's latency includes its fsync: delayed fsyncs show in the writes'
// figures and in no read's, whichever thread made them.
TEST(Figures, FsyncedWritesCarryTheFsyncsDelayAndReadsDoNot) {
  SKIP_UNLESS_PROGRAM("strace");
  scratch_dir scratch(direct_io_scratch_parent());
  const std::string target = scratch.make_file("target", 1 << 20);
  const double fsync_delay_ms = 100;
  for (const char* nr_threads : {"2", "5"}) {
    SCOPED_TRACE(std::string(nr_threads) + " threads");
    const run_result result =
        run_with_injection({"-e", "trace=fsync", "-e", "inject=fsync:delay_exit=100000"},
                           {target, nr_threads, "0.5", "1", "4096", "1", "2"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const std::vector<report_line> lines = data_lines(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    for (const report_line& line : lines) {
      ASSERT_GT(line[kWrites + kRate], 0) << result.out;
      ASSERT_GT(line[kReads + kRate], 0) << result.out;
      EXPECT_GE(line[kWrites + kMinMs], fsync_delay_ms) << result.out;
      EXPECT_GE(line[kWrites + kAvgMs], fsync_delay_ms) << result.out;
      EXPECT_GE(line[kWrites + kMaxMs], fsync_delay_ms) << result.out;
      // Were the delay counted in the reads, in every one or in each one
      // after a write (half of them), their mean would be half of it or
      // more; a loaded machine that stalls a read now and then raises their
      // maximum, but not their mean that far.
      EXPECT_LT(line[kReads + kAvgMs], fsync_delay_ms / 4) << result.out;
    }
  }
}

#ifdef IOTHRASH_HAVE_ZLIB
double compressed_ratio(const std::string& data) {
  uLongf compressed_size = compressBound(data.size());
  std::string compressed(compressed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &compressed_size,
                reinterpret_cast<const Bytef*>(data.data()), data.size(),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    ADD_FAILURE() << "zlib failed";
    return 0;
  }
  return static_cast<double>(compressed_size) / static_cast<double>(data.size());
}
#endif

// What the writes store cannot be shortcut by storage that compresses or
// deduplicates: half reads of a zeroed target (they bring back zeros) must
// not turn into zeros written, and no write repeats another.
TEST(Figures, WrittenBlocksAreIncompressibleAndNoSectorRepeats) {
#ifndef IOTHRASH_HAVE_ZLIB
  GTEST_SKIP() << "needs zlib (Debian: zlib1g-dev) at build";
#else
  scratch_dir scratch(direct_io_scratch_parent());
  const long long io_size = 4096;
  const std::string target = scratch.make_sparse("target", 2048 * io_size);  // zeros
  const run_result result =
      run_iothrash({target, "2", "0.5", "0", std::to_string(io_size), "1", "1"});
  ASSERT_EQ(result.exit_status, 0) << result.err;

  const std::string contents = read_file(target);
  const std::string zeros(io_size, '\0');
  std::vector<std::string> written;
  for (size_t at = 0; at + io_size <= contents.size(); at += io_size) {
    if (contents.compare(at, io_size, zeros) != 0) written.push_back(contents.substr(at, io_size));
  }
  ASSERT_GE(written.size(), 64u) << "too few blocks hold anything but zeros: were zeros written?";

  std::set<std::string> sectors;
  int nr_repeats = 0;
  for (size_t block = 0; block < written.size(); ++block) {
    EXPECT_GT(compressed_ratio(written[block]), 0.95) << "written block " << block;
    for (long long at = 0; at < io_size; at += 512) {
      nr_repeats += !sectors.insert(written[block].substr(at, 512)).second;
    }
  }
  EXPECT_EQ(nr_repeats, 0) << "sectors written more than once alike";
  // A file system compressing whole records sees neighbouring writes together.
  for (size_t first = 0; first + 32 <= written.size(); first += 32) {
    std::string record;
    for (size_t block = first; block < first + 32; ++block) record += written[block];
    EXPECT_GT(compressed_ratio(record), 0.95) << "32 written blocks from " << first;
  }
#endif
}

}  // namespace
