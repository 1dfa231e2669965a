// iothrash-sweep: its rules for stopping and for the knee and the peak,
// tried on made-up steps that a stand-in for iothrash prints; its figures
// against those worked out here from the reports it saved, in real sweeps on
// tmpfs, alone and on two "hosts" of pdsh's exec module; an interrupt in the
// middle of a sweep; a refused target; and its command line.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "report/table.h"

namespace {

std::string sweep_script_path() {
  return source_path("scripts/iothrash-sweep");
}

// A folder of programs, as an installation has them: the sweep (a link to
// the source tree's) with an iothrash beside it, which it runs. `program`
// is a path to link to, or the text of a script to stand in for iothrash.
std::string sweep_folder(const scratch_dir& scratch, const std::string& program,
                         bool program_is_script = false) {
  const std::string bin = scratch.path + "/bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink(sweep_script_path(), bin + "/iothrash-sweep");
  if (program_is_script) {
    write_file(bin + "/iothrash", program);
    chmod((bin + "/iothrash").c_str(), 0755);
  } else {
    std::filesystem::create_symlink(program, bin + "/iothrash");
  }
  return bin;
}

run_result run_sweep(const std::string& bin, const std::vector<std::string>& arguments,
                     const run_options& options = {}) {
  std::vector<std::string> argv = {bin + "/iothrash-sweep"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_command(argv, options);
}

// The environment for runs whose awk is FreeBSD's (Debian's original-awk),
// first in the PATH.
std::vector<std::string> with_one_true_awk(const scratch_dir& scratch) {
  const std::string folder = scratch.path + "/one-true-awk";
  std::filesystem::create_directories(folder);
  std::filesystem::create_symlink(trimmed(run_command({"sh", "-c", "command -v original-awk"}).out),
                                  folder + "/awk");
  return {"PATH=" + folder + ":" + getenv("PATH")};
}

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A step's figures, worked out here from its report as the sweep must:
// the hosts' lines added line by line (a report of one host is its own),
// the first line left out of all but the operations.
struct step_figures {
  double median = 0, mean = 0, lowest = 0, highest = 0;
  double read = 0, write = 0;          // medians
  double read_max = 0, write_max = 0;  // ms
  double operations = 0;               // of every line, one second each
  int nr_hosts = 0;
};

step_figures figures_of_step(const std::string& report) {
  std::map<std::string, std::vector<report_line>> hosts;
  for (const std::string& line : lines_of(report)) {
    const size_t colon = line.find(": ");
    const bool prefixed = colon != std::string::npos && line.find('|') > colon;
    const std::string host = prefixed ? line.substr(0, colon) : "";
    if (const std::optional<report_line> figures =
            parse_data_line(prefixed ? line.substr(colon + 2) : line)) {
      hosts[host].push_back(*figures);
    }
  }
  std::vector<report_line> summed;
  step_figures step;
  step.nr_hosts = static_cast<int>(hosts.size());
  for (const auto& [host, lines] : hosts) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (summed.size() <= i) summed.push_back({});
      summed[i][0] += lines[i][0];
      summed[i][kReads + kRate] += lines[i][kReads + kRate];
      summed[i][kWrites + kRate] += lines[i][kWrites + kRate];
      summed[i][kReads + kMaxMs] = std::max(summed[i][kReads + kMaxMs], lines[i][kReads + kMaxMs]);
      summed[i][kWrites + kMaxMs] =
          std::max(summed[i][kWrites + kMaxMs], lines[i][kWrites + kMaxMs]);
    }
  }
  for (const report_line& line : summed) step.operations += line[0];
  if (summed.size() > 2) summed.erase(summed.begin());
  std::vector<double> totals, reads, writes;
  for (const report_line& line : summed) {
    totals.push_back(line[0]);
    reads.push_back(line[kReads + kRate]);
    writes.push_back(line[kWrites + kRate]);
    step.mean += line[0] / summed.size();
    step.read_max = std::max(step.read_max, line[kReads + kMaxMs]);
    step.write_max = std::max(step.write_max, line[kWrites + kMaxMs]);
  }
  step.median = median_of(totals);
  step.lowest = *std::min_element(totals.begin(), totals.end());
  step.highest = *std::max_element(totals.begin(), totals.end());
  step.read = median_of(reads);
  step.write = median_of(writes);
  return step;
}

// One row of the sweep's table, as printed.
struct table_row {
  int threads = 0;
  double median = 0, mean = 0, read = 0, write = 0, mean_us = 0, read_max = 0, write_max = 0;
  std::optional<double> per_block;
  bool unsteady = false;
};

// What the sweep printed on standard output: the table's rows, the lines
// below them, the verdict's knee and peak.
struct sweep_output {
  std::vector<table_row> rows;
  std::vector<std::string> notes;  // the lines between the table and the verdict
  std::string knee, peak;          // the verdict's lines
};

sweep_output parse_output(const std::string& out) {
  sweep_output parsed;
  const std::regex row(
      R"re( *([0-9]+) +([0-9]+) +([0-9]+) +([0-9]+) +([0-9]+) +([0-9.]+) +([0-9.]+) +([0-9.]+)( +[0-9.]+)?( \*)?)re");
  const std::vector<std::string> lines = lines_of(out);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    if (i < 2) continue;  // the header
    if (std::regex_match(lines[i], m, row)) {
      table_row r;
      r.threads = std::stoi(m[1]);
      r.median = std::stod(m[2]);
      r.mean = std::stod(m[3]);
      r.read = std::stod(m[4]);
      r.write = std::stod(m[5]);
      r.mean_us = std::stod(m[6]);
      r.read_max = std::stod(m[7]);
      r.write_max = std::stod(m[8]);
      if (m[9].matched) r.per_block = std::stod(m[9]);
      r.unsteady = m[10].matched;
      parsed.rows.push_back(r);
    } else if (lines[i].starts_with("knee: ")) {
      parsed.knee = lines[i];
    } else if (lines[i].starts_with("peak: ")) {
      parsed.peak = lines[i];
    } else {
      parsed.notes.push_back(lines[i]);
    }
  }
  return parsed;
}

std::string threads_text(int threads) {
  return std::to_string(threads) + (threads == 1 ? " thread" : " threads");
}

// Rounded as printf rounds, half to even.
std::string with_commas(double value) {
  char whole[64];
  snprintf(whole, sizeof whole, "%.0f", value);
  const std::string digits = whole;
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

// A step of a sweep as it ran: its threads over all hosts and its figures.
struct done_step {
  int threads;
  step_figures figures;
  double mean_us() const { return threads * 1e6 / figures.mean; }
  double power() const { return figures.mean / mean_us(); }
};

// The line of progress the sweep must print for each step, in the order
// they ran: its rate, its derived mean, its gain over the step of the next
// fewer threads, and whether it was unsteady.
std::vector<std::string> progress_lines(const std::vector<done_step>& steps) {
  std::vector<std::string> lines;
  for (size_t k = 0; k < steps.size(); ++k) {
    const done_step& step = steps[k];
    char figures[256];
    snprintf(figures, sizeof figures, "%.1f", step.mean_us());
    std::string line = "iothrash-sweep: step " + std::to_string(k + 1) + ", " +
                       threads_text(step.threads) + ": " + with_commas(step.figures.median) +
                       " ops/s, " + figures + " µs mean";
    const done_step* below = nullptr;
    for (size_t j = 0; j < k; ++j) {
      if (steps[j].threads < step.threads &&
          (below == nullptr || steps[j].threads > below->threads))
        below = &steps[j];
    }
    if (below != nullptr) {
      snprintf(figures, sizeof figures, "%+.1f%% over %d",
               100 * (step.figures.median / below->figures.median - 1), below->threads);
      line += std::string(", ") + figures;
    }
    if (step.figures.lowest < 0.8 * step.figures.median ||
        step.figures.highest > 1.2 * step.figures.median) {
      line += "; unsteady";
    }
    lines.push_back(line);
  }
  return lines;
}

// The verdict's line for a step, as the sweep must print it.
std::string verdict_line(const std::string& what, const done_step& step) {
  char us[64];
  snprintf(us, sizeof us, "%.1f", step.mean_us());
  return what + ": " + threads_text(step.threads) + ", " + with_commas(step.figures.median) +
         " operations/s at " + us + " µs mean";
}

// The knee (greatest power) and the peak (highest median) of the steps
// within the bound, fewer threads first in a tie; -1 when there is none.
std::pair<int, int> knee_and_peak(const std::vector<done_step>& steps, double bound_us = 0) {
  int knee = -1, peak = -1;
  for (size_t i = 0; i < steps.size(); ++i) {
    const done_step& s = steps[i];
    if (bound_us > 0 && s.mean_us() > bound_us) continue;
    auto fewer = [&](int other) { return s.threads < steps[other].threads; };
    if (knee < 0 || s.power() > steps[knee].power() ||
        (s.power() == steps[knee].power() && fewer(knee))) {
      knee = static_cast<int>(i);
    }
    if (peak < 0 || s.figures.median > steps[peak].figures.median ||
        (s.figures.median == steps[peak].figures.median && fewer(peak))) {
      peak = static_cast<int>(i);
    }
  }
  return {knee, peak};
}

// Expects the table to hold each step's figures, in the order of their
// threads, as far as the printed digits go; with `blocks`, the operations
// of the steps run so far over them, in the order they ran.
void expect_table(const sweep_output& output, std::vector<done_step> steps, double blocks,
                  const std::string& name) {
  std::vector<double> so_far;
  double operations = 0;
  for (const done_step& step : steps) so_far.push_back(operations += step.figures.operations);
  std::vector<size_t> order(steps.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return steps[a].threads < steps[b].threads; });
  ASSERT_EQ(output.rows.size(), steps.size()) << name;
  for (size_t i = 0; i < order.size(); ++i) {
    const done_step& step = steps[order[i]];
    const table_row& row = output.rows[i];
    SCOPED_TRACE(name + ": " + threads_text(step.threads));
    EXPECT_EQ(row.threads, step.threads);
    EXPECT_NEAR(row.median, step.figures.median, 0.5 + 1e-6);
    EXPECT_NEAR(row.mean, step.figures.mean, 0.5 + 1e-6);
    EXPECT_NEAR(row.read, step.figures.read, 0.5 + 1e-6);
    EXPECT_NEAR(row.write, step.figures.write, 0.5 + 1e-6);
    EXPECT_NEAR(row.mean_us, step.mean_us(), 0.05 + 1e-6);
    EXPECT_NEAR(row.read_max, step.figures.read_max, 1e-6);
    EXPECT_NEAR(row.write_max, step.figures.write_max, 1e-6);
    EXPECT_EQ(row.unsteady, step.figures.lowest < 0.8 * step.figures.median ||
                                step.figures.highest > 1.2 * step.figures.median);
    if (blocks > 0) {
      ASSERT_TRUE(row.per_block.has_value());
      EXPECT_NEAR(*row.per_block, so_far[order[i]] / blocks, 0.05 + 1e-6);
    } else {
      EXPECT_FALSE(row.per_block.has_value());
    }
  }
}

// The reports a sweep left with `prefix`, by their threads per host.
std::map<int, std::string> reports_left(const std::string& prefix) {
  std::map<int, std::string> reports;
  const std::filesystem::path folder = std::filesystem::path(prefix).parent_path();
  const std::string start = std::filesystem::path(prefix).filename().string() + "-t";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string file = entry.path().filename();
    if (!file.starts_with(start) || !file.ends_with(".txt")) continue;
    reports[std::stoi(file.substr(start.size()))] = read_file(entry.path());
  }
  return reports;
}

// A made-up step: the total rate of the device at so many threads, with
// lines that vary by 2% or, unsteady, by 30%; or the message with which the
// stand-in fails the step.
struct made_up_step {
  made_up_step() = default;
  made_up_step(int threads_, double rate_) : threads(threads_), rate(rate_) {}
  int threads = 0;
  double rate = 0;
  bool unsteady = false;
  std::string failure;
};

// A made-up report: a start-up line at half the rate, then three lines
// around it, 70% reads; latencies of a closed loop with the largest
// maximum in the second line kept.
std::string made_up_report(const made_up_step& step) {
  const std::vector<double> factors = step.unsteady ? std::vector<double>{0.5, 0.7, 1.0, 1.05}
                                                    : std::vector<double>{0.5, 0.98, 1.0, 1.03};
  std::string report = kReportHeader;
  for (size_t i = 0; i < factors.size(); ++i) {
    const double total = step.rate * factors[i], mean_ms = step.threads * 1e3 / total;
    const double peak = i == 2 ? 9 : 3 + static_cast<double>(i);
    char line[4096];
    const int length = format_report_line(
        line, sizeof line, total, {total * 0.7, mean_ms / 3, mean_ms, mean_ms * peak, mean_ms / 4},
        {total * 0.3, mean_ms / 2, mean_ms * 1.5, mean_ms * peak * 1.5, mean_ms / 4});
    report.append(line, static_cast<size_t>(length));
  }
  return report;
}

// It prints the made-up report of its threads, or fails as told, and keeps
// a list of the command lines it was given.
constexpr char kStandIn[] = R"(#!/bin/sh
printf '%s\n' "$*" >>"$IOTHRASH_TEST_MADE_UP/calls"
if [ -e "$IOTHRASH_TEST_MADE_UP/t$2.failure" ]; then
  cat "$IOTHRASH_TEST_MADE_UP/t$2.failure" >&2
  exit 1
fi
exec cat "$IOTHRASH_TEST_MADE_UP/t$2.txt"
)";

struct rules_case {
  const char* name;
  std::vector<std::string> options;
  std::vector<made_up_step> device;
  std::vector<int> expected_run;  // the threads of the steps, in the order they ran
  std::string expected_stop;      // the line after the table
  std::string expected_next;      // what the progress says once the doubling stops
  int expected_knee, expected_peak;
  double bound_us;  // 0: none
  int expected_status;
};

// The rules for stopping, the knee and the peak, on made-up devices that
// the stand-in plays; each sweep run with Debian's awk and with FreeBSD's,
// which must print the same.
TEST(Sweep, RulesOnMadeUpSteps) {
  SKIP_UNLESS_PROGRAM("sh");
  SKIP_UNLESS_PROGRAM("awk");
  auto linear = [](std::vector<int> threads, double per_thread) {
    std::vector<made_up_step> device;
    for (int t : threads) device.push_back({t, per_thread * t});
    return device;
  };
  std::vector<made_up_step> falling = {{1, 1000}, {2, 1900}, {3, 2800},  {4, 3600},
                                       {6, 4500}, {8, 5000}, {16, 4000}, {32, 3000}};
  std::vector<made_up_step> unsteady = linear({1, 2, 3, 4}, 1000);
  unsteady[1].unsteady = true;
  std::vector<made_up_step> failing = linear({1, 2, 4}, 1000);
  failing[2].failure = "thrasher read or write: Input/output error\n";
  const rules_case cases[] = {
      // Power, rate squared over threads, grows with every doubling: the
      // knee is the last doubling, 8; beside it 6, as 11 passes -m.
      {"never saturates within -m",
       {"-m", "8"},
       linear({1, 2, 4, 6, 8}, 1000),
       {1, 2, 4, 8, 6},
       "stop: reached -m, 8 threads, still gaining +100.0%: the knee may lie beyond",
       "the knee so far at 8 threads; next, 6 threads",
       8,
       8,
       0,
       0},
      // Gains of 90%, 89%, 39%, -20%, -25%: the doublings stop at 32. The
      // knee of the doublings, 4, has 3 and 6 beside it; 6 has more power
      // still, and the peak is 8's rate.
      {"falls past its peak",
       {},
       falling,
       {1, 2, 4, 8, 16, 32, 3, 6},
       "stop: two doublings in a row, to 16 and 32 threads, each added under 10%",
       "the knee so far at 4 threads; next, 3 and 6 threads",
       6,
       8,
       0,
       0},
      // With -g 40, 8's gain of 39% and 16's fall end it one doubling sooner.
      {"a gain of its own",
       {"-g", "40"},
       falling,
       {1, 2, 4, 8, 16, 3, 6},
       "stop: two doublings in a row, to 8 and 16 threads, each added under 40%",
       "the knee so far at 4 threads; next, 3 and 6 threads",
       6,
       8,
       0,
       0},
      {"an unsteady step",
       {"-m", "4"},
       unsteady,
       {1, 2, 4, 3},
       "stop: reached -m, 4 threads, still gaining +100.0%: the knee may lie beyond",
       "the knee so far at 4 threads; next, 3 threads",
       4,
       4,
       0,
       0},
      // The derived mean is about 1000 µs up to 4 threads, 1329 at 8: the
      // doublings stop there, and neither 8 nor 6 (1196 µs), though faster,
      // can be the knee or the peak.
      {"a bound on the mean",
       {"-l", "1000"},
       {{1, 1000}, {2, 2000}, {3, 3000}, {4, 4000}, {6, 5000}, {8, 6000}},
       {1, 2, 4, 8, 3, 6},
       "stop: the derived mean at 8 threads, 1328.9 µs, passed the bound of 1000 µs",
       "the knee so far at 4 threads; next, 3 and 6 threads",
       4,
       4,
       1000,
       0},
      // The third step fails: the two before it are the table.
      {"a step that fails",
       {},
       failing,
       {1, 2, 4},
       "stop: the step at 4 threads failed with status 1, and is left out",
       "",
       2,
       2,
       0,
       1},
  };
  std::vector<std::vector<std::string>> awk_environments = {{}};
  if (have_program("original-awk")) {
    awk_environments.push_back({});
  } else {
    std::cout << "original-awk is missing: FreeBSD's awk is not tried\n";
  }
  for (const rules_case& c : cases) {
    std::string outputs[2];
    for (size_t k = 0; k < awk_environments.size(); ++k) {
      SCOPED_TRACE(std::string(c.name) + (k == 0 ? "" : ", with FreeBSD's awk"));
      scratch_dir scratch;
      const std::string bin = sweep_folder(scratch, kStandIn, true);
      const std::string made_up = scratch.path + "/made-up";
      std::map<int, made_up_step> by_threads;
      for (const made_up_step& step : c.device) {
        by_threads[step.threads] = step;
        write_file(made_up + "/t" + std::to_string(step.threads) + ".txt", made_up_report(step));
        if (!step.failure.empty())
          write_file(made_up + "/t" + std::to_string(step.threads) + ".failure", step.failure);
      }
      // 1024 blocks of 4 KiB, never read: the stand-in does no I/O.
      const std::string target = scratch.make_sparse("target", 4 << 20);
      run_options options;
      if (k == 1) options.environment = with_one_true_awk(scratch);
      options.environment.push_back("IOTHRASH_TEST_MADE_UP=" + made_up);
      const std::string prefix = scratch.path + "/sweep";
      std::vector<std::string> arguments = c.options;
      arguments.insert(arguments.end(), {"-d", "3", "-o", prefix, target, "0.3", "0", "4096"});
      const run_result result = run_sweep(bin, arguments, options);
      EXPECT_EQ(result.exit_status, c.expected_status) << result.err;
      outputs[k] = std::regex_replace(result.out + result.err, std::regex(scratch.path), "SCRATCH");

      // The steps it ran, each with the load and the sampling of a step.
      std::vector<std::string> expected_calls;
      for (int t : c.expected_run)
        expected_calls.push_back(target + " " + std::to_string(t) + " 0.3 0 4096 1 3");
      EXPECT_EQ(lines_of(read_file(made_up + "/calls")), expected_calls);

      std::vector<done_step> steps;
      std::set<int> kept;
      for (int t : c.expected_run) {
        if (!by_threads[t].failure.empty()) continue;
        steps.push_back({t, figures_of_step(made_up_report(by_threads[t]))});
        kept.insert(t);
      }
      std::set<int> left;
      for (const auto& [t, report] : reports_left(prefix)) {
        left.insert(t);
        EXPECT_EQ(report, made_up_report(by_threads[t])) << t << " threads";
      }
      EXPECT_EQ(left, kept) << "the reports left are the steps of the table";

      const sweep_output output = parse_output(result.out);
      expect_table(output, steps, 1024, c.name);
      std::vector<std::string> notes = {c.expected_stop};
      for (const made_up_step& step : c.device) {
        if (step.unsteady) {
          notes.insert(notes.begin(),
                       "* a line outside 0.8 to 1.2 times the step's median: "
                       "unsteady, run longer (-d)");
        }
      }
      EXPECT_EQ(output.notes, notes);
      // The verdict names the expected steps, with their figures.
      const auto [knee, peak] = knee_and_peak(steps, c.bound_us);
      ASSERT_GE(knee, 0);
      EXPECT_EQ(steps[knee].threads, c.expected_knee);
      EXPECT_EQ(steps[peak].threads, c.expected_peak);
      EXPECT_EQ(output.knee, verdict_line("knee", steps[knee]));
      EXPECT_EQ(output.peak, verdict_line("peak", steps[peak]));

      // A line of progress for each step, and when the doubling stops, why
      // and what comes next.
      std::vector<std::string> progress;
      for (const std::string& line : lines_of(result.err)) {
        if (line.starts_with("iothrash-sweep: step ") ||
            line.starts_with("iothrash-sweep: stop ") ||
            line.starts_with("iothrash-sweep: the knee ")) {
          progress.push_back(line);
        }
      }
      std::vector<std::string> expected_progress = progress_lines(steps);
      if (!c.expected_next.empty()) {
        // After the last doubling, before the steps beside the knee.
        size_t doublings = 0;
        while (doublings < steps.size() && steps[doublings].threads == 1 << doublings) ++doublings;
        expected_progress.insert(expected_progress.begin() + static_cast<long>(doublings),
                                 {"iothrash-sweep: stop doubling: " + c.expected_stop.substr(6),
                                  "iothrash-sweep: " + c.expected_next});
      }
      EXPECT_EQ(progress, expected_progress);

      // What the stand-in said of the failing step reaches the user
      // unchanged, followed by the sweep's own word.
      for (const made_up_step& step : c.device) {
        if (step.failure.empty()) continue;
        EXPECT_NE(
            result.err.find("\n" + step.failure + "iothrash-sweep: the step at " +
                            threads_text(step.threads) + " failed with status 1; the sweep ends\n"),
            std::string::npos)
            << result.err;
      }
      if (have_program("gnuplot")) {
        EXPECT_EQ(read_file(prefix + ".png").substr(1, 3), "PNG");
      }
    }
    if (awk_environments.size() == 2) {
      EXPECT_EQ(outputs[0], outputs[1]) << c.name << ": FreeBSD's awk printed otherwise";
    }
  }
}

// The sweep's lines of progress for its steps, as printed.
std::vector<std::string> step_lines(const std::string& err) {
  std::vector<std::string> lines;
  for (const std::string& line : lines_of(err)) {
    if (line.starts_with("iothrash-sweep: step ")) lines.push_back(line);
  }
  return lines;
}

// Steps worked out here from the reports a sweep left, in the order they
// ran (the order of the progress lines on standard error).
std::vector<done_step> steps_from(const std::string& prefix, const std::string& err,
                                  int threads_per_count = 1) {
  const std::map<int, std::string> reports = reports_left(prefix);
  std::vector<done_step> steps;
  const std::regex progress(R"re(iothrash-sweep: step [0-9]+, ([0-9]+) threads?: .*)re");
  for (const std::string& line : lines_of(err)) {
    std::smatch m;
    if (!std::regex_match(line, m, progress)) continue;
    const int threads = std::stoi(m[1]);
    const auto report = reports.find(threads / threads_per_count);
    EXPECT_NE(report, reports.end()) << line;
    if (report != reports.end()) steps.push_back({threads, figures_of_step(report->second)});
  }
  EXPECT_EQ(steps.size(), reports.size()) << err;
  return steps;
}

// A real sweep of short steps on tmpfs: its table and verdict are those of
// the reports it saved, and the steps it ran follow the rules.
TEST(Sweep, EndToEndOnTmpfsIsWhatItsReportsSay) {
  SKIP_UNLESS_PROGRAM("sh");
  SKIP_UNLESS_PROGRAM("awk");
  scratch_dir targets(direct_io_scratch_parent());
  const std::string target = targets.make_file("target", 8 << 20);
  scratch_dir scratch;
  const std::string bin = sweep_folder(scratch, iothrash_path());
  const std::string prefix = scratch.path + "/run";
  run_options options;
  options.timeout_seconds = 120;
  const run_result result =
      run_sweep(bin, {"-d", "3", "-m", "4", "-o", prefix, target, "0.3", "0", "4096"}, options);
  ASSERT_EQ(result.exit_status, 0) << result.err;

  const std::vector<done_step> steps = steps_from(prefix, result.err);
  ASSERT_GE(steps.size(), 3u);
  // Doublings to -m, then the steps beside the knee of the doublings not run
  // yet: none beside 1, 3 beside 2 and 4 (1 ran, 6 passes -m).
  std::vector<int> run;
  for (const done_step& step : steps) run.push_back(step.threads);
  const auto [knee_of_doublings, unused] =
      knee_and_peak(std::vector<done_step>(steps.begin(), steps.begin() + 3));
  std::vector<int> expected_run = {1, 2, 4};
  if (steps[knee_of_doublings].threads > 1) expected_run.push_back(3);
  EXPECT_EQ(run, expected_run);

  // Every step's warning, as iothrash gives it, and a line of progress.
  const std::string warning = storage_warning(target);
  size_t nr_warnings = 0;
  for (const std::string& line : lines_of(result.err)) nr_warnings += line + "\n" == warning;
  if (!warning.empty()) {
    EXPECT_EQ(nr_warnings, steps.size()) << result.err;
  }

  EXPECT_EQ(step_lines(result.err), progress_lines(steps));
  const sweep_output output = parse_output(result.out);
  expect_table(output, steps, (8 << 20) / 4096, "tmpfs");
  const auto [knee, peak] = knee_and_peak(steps);
  ASSERT_GE(knee, 0);
  EXPECT_EQ(output.knee, verdict_line("knee", steps[knee]));
  EXPECT_EQ(output.peak, verdict_line("peak", steps[peak]));
  if (have_program("gnuplot")) {
    EXPECT_NE(result.err.find("iothrash-plot: wrote " + prefix + ".png\n"), std::string::npos);
    EXPECT_EQ(read_file(prefix + ".png").substr(1, 3), "PNG");
  }
}

// Whether the process `pid` has ended (and been reaped), waiting up to
// `timeout_seconds` for it.
bool ended_within(pid_t pid, double timeout_seconds) {
  for (double waited = 0; waited < timeout_seconds; waited += 0.1) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    usleep(100000);
  }
  return false;
}

// An interrupt while the third step runs: that step's run is stopped and its
// report removed, and the two steps done are the table and the verdict. The
// step at 4 threads would run until stopped, in a session of its own, out
// of reach of anything but the sweep's own stop.
TEST(Sweep, InterruptEndsWithTheStepsDone) {
  SKIP_UNLESS_PROGRAM("sh");
  SKIP_UNLESS_PROGRAM("awk");
  SKIP_UNLESS_PROGRAM("setsid");
  scratch_dir targets(direct_io_scratch_parent());
  const std::string target = targets.make_file("target", 8 << 20);
  scratch_dir scratch;
  const std::string pids = scratch.path + "/pids";
  const std::string bin = sweep_folder(scratch, R"(#!/bin/sh
echo $$ >>"$IOTHRASH_TEST_PIDS"
if [ "$2" = 4 ]; then set -- "$1" "$2" "$3" "$4" "$5" "$6" 0; fi
exec setsid ")" + iothrash_path() + R"(" "$@"
)",
                                       true);
  const std::string prefix = scratch.path + "/run";
  run_options options;
  options.timeout_seconds = 120;
  options.environment = {"IOTHRASH_TEST_PIDS=" + pids};
  options.stop_after_error_text = "iothrash-sweep: step 2, ";
  // -g 0: only rates that fall twice in a row would end it before 4 steps.
  const run_result result =
      run_sweep(bin, {"-d", "3", "-g", "0", "-o", prefix, target, "0.3", "0", "4096"}, options);
  EXPECT_EQ(result.exit_status, 130) << result.err;
  EXPECT_FALSE(result.timed_out) << "the sweep waited for a step it did not stop";
  const std::vector<done_step> steps = steps_from(prefix, result.err);
  ASSERT_EQ(steps.size(), 2u) << result.err;
  EXPECT_EQ(steps[0].threads, 1);
  EXPECT_EQ(steps[1].threads, 2);
  const sweep_output output = parse_output(result.out);
  expect_table(output, steps, (8 << 20) / 4096, "interrupted");
  // The interrupt came while the step at 4 threads ran, or, on a slow
  // machine, before it started; a step stopped before its program wrote its
  // number has nothing left to stop.
  const std::vector<std::string> started = lines_of(read_file(pids));
  // The note on unsteady steps may stand above it on a busy machine.
  ASSERT_FALSE(output.notes.empty()) << result.out;
  const std::string& stop = output.notes.back();
  if (stop == "stop: interrupted") {
    EXPECT_EQ(started.size(), 2u);
  } else {
    EXPECT_EQ(stop, "stop: interrupted during the step at 4 threads, which is left out");
    ASSERT_GE(started.size(), 2u);
    ASSERT_LE(started.size(), 3u);
    if (started.size() == 3) {
      const pid_t third = static_cast<pid_t>(std::stol(started[2]));
      const bool stopped = ended_within(third, 20);
      EXPECT_TRUE(stopped) << "the step at 4 threads still runs";
      if (!stopped) kill(third, SIGKILL);
    }
  }
  const auto [knee, peak] = knee_and_peak(steps);
  EXPECT_EQ(output.knee, verdict_line("knee", steps[knee]));
  EXPECT_EQ(output.peak, verdict_line("peak", steps[peak]));
  EXPECT_FALSE(std::filesystem::exists(prefix + "-t4.txt"));
}

// iothrash's refusal reaches the user word for word, and the sweep ends
// with status 1, no table and no report.
TEST(Sweep, RefusedTargetIsIothrashsWordAndStatus1) {
  SKIP_UNLESS_PROGRAM("sh");
  SKIP_UNLESS_PROGRAM("awk");
  scratch_dir scratch;
  const std::string bin = sweep_folder(scratch, iothrash_path());
  const std::string prefix = scratch.path + "/run";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
  } cases[] = {
      {"a missing file", {scratch.path + "/missing", "0.3", "0", "4096"}},
      {"a folder", {scratch.path, "0", "0", "4096"}},
      {"an io_size that is no multiple of 512", {scratch.path + "/bin", "0", "0", "1000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // What the same iothrash says of the first step's command, run directly.
    std::vector<std::string> first_step = {bin + "/iothrash", c.arguments[0], "1"};
    first_step.insert(first_step.end(), c.arguments.begin() + 1, c.arguments.end());
    first_step.insert(first_step.end(), {"1", "3"});
    const run_result direct = run_command(first_step);
    ASSERT_EQ(direct.exit_status, 1) << direct.err;
    ASSERT_FALSE(direct.err.empty());

    std::vector<std::string> arguments = {"-o", prefix};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const run_result result = run_sweep(bin, arguments);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, direct.err +
                              "iothrash-sweep: the step at 1 thread failed with status "
                              "1; the sweep ends\n");
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(reports_left(prefix).empty());
  }
}

// The same sweep on two "hosts" at once, through pdsh's exec module, which
// runs the command here for each, %h standing for the host: the table
// counts the threads over both and adds their rates line by line. A host
// that fails fails the step.
TEST(Sweep, ManyHostsThroughPdsh) {
  SKIP_UNLESS_PROGRAM("sh");
  SKIP_UNLESS_PROGRAM("awk");
  SKIP_UNLESS_PROGRAM("pdsh");
  scratch_dir targets(direct_io_scratch_parent());
  for (const char* host : {"h1", "h2"}) targets.make_file(std::string("target.") + host, 8 << 20);
  scratch_dir scratch;
  const std::string bin = sweep_folder(scratch, iothrash_path());
  const std::string prefix = scratch.path + "/hosts";
  run_options options;
  options.timeout_seconds = 120;
  options.environment = {"PDSH_RCMD_TYPE=exec"};
  const run_result result = run_sweep(bin,
                                      {"-w", "h[1-2]", "-d", "3", "-m", "2", "-o", prefix,
                                       targets.path + "/target.%h", "0.3", "0", "4096"},
                                      options);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  // Each host's warning, after its name, as pdsh passes it on.
  for (const char* host : {"h1", "h2"}) {
    const std::string warning = storage_warning(targets.path + "/target." + host);
    if (!warning.empty()) {
      EXPECT_NE(result.err.find(std::string(host) + ": " + warning), std::string::npos)
          << result.err;
    }
  }
  const std::vector<done_step> steps = steps_from(prefix, result.err, 2);
  ASSERT_EQ(steps.size(), 2u) << result.err;
  EXPECT_EQ(steps[0].threads, 2);
  EXPECT_EQ(steps[1].threads, 4);
  for (const done_step& step : steps) EXPECT_EQ(step.figures.nr_hosts, 2);
  EXPECT_EQ(step_lines(result.err), progress_lines(steps));
  const sweep_output output = parse_output(result.out);
  expect_table(output, steps, 0, "two hosts");
  EXPECT_NE(std::find(output.notes.begin(), output.notes.end(),
                      "threads: over all 2 hosts, from 1 to 2 on each"),
            output.notes.end())
      << result.out;
  const auto [knee, peak] = knee_and_peak(steps);
  EXPECT_EQ(output.knee, verdict_line("knee", steps[knee]));
  EXPECT_EQ(output.peak, verdict_line("peak", steps[peak]));

  // h2's target missing: pdsh -S fails the step, and h2's word reaches the user.
  std::filesystem::remove(targets.path + "/target.h2");
  const run_result failed = run_sweep(bin,
                                      {"-w", "h[1-2]", "-d", "3", "-o", prefix + "-2",
                                       targets.path + "/target.%h", "0", "0", "4096"},
                                      options);
  EXPECT_EQ(failed.exit_status, 1) << failed.err;
  EXPECT_NE(failed.err.find("h2: open: No such file or directory\n"), std::string::npos)
      << failed.err;
  EXPECT_TRUE(failed.err.ends_with(
      "iothrash-sweep: the step at 1 thread on each host failed with status 1; the sweep ends\n"))
      << failed.err;
  EXPECT_EQ(failed.out, "");
}

struct command_line_case {
  const char* name;
  std::vector<std::string> arguments;
  int exit_status;
  std::string expected_err;  // "USAGE" stands for the usage message
  std::string expected_out;
};

TEST(Sweep, CommandLine) {
  SKIP_UNLESS_PROGRAM("sh");
  scratch_dir scratch;
  // An iothrash that must never run: every case ends before the first step.
  const std::string bin = sweep_folder(scratch, "#!/bin/sh\necho ran >&2\nexit 3\n", true);
  const std::string usage =
      "usage: iothrash-sweep [-d nr_seconds_per_step] [-g min_gain_percent] [-l max_mean_us] "
      "[-m max_nr_threads] [-o prefix] [-w hosts] filename write_fraction_of_io "
      "fsync_fraction_of_writes io_size\n"
      "options go before or after the arguments; after --, every argument is iothrash's\n";
  const std::string load[] = {"target", "0.3", "0", "4096"};
  auto with_load = [&](std::vector<std::string> options) {
    options.insert(options.end(), std::begin(load), std::end(load));
    return options;
  };
  const command_line_case cases[] = {
      {"no arguments", {}, 1, "USAGE", ""},
      {"three arguments", {"target", "0.3", "0"}, 1, "USAGE", ""},
      {"help", {"--help"}, 0, "", "USAGE"},
      {"-h among the arguments", with_load({"-h"}), 0, "", "USAGE"},
      {"an unknown option", with_load({"-x"}), 1, "iothrash-sweep: unknown option -x\nUSAGE", ""},
      {"an unknown long option", with_load({"--steps=3"}), 1,
       "iothrash-sweep: unknown option --steps=3\nUSAGE", ""},
      {"an option without its value",
       {"target", "0.3", "0", "4096", "-d"},
       1,
       "iothrash-sweep: -d needs a value\nUSAGE",
       ""},
      {"steps of 2 s", with_load({"-d", "2"}), 1,
       "iothrash-sweep: -d takes a whole number of seconds from 3 up, not '2'\n", ""},
      {"steps of 3.5 s", with_load({"-d3.5"}), 1,
       "iothrash-sweep: -d takes a whole number of seconds from 3 up, not '3.5'\n", ""},
      {"no threads at most", with_load({"-m", "0"}), 1,
       "iothrash-sweep: -m takes a whole number of threads from 1 up, not '0'\n", ""},
      {"a gain with a unit", with_load({"-g", "10%"}), 1,
       "iothrash-sweep: -g takes a percentage from 0 up, such as 10 or 2.5, not '10%'\n", ""},
      {"a bound of 0", with_load({"-l", "0.0"}), 1,
       "iothrash-sweep: -l takes a number of microseconds above 0, such as 500 or 2.5, not "
       "'0.0'\n",
       ""},
      {"an empty prefix", with_load({"-o", ""}), 1,
       "iothrash-sweep: -o takes the start of the files' names, not ''\n", ""},
      {"a prefix in a missing folder", with_load({"-o", scratch.path + "/missing/run"}), 1,
       "iothrash-sweep: " + scratch.path + "/missing/run: cannot create a file in " + scratch.path +
           "/missing\n",
       ""},
  };
  for (const command_line_case& c : cases) {
    const run_result result = run_sweep(bin, c.arguments);
    std::string expected_err = c.expected_err;
    if (expected_err.ends_with("USAGE")) expected_err.replace(expected_err.size() - 5, 5, usage);
    EXPECT_EQ(result.exit_status, c.exit_status) << c.name;
    EXPECT_EQ(result.err, expected_err) << c.name;
    EXPECT_EQ(result.out, c.expected_out == "USAGE" ? usage : c.expected_out) << c.name;
  }

  // With -w, a name that a remote shell would take apart.
  if (have_program("pdsh")) {
    const run_result blank = run_sweep(bin, {"-w", "h1", "a target", "0", "0", "4096"});
    EXPECT_EQ(blank.err,
              "iothrash-sweep: a target: a name that a remote shell would take apart; with -w, "
              "use letters, digits and _ . / % + , : @ = - only\n");
    EXPECT_EQ(blank.exit_status, 1);
  }
  // Alone, without its awk parts beside it or an iothrash anywhere.
  const std::string alone = scratch.path + "/alone/iothrash-sweep";
  write_file(alone, read_file(sweep_script_path()));
  chmod(alone.c_str(), 0755);
  const run_result missing_awk = run_command({alone, "target", "0", "0", "4096"});
  EXPECT_EQ(missing_awk.err, "iothrash-sweep: " + scratch.path +
                                 "/alone/iothrash-plot.awk: missing; it is installed beside "
                                 "iothrash-sweep\n");
  EXPECT_EQ(missing_awk.exit_status, 1);
  const std::string linked = scratch.path + "/linked";
  std::filesystem::create_directories(linked);
  std::filesystem::create_symlink(sweep_script_path(), linked + "/iothrash-sweep");
  run_options no_iothrash;
  no_iothrash.environment = {"PATH=/usr/bin:/bin"};
  if (!have_program("/usr/bin/iothrash") && !have_program("/bin/iothrash")) {
    const run_result missing_program =
        run_command({linked + "/iothrash-sweep", "target", "0", "0", "4096"}, no_iothrash);
    EXPECT_EQ(missing_program.err, "iothrash-sweep: needs iothrash, beside it or in the PATH\n");
    EXPECT_EQ(missing_program.exit_status, 1);
  }
}

}  // namespace
