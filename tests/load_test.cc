// The load itself, seen from outside on real targets: the open and the seek
// for the size, every transfer and fsync as strace records them, the bytes
// left on the target, and the one report a failing system call gives.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __FreeBSD__
#include <sys/sysctl.h>
#endif

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/now_seconds.h"
#include "e2e_support.h"
#include "target/target_extent.h"

namespace {

// A run under strace -ff: one trace file per thread, so a thread's calls come
// whole and in order, never split into "unfinished" and "resumed" halves.
struct traced_run {
  run_result result;  // err holds the program's standard error alone
  std::string strace_messages;
  std::vector<std::vector<std::string>> threads;  // each thread's trace lines
};

traced_run run_traced(const scratch_dir& scratch, const std::vector<std::string>& strace_options,
                      const std::vector<std::string>& arguments, const run_options& options = {}) {
  static int nr_runs = 0;
  const std::string folder = scratch.path + "/trace-" + std::to_string(++nr_runs);
  mkdir(folder.c_str(), 0755);
  std::vector<std::string> all_options = {"-ff", "-o", folder + "/t"};
  all_options.insert(all_options.end(), strace_options.begin(), strace_options.end());
  const strace_run traced = run_iothrash_under_strace(all_options, arguments, options);
  traced_run run = {traced.result, traced.strace_messages, {}};
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    run.threads.push_back(lines_of(read_file(entry.path())));
  }
  return run;
}

// One call as strace prints it, e.g.
//   pread64(3, "\0\0"..., 4096, 8192) = 4096
//   pwrite64(3, "\0\0"..., 4096, 0) = ?        (the process ended inside it)
//   pread64(3,  <unfinished ...>) = ?
//   fsync(3)                                = -1 EIO (Input/output error) (INJECTED)
struct traced_call {
  std::string name;
  std::string line;
  int fd = -1;
  long long size = -1;    // a transfer's byte count; -1 when not shown
  long long offset = -1;  // -1 when not shown
  std::string result;     // the first word after " = "
};

bool parse_number(const std::string& text, long long* value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = std::stoll(text);
  return true;
}

bool parse_call(const std::string& line, traced_call* call) {
  const size_t paren = line.find('(');
  const size_t equals = line.rfind(" = ");
  if (paren == std::string::npos || equals == std::string::npos) return false;
  call->name = line.substr(0, paren);
  if (call->name != "pread64" && call->name != "pwrite64" && call->name != "fsync" &&
      call->name != "lseek") {
    return false;
  }
  call->line = line;
  call->fd = atoi(line.c_str() + paren + 1);
  const size_t result_at = equals + 3;
  call->result = line.substr(result_at, line.find(' ', result_at) - result_at);
  if (call->name == "pread64" || call->name == "pwrite64") {
    std::string head = line.substr(0, line.find_last_not_of(' ', equals) + 1);
    if (!head.empty() && head.back() == ')') head.pop_back();
    const size_t last = head.rfind(", ");
    const size_t before = last == std::string::npos ? last : head.rfind(", ", last - 1);
    if (before != std::string::npos && parse_number(head.substr(last + 2), &call->offset) &&
        parse_number(head.substr(before + 2, last - before - 2), &call->size)) {
      return true;
    }
    call->offset = call->size = -1;
  }
  return true;
}

// The target's open and the calls on it, thread by thread.
struct target_trace {
  int nr_opens = 0;
  int fd = -1;
  std::set<std::string> open_flags;
  std::vector<std::vector<traced_call>> threads;
  std::vector<std::string> strays;  // calls on any other descriptor once it is open
};

target_trace trace_of_target(const traced_run& run, const std::string& target) {
  const std::string opening = "openat(AT_FDCWD, \"" + target + "\", ";
  target_trace trace;
  for (const std::vector<std::string>& lines : run.threads) {
    for (const std::string& line : lines) {
      if (line.rfind(opening, 0) != 0) continue;
      trace.nr_opens += 1;
      const size_t from = opening.size();
      const std::string flags = line.substr(from, line.find_first_of(",)", from) - from);
      for (size_t at = 0; at <= flags.size();) {
        const size_t bar = std::min(flags.find('|', at), flags.size());
        trace.open_flags.insert(flags.substr(at, bar - at));
        at = bar + 1;
      }
      trace.fd = atoi(line.c_str() + line.rfind(" = ") + 3);
    }
  }
  for (const std::vector<std::string>& lines : run.threads) {
    // Only the thread that opens the target has lines before the open: the
    // loader's reads of the libraries, through the same descriptor number.
    bool target_open = std::none_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.rfind(opening, 0) == 0;
    });
    std::vector<traced_call> calls;
    for (const std::string& line : lines) {
      traced_call call;
      if (line.rfind(opening, 0) == 0) target_open = true;
      if (!target_open || !parse_call(line, &call)) continue;
      if (call.fd == trace.fd) {
        calls.push_back(call);
      } else {
        trace.strays.push_back(line);
      }
    }
    trace.threads.push_back(calls);
  }
  return trace;
}

// What the transfers on the target add up to; each one is checked against
// the target on the way.
struct load_summary {
  long long nr_reads = 0;
  long long nr_writes = 0;
  long long nr_fsyncs = 0;
  long long nr_fsyncs_not_after_a_write = 0;
  long long nr_writes_without_fsync = 0;  // a thread's last write not counted
  std::set<long long> blocks;             // offset / io_size of every transfer
};

load_summary summarise_load(const target_trace& trace, long long file_size, long long io_size) {
  load_summary summary;
  for (const std::vector<traced_call>& calls : trace.threads) {
    for (size_t i = 0; i < calls.size(); ++i) {
      const traced_call& call = calls[i];
      const bool last = i + 1 == calls.size();
      // The call the process ended inside shows "?" or, from strace, a stray
      // value (the number of exit_group, say); every other one its result.
      const bool result_known = !last;
      if (call.name == "fsync") {
        summary.nr_fsyncs += 1;
        if (result_known) {
          EXPECT_EQ(call.result, "0") << call.line;
        }
        if (i == 0 || calls[i - 1].name != "pwrite64") summary.nr_fsyncs_not_after_a_write += 1;
        continue;
      }
      if (call.name != "pread64" && call.name != "pwrite64") continue;
      (call.name == "pread64" ? summary.nr_reads : summary.nr_writes) += 1;
      if (call.name == "pwrite64" && !last && calls[i + 1].name != "fsync") {
        summary.nr_writes_without_fsync += 1;
      }
      if (call.offset < 0) {
        // Only a read cut short shows neither size nor offset.
        EXPECT_TRUE(last && call.name == "pread64") << call.line;
        continue;
      }
      EXPECT_EQ(call.size, io_size) << call.line;
      EXPECT_EQ(call.offset % io_size, 0) << call.line;
      EXPECT_LE(call.offset + io_size, file_size) << call.line;
      if (result_known) {
        EXPECT_EQ(call.result, std::to_string(io_size)) << call.line;
      }
      summary.blocks.insert(call.offset / io_size);
    }
  }
  return summary;
}

void expect_open_flags(const target_trace& trace, const std::string& access_mode) {
  const std::string other_mode = access_mode == "O_RDWR" ? "O_RDONLY" : "O_RDWR";
  EXPECT_EQ(trace.nr_opens, 1);
  EXPECT_TRUE(trace.open_flags.count("O_DIRECT")) << "no O_DIRECT";
  EXPECT_TRUE(trace.open_flags.count(access_mode)) << "no " << access_mode;
  EXPECT_FALSE(trace.open_flags.count(other_mode)) << other_mode;
  EXPECT_FALSE(trace.open_flags.count("O_WRONLY")) << "O_WRONLY";
  EXPECT_FALSE(trace.open_flags.count("O_CREAT")) << "never creates the target";
  EXPECT_FALSE(trace.open_flags.count("O_TRUNC")) << "never truncates the target";
  EXPECT_TRUE(trace.strays.empty()) << trace.strays.front();
}

enum class fsync_rule { never, after_every_write, only_after_writes };

struct pattern_case {
  const char* name;
  long long file_size;
  long long io_size;
  const char* write_fraction;
  const char* fsync_fraction;
  const char* access_mode;  // besides O_DIRECT
  bool reads;               // whether there are preads at all
  bool writes;              // whether there are pwrites at all
  fsync_rule fsyncs;
};

TEST(LoadPattern, OpenFlagsOffsetsKindsAndFsyncsAsTraced) {
  SKIP_UNLESS_PROGRAM("strace");
  scratch_dir scratch(direct_io_scratch_parent());
  // Targets of a few blocks, so that in one interval every block, the last
  // one above all, must be reached; ragged sizes leave a tail never touched.
  // (Tens of transfers reach them all; even traced, on a loaded 2-core
  // machine, a second holds thousands.)
  const pattern_case cases[] = {
      {"reads only, fsync fraction unused", 4 * 4096, 4096, "0", "1", "O_RDONLY", true, false,
       fsync_rule::never},
      {"mixed, no fsync, ten and a half blocks", 43008, 4096, "0.5", "0", "O_RDWR", true, true,
       fsync_rule::never},
      {"mixed, some fsyncs, io_size not a power of two", 10 * 1536 + 768, 1536, "0.5", "0.5",
       "O_RDWR", true, true, fsync_rule::only_after_writes},
      {"writes only, every one fsynced", 4 * 4096, 4096, "1", "1", "O_RDWR", false, true,
       fsync_rule::after_every_write},
      {"target of exactly one io_size", 65536, 65536, "0.3", "0.5", "O_RDWR", true, true,
       fsync_rule::only_after_writes},
  };
  for (const pattern_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = scratch.make_file("target", c.file_size);
    const traced_run run = run_traced(
        scratch, {"-e", "trace=openat,pread64,pwrite64,fsync"},
        {target, "2", c.write_fraction, c.fsync_fraction, std::to_string(c.io_size), "1", "1"});
    EXPECT_EQ(run.result.exit_status, 0) << run.result.err;
    EXPECT_EQ(run.result.err, storage_warning(target));
    EXPECT_EQ(lines_of(run.result.out).size(), kNrHeaderLines + 1) << run.result.out;

    const target_trace trace = trace_of_target(run, target);
    expect_open_flags(trace, c.access_mode);
    const load_summary load = summarise_load(trace, c.file_size, c.io_size);
    EXPECT_EQ(load.nr_reads > 0, c.reads) << load.nr_reads << " preads";
    EXPECT_EQ(load.nr_writes > 0, c.writes) << load.nr_writes << " pwrites";
    EXPECT_EQ(load.nr_fsyncs > 0, c.fsyncs != fsync_rule::never) << load.nr_fsyncs << " fsyncs";
    EXPECT_EQ(load.nr_fsyncs_not_after_a_write, 0);
    if (c.fsyncs == fsync_rule::after_every_write) {
      EXPECT_EQ(load.nr_writes_without_fsync, 0);
    }
    const long long nr_blocks = c.file_size / c.io_size;
    EXPECT_EQ(static_cast<long long>(load.blocks.size()), nr_blocks) << "blocks reached";
    EXPECT_TRUE(load.blocks.count(nr_blocks - 1)) << "the last whole block is never reached";
  }
}

// The transfers and fsyncs of the threads that made any, each thread's in
// order, all but the call the process ended in.
std::vector<std::vector<traced_call>> thrashers_calls(const traced_run& run,
                                                      const std::string& target) {
  std::vector<std::vector<traced_call>> thrashers;
  for (std::vector<traced_call> calls : trace_of_target(run, target).threads) {
    std::erase_if(calls, [](const traced_call& call) { return call.name == "lseek"; });
    if (calls.empty()) continue;
    calls.pop_back();
    thrashers.push_back(calls);
  }
  return thrashers;
}

// A one-thread run draws from drand48's own sequence, as a process that
// never seeded it draws it: the first number of each pair picks the block,
// the second the kind and the fsync. (Each test runs in a process of its
// own under ctest, and no other draws from drand48 in this one.)
TEST(LoadPattern, OneThreadFollowsDrand48sSequence) {
  SKIP_UNLESS_PROGRAM("strace");
  scratch_dir scratch(direct_io_scratch_parent());
  const long long io_size = 4096;
  const long long nr_blocks = 1000;
  const std::string target = scratch.make_file("target", nr_blocks * io_size + 100);
  const traced_run run = run_traced(scratch, {"-e", "trace=openat,lseek,pread64,pwrite64,fsync"},
                                    {target, "1", "0.5", "0.4", std::to_string(io_size), "1", "1"});
  ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
  const std::vector<std::vector<traced_call>> thrashers = thrashers_calls(run, target);
  ASSERT_EQ(thrashers.size(), 1u);
  const std::vector<traced_call>& calls = thrashers[0];
  ASSERT_GT(calls.size(), 100u) << "too few operations to tell";
  size_t at = 0;
  for (int operation = 0; at < calls.size(); ++operation) {
    const double r1 = drand48();
    const double r2 = drand48();
    const bool write = 0.5 > r2;
    const long long offset = static_cast<long long>(r1 * nr_blocks) * io_size;
    ASSERT_EQ(calls[at].name, write ? "pwrite64" : "pread64") << "operation " << operation;
    ASSERT_EQ(calls[at].offset, offset) << "operation " << operation;
    ++at;
    if (0.5 * 0.4 > r2) {
      if (at == calls.size()) break;
      ASSERT_EQ(calls[at].name, "fsync") << "after operation " << operation;
      ++at;
    }
  }
}

// Each thrasher walks offsets of its own: neither the same ones in step nor
// another's a few operations late. Four offsets in a row that another thread
// also took in a row give it away; among 2048 blocks, streams of their own
// share such a run by chance once in 2048^4 pairs of places.
TEST(LoadPattern, ThrashersDrawOffsetsOfTheirOwn) {
  SKIP_UNLESS_PROGRAM("strace");
  scratch_dir scratch(direct_io_scratch_parent());
  const std::string target = scratch.make_file("target", 1 << 20);
  const traced_run run =
      run_traced(scratch, {"-e", "trace=openat,pread64"}, {target, "4", "0", "0", "512", "1", "1"});
  ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
  const std::vector<std::vector<traced_call>> thrashers = thrashers_calls(run, target);
  ASSERT_EQ(thrashers.size(), 4u);
  constexpr size_t kRunLength = 4;
  constexpr size_t kMostCompared = 1000;  // of each thread's operations
  std::vector<std::set<std::vector<long long>>> runs(thrashers.size());
  for (size_t t = 0; t < thrashers.size(); ++t) {
    const std::vector<traced_call>& calls = thrashers[t];
    ASSERT_GE(calls.size(), 20u);
    const size_t nr_compared = std::min(calls.size(), kMostCompared);
    for (size_t first = 0; first + kRunLength <= nr_compared; ++first) {
      std::vector<long long> offsets;
      for (size_t i = first; i < first + kRunLength; ++i) offsets.push_back(calls[i].offset);
      runs[t].insert(offsets);
    }
  }
  for (size_t a = 0; a < runs.size(); ++a) {
    for (size_t b = a + 1; b < runs.size(); ++b) {
      std::vector<std::vector<long long>> shared;
      std::set_intersection(runs[a].begin(), runs[a].end(), runs[b].begin(), runs[b].end(),
                            std::back_inserter(shared));
      EXPECT_TRUE(shared.empty()) << "threads " << a << " and " << b << " both took "
                                  << shared.size() << " runs of " << kRunLength << " offsets";
    }
  }
}

// The clock sources whose time the kernel hands to user space (vDSO); on any
// other, reading the clock is a system call whatever the program does.
bool clock_is_read_in_user_space() {
  const std::string source =
      read_file("/sys/devices/system/clocksource/clocksource0/current_clocksource");
  for (const char* name :
       {"tsc\n", "kvm-clock\n", "hyperv_clocksource_tsc_page\n", "arch_sys_counter\n"}) {
    if (source == name) return true;
  }
  return false;
}

// Once a thrasher has started, its only system calls are the transfers, the
// fsyncs and the futex waits of a contended lock: the clock, the lock and the
// draws all stay in user space.
TEST(LoadPattern, ThrashersMakeNoSystemCallsButTransfersFsyncsAndLockWaits) {
  SKIP_UNLESS_PROGRAM("strace");
  if (!clock_is_read_in_user_space()) GTEST_SKIP() << "this clock source is read by a system call";
  scratch_dir scratch(direct_io_scratch_parent());
  const std::string target = scratch.make_file("target", 64 * 4096);
  const traced_run run = run_traced(scratch, {}, {target, "3", "0.5", "0.5", "4096", "1", "1"});
  ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
  int nr_thrashers = 0;
  for (const std::vector<std::string>& lines : run.threads) {
    const auto first_transfer =
        std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
          return line.starts_with("pread64(") || line.starts_with("pwrite64(");
        });
    // The main thread opens the target; its own preads are the loader's.
    const bool opens_target = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find("\"" + target + "\"") != std::string::npos;
    });
    if (first_transfer == lines.end() || opens_target) continue;
    nr_thrashers += 1;
    std::set<std::string> others;
    // The process ends under each thrasher in its last call, which strace
    // then shows half-decoded ("???()", "exit_group(0 <detached ...>"): only
    // the calls before it are the thrasher's own.
    auto end = lines.end();
    while (end != first_transfer && std::prev(end)->starts_with("+++")) --end;
    if (end != first_transfer) --end;
    for (auto line = first_transfer; line != end; ++line) {
      const std::string name = line->substr(0, line->find('('));
      if (name != "pread64" && name != "pwrite64" && name != "fsync" && name != "futex") {
        others.insert(*line);
      }
    }
    EXPECT_TRUE(others.empty()) << "a thrasher called: " << *others.begin();
  }
  EXPECT_EQ(nr_thrashers, 3);
}

struct fault_case {
  const char* name;
  std::vector<std::string> strace_options;  // after "-P target"
  std::vector<std::string> arguments;       // after the target
  std::string expected_stderr;
  std::set<size_t> allowed_nr_lines;  // of standard output
  int nr_runs;                        // more than one for a race
};

// Runs `c` under strace against `target` and checks the one report, the
// status and what reached standard output.
void expect_fault(const scratch_dir& scratch, const std::string& target, const fault_case& c) {
  SCOPED_TRACE(c.name);
  run_options options;
  options.timeout_seconds = 20;  // a fault that never ends the run
  std::vector<std::string> strace_options = {"-P", target};
  strace_options.insert(strace_options.end(), c.strace_options.begin(), c.strace_options.end());
  std::vector<std::string> arguments = {target};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  int most_failures_at_once = 0;
  for (int run_number = 1; run_number <= c.nr_runs; ++run_number) {
    SCOPED_TRACE("run " + std::to_string(run_number));
    const traced_run run = run_traced(scratch, strace_options, arguments, options);
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.signal, 0);
    EXPECT_EQ(run.result.exit_status, 1);
    // The size cannot be taken before the storage is judged.
    const bool judged = c.expected_stderr.rfind("lseek: ", 0) != 0;
    EXPECT_EQ(run.result.err, (judged ? storage_warning(target) : "") + c.expected_stderr);
    EXPECT_TRUE(c.allowed_nr_lines.count(lines_of(run.result.out).size())) << run.result.out;
    EXPECT_TRUE(run.result.out.empty() || run.result.out.back() == '\n') << run.result.out;
    int nr_failures = 0;
    for (const std::vector<std::string>& lines : run.threads) {
      for (const std::string& line : lines) nr_failures += line.ends_with("(INJECTED)");
    }
    most_failures_at_once = std::max(most_failures_at_once, nr_failures);
  }
  if (c.nr_runs > 1) {
    EXPECT_GE(most_failures_at_once, 2) << "no run had two threads fail: the race was not run";
  }
}

const char kIoError[] = "thrasher read or write: Input/output error\n";

TEST(LoadFaults, InjectedFailuresGiveOneReportAndStatusOne) {
  SKIP_UNLESS_PROGRAM("strace");
  scratch_dir scratch(direct_io_scratch_parent());
  const std::string target = scratch.make_file("target", 1 << 20);
  // strace counts calls per thread, so "when=50" fails every thrasher's 50th.
  // -P keeps injection to calls on the target, not the loader's reads. An
  // interval of 10 s and no sample limit: the run ends by the fault alone,
  // before any data line (the header may or may not be out by then).
  const fault_case cases[] = {
      {"a read fails",
       {"-e", "trace=pread64", "-e", "inject=pread64:error=EIO:when=50"},
       {"2", "0", "0", "4096", "10"},
       kIoError,
       {0, kNrHeaderLines},
       1},
      {"a write fails",
       {"-e", "trace=pwrite64", "-e", "inject=pwrite64:error=EIO:when=50"},
       {"2", "1", "0", "4096", "10"},
       kIoError,
       {0, kNrHeaderLines},
       1},
      {"an fsync fails",
       {"-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=3"},
       {"2", "1", "1", "4096", "10"},
       "thrasher fsync: Input/output error\n",
       {0, kNrHeaderLines},
       1},
      // The fifth read, one of the first, stalls 6 s, then fails, 2 s clear
      // of either end of the second 4 s interval (a margin no stall of a
      // loaded machine comes near): the first line is out, the figures of the
      // interval it fails in never are.
      {"a read fails in the second interval",
       {"-e", "trace=pread64", "-e", "inject=pread64:error=EIO:delay_enter=6000000:when=5"},
       {"1", "0", "0", "4096", "4"},
       kIoError,
       {kNrHeaderLines + 1},
       1},
      {"the size cannot be taken",
       {"-e", "trace=lseek", "-e", "inject=lseek:error=ESPIPE"},
       {"1", "0", "0", "4096", "1", "1"},
       "lseek: Illegal seek\n",
       {0},
       1},
  };
  for (const fault_case& c : cases) expect_fault(scratch, target, c);

  // A transfer that moves fewer bytes than asked has no errno: the report
  // says what moved. One block, so every transfer is at offset 0.
  const std::string one_block = scratch.make_file("one block", 4096);
  const fault_case short_transfers[] = {
      {"a read moves part of its block",
       {"-e", "trace=pread64", "-e", "inject=pread64:retval=512:when=20"},
       {"2", "0", "0", "4096", "10"},
       "thrasher read or write: a read moved 512 of 4096 bytes at offset 0\n",
       {0, kNrHeaderLines},
       1},
      {"a write moves nothing",
       {"-e", "trace=pwrite64", "-e", "inject=pwrite64:retval=0:when=20"},
       {"2", "1", "0", "4096", "10"},
       "thrasher read or write: a write moved 0 of 4096 bytes at offset 0\n",
       {0, kNrHeaderLines},
       1},
  };
  for (const fault_case& c : short_transfers) expect_fault(scratch, one_block, c);
}

// Also run in the sanitizer builds: the exit while other threads fail too.
TEST(ShortFaults, SeveralThreadsFailingAtOnceGiveOneReport) {
  SKIP_UNLESS_PROGRAM("strace");
  scratch_dir scratch(direct_io_scratch_parent());
  const std::string target = scratch.make_file("target", 1 << 20);
  const fault_case race = {"every read of eight threads fails",
                           {"-e", "trace=pread64", "-e", "inject=pread64:error=EIO"},
                           {"8", "0", "0", "4096", "10"},
                           kIoError,
                           {0, kNrHeaderLines},
                           5};
  expect_fault(scratch, target, race);
}

TEST(LoadTargets, FullFileSystemGivesNoSpaceLeftOnDevice) {
  SKIP_UNLESS_ROOT();
  SKIP_UNLESS_PROGRAM("losetup");
  SKIP_UNLESS_PROGRAM("mkfs.ext4");
  SKIP_UNLESS_PROGRAM("mount");
  // Declared first: it holds the image and must outlive the mount.
  scratch_dir scratch(disk_scratch_parent());
  mounted_ext4 file_system(scratch, 16 << 20);
  if (file_system.mount_point.empty()) {
    GTEST_SKIP() << "cannot mount an ext4 image: " << file_system.error;
  }
  const std::string target = file_system.mount_point + "/target";
  struct {
    const char* name;
    const char* nr_threads;
    const char* fsync_fraction;
    const char* io_size;
  } const cases[] = {
      {"2 threads, 64 KiB, no fsync", "2", "0", "65536"},
      {"8 threads, 4 KiB, some fsyncs", "8", "0.1", "4096"},
  };
  run_options options;
  options.timeout_seconds = 60;  // filling 16 MiB takes about a second
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sparse and far larger than the free space: writes into its holes fill
    // the file system. Closed at once, so nothing but the run holds it.
    ASSERT_TRUE(make_sparse_file(target, 1ll << 30)) << target;
    const run_result result =
        run_iothrash({target, c.nr_threads, "1", c.fsync_fraction, c.io_size, "1"}, options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 1);
    // Its holes are warned of first: here they are the point.
    EXPECT_EQ(result.err, hole_warning(target.c_str(), 1ll << 30) +
                              "thrasher read or write: No space left on device\n");
    EXPECT_GE(lines_of(result.out).size(), kNrHeaderLines) << result.out;
    EXPECT_TRUE(result.out.ends_with('\n')) << result.out;
    unlink(target.c_str());  // room again for the next row
  }
}

TEST(LoadTargets, BlockDeviceIsSizedBySeekingToItsEnd) {
  SKIP_UNLESS_ROOT();
  SKIP_UNLESS_PROGRAM("losetup");
  SKIP_UNLESS_PROGRAM("strace");
  scratch_dir scratch(disk_scratch_parent());
  // A size that is no multiple of io_size: its tail must stay untouched.
  const long long size = (8 << 20) + 1536;
  const long long io_size = 4096;
  loop_device device(scratch.make_sparse("backing", size));
  if (device.path.empty()) GTEST_SKIP() << "cannot attach a loop device";
  const traced_run run =
      run_traced(scratch, {"-e", "trace=openat,lseek,pread64,pwrite64"},
                 {device.path, "2", "0.3", "0", std::to_string(io_size), "1", "1"});
  EXPECT_EQ(run.result.exit_status, 0) << run.result.err;
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(lines_of(run.result.out).size(), kNrHeaderLines + 1) << run.result.out;

  const target_trace trace = trace_of_target(run, device.path);
  expect_open_flags(trace, "O_RDWR");
  // stat() gives a device no size; the seek to its end must be what sized it,
  // and the monitor's check of the size is the same seek, once a line.
  int nr_seeks = 0;
  for (const std::vector<traced_call>& calls : trace.threads) {
    for (const traced_call& call : calls) {
      if (call.name != "lseek") continue;
      nr_seeks += 1;
      EXPECT_TRUE(call.line.starts_with("lseek(" + std::to_string(trace.fd) + ", 0, SEEK_END)"))
          << call.line;
      EXPECT_EQ(call.result, std::to_string(size)) << call.line;
    }
  }
  EXPECT_EQ(nr_seeks, 2) << "start-up's and the one line's";
  const load_summary load = summarise_load(trace, size, io_size);
  EXPECT_GT(load.nr_reads, 0);
  EXPECT_GT(load.nr_writes, 0);
}

}  // namespace

namespace {

const char kDeviceBusy[] = "open: Device or resource busy\n";

// The refusal of a write run on `target`, held by the ext4 file system of
// `mounted` (a kernel name: "loop3p1") mounted at `mount_point`.
std::string held_by_ext4(const std::string& target, const std::string& mount_point,
                         const std::string& mounted) {
  return "open: Device or resource busy: " + target +
         " is held by the ext4 file system mounted at " + mount_point + " (/dev/" + mounted + ")\n";
}

std::string kernel_name(const std::string& device_path) {
  return device_path.substr(device_path.rfind('/') + 1);
}

// A write run must never reach a device whose file system is mounted; a
// read-only run may, and the same device, once free, takes writes.
TEST(LoadTargets, WriteRunOnAMountedDeviceIsRefusedBeforeAnythingIsWritten) {
  SKIP_UNLESS_ROOT();
  SKIP_UNLESS_PROGRAM("losetup");
  SKIP_UNLESS_PROGRAM("mkfs.ext4");
  // Declared first: it holds the image and must outlive the mount.
  scratch_dir scratch(disk_scratch_parent());
  const std::string image = scratch.make_sparse("image", 32 << 20);
  loop_device device(image);
  if (device.path.empty()) GTEST_SKIP() << "cannot attach a loop device";
  mounted_ext4 file_system(device.path, scratch.path + "/mnt");
  ASSERT_NE(file_system.mount_point, "") << file_system.error;
  ASSERT_TRUE(write_file(file_system.mount_point + "/kept", "a file the run must not destroy"));
  sync();
  const std::string image_before = read_file(image);

  const run_result refused = run_iothrash({device.path, "2", "0.5", "0.5", "4096", "1", "1"});
  EXPECT_EQ(refused.err,
            held_by_ext4(device.path, file_system.mount_point, kernel_name(device.path)));
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out, "");

  const run_result reading = run_iothrash({device.path, "2", "0", "1", "4096", "1", "1"});
  EXPECT_EQ(reading.exit_status, 0) << reading.err;
  EXPECT_EQ(lines_of(reading.out).size(), kNrHeaderLines + 1) << reading.out;

  sync();
  EXPECT_TRUE(read_file(image) == image_before) << "the mounted file system's image changed";
  EXPECT_EQ(read_file(file_system.mount_point + "/kept"), "a file the run must not destroy");

  ASSERT_TRUE(file_system.unmount());
  const run_result writing = run_iothrash({device.path, "2", "0.5", "0.5", "4096", "1", "1"});
  EXPECT_EQ(writing.exit_status, 0) << writing.err;
  EXPECT_EQ(lines_of(writing.out).size(), kNrHeaderLines + 1) << writing.out;
}

// A DOS partition table with one Linux partition of `nr_sectors` from sector
// `first_sector`, written over the first sector of `path`.
bool write_partition_table(const std::string& path, uint32_t first_sector, uint32_t nr_sectors) {
  unsigned char sector[512] = {};
  unsigned char* const entry = sector + 446;
  entry[4] = 0x83;  // Linux
  for (int i = 0; i < 4; ++i) {
    entry[8 + i] = static_cast<unsigned char>(first_sector >> (8 * i));
    entry[12 + i] = static_cast<unsigned char>(nr_sectors >> (8 * i));
  }
  sector[510] = 0x55;
  sector[511] = 0xAA;
  const int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  const bool written = pwrite(fd, sector, sizeof sector, 0) == sizeof sector;
  close(fd);
  return written;
}

// The refusal names the mount, found from the disk or from its partition,
// its mount point unescaped; with nothing mounted, another exclusive opener
// still refuses it, unnamed.
TEST(LoadTargets, WriteRunOnADiskWithAMountedPartitionIsRefusedNamingTheMount) {
  SKIP_UNLESS_ROOT();
  SKIP_UNLESS_PROGRAM("losetup");
  SKIP_UNLESS_PROGRAM("mkfs.ext4");
  scratch_dir scratch(disk_scratch_parent());
  const std::string image = scratch.make_sparse("disk", 48 << 20);
  ASSERT_TRUE(write_partition_table(image, 2048, 32 << 11));  // 32 MiB from 1 MiB on
  loop_device disk(image, /*scan_partitions=*/true);
  if (disk.path.empty()) GTEST_SKIP() << "cannot attach a loop device";
  const std::string partition = partition_node(disk, 1, scratch.path);
  ASSERT_NE(partition, "") << "the kernel made no partition of " << disk.path;
  const std::string partition_name = kernel_name(disk.path) + "p1";
  {
    // /proc/self/mountinfo writes the space as \040.
    mounted_ext4 file_system(partition, scratch.path + "/mounted here");
    ASSERT_NE(file_system.mount_point, "") << file_system.error;
    for (const std::string& target : {disk.path, partition}) {
      const run_result refused = run_iothrash({target, "2", "1", "0", "4096", "1", "1"});
      EXPECT_EQ(refused.err, held_by_ext4(target, file_system.mount_point, partition_name));
      EXPECT_EQ(refused.exit_status, 1);
      EXPECT_EQ(refused.out, "");
    }
  }

  // Held by an exclusive opener that is no mount: busy, and nothing named.
  const int holder = open(partition.c_str(), O_RDONLY | O_EXCL);
  ASSERT_GE(holder, 0) << partition << ": " << strerror(errno);
  for (const std::string& target : {disk.path, partition}) {
    const run_result refused = run_iothrash({target, "2", "1", "0", "4096", "1", "1"});
    EXPECT_EQ(refused.err, kDeviceBusy) << target;
    EXPECT_EQ(refused.exit_status, 1) << target;
  }
  close(holder);
}

}  // namespace

namespace {

// Reads past the end return 0 bytes: no operation, and the thread that
// meets one says that the target changed, as the watch would, at once. A
// mixed run's writes past the new end may have grown the file again, with
// holes (one thread, so that no other writes between its read and its look).
// Its writes could even fill the file whole again before any read lands past
// the end, leaving nothing to see: a large file and few writes make that
// about one run in 20,000 (it was one in 30 with 1 MiB and half writes).
TEST(LoadTargets, TargetTruncatedDuringTheRunEndsIt) {
  scratch_dir scratch(direct_io_scratch_parent());
  const struct {
    const char* name;
    const char* nr_threads;
    const char* write_fraction;
    std::string expected_err;  // a regular expression, after the storage's warning
  } cases[] = {
      {"reads", "2", "0", "target changed: [^ ]+ was 16777216 bytes at start and is 0 now\n"},
      {"reads and writes", "1", "0.1",
       "target changed: [^ ]+ (was 16777216 bytes at start and is [0-9]+ now; writes past its "
       "new end may have left it sparse|had no holes at start and has one now at byte [0-9]+)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = scratch.make_file("target-" + std::to_string(&c - cases), 16 << 20);
    run_options options;
    options.stdout_path = target + ".report";
    options.timeout_seconds = 30;
    // Cut once the first line is out, so the run is surely loading it.
    std::thread cutter([&options, &target] {
      wait_for_the_first_line(options.stdout_path);
      EXPECT_EQ(truncate(target.c_str(), 0), 0) << strerror(errno);
    });
    // No sample limit: only the failure may end it.
    const run_result result =
        run_iothrash({target, c.nr_threads, c.write_fraction, "0", "4096", "1"}, options);
    cutter.join();
    EXPECT_FALSE(result.timed_out) << "the run went on reading nothing";
    EXPECT_EQ(result.exit_status, 1);
    const std::string warning = storage_warning(target);
    ASSERT_EQ(result.err.substr(0, warning.size()), warning);
    EXPECT_TRUE(std::regex_match(result.err.substr(warning.size()), std::regex(c.expected_err)))
        << result.err;
  }
}

// The most one pread or pwrite moves, as the kernel documents it; 0 when a
// file's transfers are not limited below what a test file can be.
uint64_t documented_transfer_limit() {
#ifdef __linux__
  return 0x7ffff000;  // MAX_RW_COUNT: INT_MAX rounded down to a 4 KiB page
#else
  int clamped = 1;
  size_t size = sizeof clamped;
  if (sysctlbyname("debug.iosize_max_clamp", &clamped, &size, nullptr, 0) != 0) clamped = 1;
  return clamped != 0 ? INT_MAX : 0;
#endif
}

TEST(LoadTargets, IoSizeBeyondOneTransferIsRefusedAtStartUp) {
  const uint64_t limit = documented_transfer_limit();
  if (limit == 0) GTEST_SKIP() << "this system moves any io_size of a file in one transfer";
  const uint64_t io_size = (limit / 512 + 1) * 512;
  scratch_dir scratch(direct_io_scratch_parent());
  const std::string target = scratch.make_sparse("target", static_cast<long long>(io_size));
  const run_result result =
      run_iothrash({target, "1", "0", "0", std::to_string(io_size), "1", "1"});
  EXPECT_EQ(result.err, "io_size is larger than one transfer can move here (" +
                            std::to_string(limit) + " bytes)\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
}

TEST(LoadTargets, IoSizeMustBeWholeSectorsOfTheDevice) {
  SKIP_UNLESS_ROOT();
  SKIP_UNLESS_PROGRAM("losetup");
  scratch_dir scratch(disk_scratch_parent());
  loop_device device(scratch.make_sparse("backing", 8 << 20), false, 4096);
  if (device.path.empty()) GTEST_SKIP() << "cannot attach a loop device of 4 KiB sectors";
  const std::string refused =
      "io_size is not a multiple of the device's logical sector size (4096 bytes)\n";
  struct {
    const char* io_size;
    const char* write_fraction;
    std::string expected_stderr;
  } const cases[] = {
      {"512", "0", refused},
      {"3584", "0.5", refused},
      {"8192", "0.5", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.io_size);
    const run_result result =
        run_iothrash({device.path, "2", c.write_fraction, "0", c.io_size, "1", "1"});
    EXPECT_EQ(result.err, c.expected_stderr);
    EXPECT_EQ(result.exit_status, c.expected_stderr.empty() ? 0 : 1);
    EXPECT_EQ(lines_of(result.out).size(), c.expected_stderr.empty() ? kNrHeaderLines + 1 : 0)
        << result.out;
  }
}

// Linux opens a device marked read-only for writing all the same; only
// every write would fail.
TEST(LoadTargets, WriteRunOnADeviceMarkedReadOnlyIsRefusedAtStartUp) {
  SKIP_UNLESS_ROOT();
  SKIP_UNLESS_PROGRAM("losetup");
  SKIP_UNLESS_PROGRAM("blockdev");
  scratch_dir scratch(disk_scratch_parent());
  loop_device device(scratch.make_sparse("backing", 8 << 20));
  if (device.path.empty()) GTEST_SKIP() << "cannot attach a loop device";
  // Cleared again by loop_device, also when the test fails.
  ASSERT_EQ(run_command({"blockdev", "--setro", device.path}).exit_status, 0);

  const run_result writing = run_iothrash({device.path, "2", "0.5", "0", "4096", "1", "1"});
  EXPECT_EQ(writing.err, "open: Read-only file system\n");
  EXPECT_EQ(writing.exit_status, 1);
  EXPECT_EQ(writing.out, "");

  const run_result reading = run_iothrash({device.path, "2", "0", "0", "4096", "1", "1"});
  EXPECT_EQ(reading.err, "");
  EXPECT_EQ(reading.exit_status, 0);
  EXPECT_EQ(lines_of(reading.out).size(), kNrHeaderLines + 1) << reading.out;
}

// A file target with a hole gets one warning on standard error, and the run
// and its report go on as ever.
TEST(LoadTargets, FileWithHolesIsWarnedOfAndRunAnyway) {
  scratch_dir scratch(direct_io_scratch_parent());
  if (!reports_holes(scratch.path)) GTEST_SKIP() << scratch.path << " does not report holes";
  const long long size = 1 << 20;
  const std::string sparse = scratch.make_sparse("sparse", size);
  const std::string half_written = scratch.make_sparse("half written", size);
  ASSERT_TRUE(make_written_file(half_written, size / 2));
  ASSERT_EQ(truncate(half_written.c_str(), size), 0);
  const std::string written = scratch.make_file("written", size);
  struct hole_case {
    const char* name;
    std::string target;
    bool warned;
  };
  std::vector<hole_case> cases = {
      {"sparse", sparse, true},
      {"a hole after written data", half_written, true},
      {"written whole", written, false},
  };
#ifdef __linux__
  // Extents allocated but never written read as zeros from memory too, and
  // Linux's file systems report them as holes. (FreeBSD's write zeros.)
  const std::string allocated = scratch.path + "/allocated";
  const int fd = open(allocated.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(posix_fallocate(fd, 0, size), 0);
  close(fd);
  cases.push_back({"allocated but never written", allocated, true});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const run_result result = run_iothrash({c.target, "2", "0.3", "0", "4096", "1", "1"});
    EXPECT_EQ(result.err,
              storage_warning(c.target) + (c.warned ? hole_warning(c.target.c_str(), size) : ""));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(lines_of(result.out).size(), kNrHeaderLines + 1) << result.out;
  }
}

}  // namespace
