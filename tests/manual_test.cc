// The manual pages as groff and man render them: free of warnings, within an
// 80-column terminal, each naming its own program and pointing to the others,
// and in step with the program it describes: its usage message, the
// report's header, and every message it can print, none of the others'.
#include <ctype.h>
#include <errno.h>
#include <string.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "load/thrasher.h"
#include "setup/start_run.h"
#include "target/disk_holder.h"
#include "target/file_users.h"
#include "target/memory_backing.h"
#include "target/target_extent.h"

namespace {

// The pages, each of one program, and the others that it names first under
// SEE ALSO.
struct manual_page {
  const char* program;
  const char* path;  // below the source tree's top
  const char* other_programs[2];
};
const manual_page kIothrashPage = {
    "iothrash", "man/iothrash.1", {"iothrash-plot", "iothrash-sweep"}};
const manual_page kPlotPage = {
    "iothrash-plot", "man/iothrash-plot.1", {"iothrash", "iothrash-sweep"}};
const manual_page kSweepPage = {
    "iothrash-sweep", "man/iothrash-sweep.1", {"iothrash", "iothrash-plot"}};
const manual_page kPages[] = {kIothrashPage, kPlotPage, kSweepPage};

// The page as plain text (no bold, underline or colour). With a very long
// line length no paragraph is broken, so each stands on one line.
std::string render_manual(const manual_page& page, bool unbroken) {
  std::vector<std::string> argv = {"groff", "-man", "-Tutf8", "-P-cbou"};
  if (unbroken) argv.push_back("-rLL=3000n");
  argv.push_back(source_path(page.path));
  const run_result result = run_command(argv);
  EXPECT_EQ(result.exit_status, 0) << page.path << ": " << result.err;
  return result.out;
}

std::string squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The lines of one section of rendered text, from its heading to the next
// (headings stand at the left margin in capitals; so may an example's lines),
// as printed; empty lines left out.
std::vector<std::string> section_of(const std::string& text, const std::string& heading) {
  std::vector<std::string> lines;
  bool inside = false;
  for (const std::string& line : lines_of(text)) {
    if (!line.empty() && isupper(static_cast<unsigned char>(line[0]))) {
      inside = line == heading;
      continue;
    }
    if (inside && !squeezed(line).empty()) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> squeezed_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) out.push_back(squeezed(line));
  return out;
}

std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

TEST(ManualPage, RendersWithoutWarnings) {
  SKIP_UNLESS_PROGRAM("groff");
  for (const manual_page& page : kPages) {
    const run_result result =
        run_command({"groff", "-man", "-Tutf8", "-ww", "-z", source_path(page.path)});
    EXPECT_EQ(result.exit_status, 0) << page.path;
    EXPECT_EQ(result.err, "") << page.path;
  }
}

TEST(ManualPage, FitsAnEightyColumnTerminal) {
  SKIP_UNLESS_PROGRAM("man");
  run_options options;
  options.environment = {"MANWIDTH=80"};
  for (const manual_page& page : kPages) {
    SCOPED_TRACE(page.path);
    const run_result result =
        run_command({"man", "--warnings", "-l", source_path(page.path)}, options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> lines = lines_of(result.out);
    EXPECT_GT(lines.size(), 100u);
    for (size_t i = 0; i < lines.size(); ++i) {
      size_t columns = 0;
      for (unsigned char c : lines[i]) columns += (c & 0xc0) != 0x80;  // UTF-8 lead bytes
      EXPECT_LE(columns, 80u) << "line " << i + 1 << ": " << lines[i];
    }
  }
}

// man, apropos and lintian take a page's subject from its NAME line; a reader
// of one page finds the others first under SEE ALSO.
TEST(ManualPage, NamesItsOwnProgramAndPointsToTheOthers) {
  SKIP_UNLESS_PROGRAM("groff");
  for (const manual_page& page : kPages) {
    SCOPED_TRACE(page.path);
    const std::string text = render_manual(page, true);
    const std::vector<std::string> name = squeezed_lines(section_of(text, "NAME"));
    ASSERT_EQ(name.size(), 1u);
    EXPECT_TRUE(name[0].starts_with(std::string(page.program) + " - ")) << name[0];
    const std::vector<std::string> see_also = squeezed_lines(section_of(text, "SEE ALSO"));
    ASSERT_FALSE(see_also.empty());
    EXPECT_TRUE(see_also[0].starts_with(std::string(page.other_programs[0]) + "(1), " +
                                        page.other_programs[1] + "(1),"))
        << see_also[0];
  }
}

std::string sweep_script_path() {
  return source_path("scripts/iothrash-sweep");
}

// The forms of a script's usage message: the first after "usage: ", the
// others under it, indented; the notes that follow are none.
std::vector<std::string> script_forms(const std::string& script, const std::string& name) {
  const std::vector<std::string> usage = lines_of(run_command({script}).err);
  EXPECT_GE(usage.size(), 2u) << script;
  if (usage.empty() || !usage[0].starts_with("usage: " + name + " ")) {
    ADD_FAILURE() << script << ": " << (usage.empty() ? "no usage" : usage[0]);
    return {};
  }
  std::vector<std::string> forms = {usage[0].substr(std::string("usage: ").size())};
  for (size_t i = 1; i < usage.size(); ++i) {
    if (usage[i].starts_with(" ")) forms.push_back(squeezed(usage[i]));
  }
  return forms;
}

TEST(ManualPage, SynopsisIsWhatTheUsageMessageSays) {
  SKIP_UNLESS_PROGRAM("groff");
  const std::string iothrash_usage = first_line(run_iothrash({}).err);
  const std::string iothrash_prefix = "usage: " + iothrash_path() + " ";
  ASSERT_TRUE(iothrash_usage.starts_with(iothrash_prefix)) << iothrash_usage;

  const struct {
    const manual_page& page;
    std::vector<std::string> forms;
  } rows[] = {
      {kIothrashPage, {"iothrash " + iothrash_usage.substr(iothrash_prefix.size())}},
      {kPlotPage, script_forms(plot_script_path(), "iothrash-plot")},
      {kSweepPage, script_forms(sweep_script_path(), "iothrash-sweep")},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(squeezed_lines(section_of(render_manual(row.page, true), "SYNOPSIS")), row.forms)
        << row.page.path;
  }
}

TEST(ManualPage, OutputShowsTheReportAsTheProgramPrintsIt) {
  SKIP_UNLESS_PROGRAM("groff");
  scratch_dir scratch(direct_io_scratch_parent());
  const std::vector<std::string> printed =
      lines_of(record_report(scratch, {"1", "0.5", "0", "4096", "1", "1"}));
  ASSERT_EQ(printed.size(), 4u);

  // The example block stands at the left margin, character for character.
  const std::vector<std::string> output = section_of(render_manual(kIothrashPage, false), "OUTPUT");
  size_t at = 0;
  while (at < output.size() && output[at] != printed[0]) ++at;
  ASSERT_LT(at + 3, output.size()) << "no header line as the program prints it";
  EXPECT_EQ(output[at + 1], printed[1]);
  EXPECT_EQ(output[at + 2], printed[2]);
  // The sample line: eleven figures in the program's widths, bars under the
  // header's.
  const std::string& sample = output[at + 3];
  const std::string figure = R"( *[0-9]+\.[0-9])";
  const std::string half = figure + figure + figure + figure + figure;
  EXPECT_TRUE(std::regex_match(sample, std::regex(figure + " \\|" + half + " \\|" + half)))
      << sample;
  EXPECT_EQ(sample.size(), printed[1].size()) << sample;
  EXPECT_EQ(sample.find('|'), printed[1].find('|')) << sample;
  EXPECT_EQ(sample.rfind('|'), printed[1].rfind('|')) << sample;
}

// The sweep's table as its page shows it: its header lines character for
// character, and rows whose columns stand where the sweep's stand.
TEST(ManualPage, SweepOutputShowsTheTableAsTheSweepPrintsIt) {
  SKIP_UNLESS_PROGRAM("groff");
  SKIP_UNLESS_PROGRAM("sh");
  SKIP_UNLESS_PROGRAM("awk");
  scratch_dir scratch;
  // The sweep runs the iothrash beside it: here one that prints a report of
  // the sample's line, of a step with a start-up line and three more.
  const std::string bin = scratch.path + "/bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink(sweep_script_path(), bin + "/iothrash-sweep");
  std::string report;
  const std::vector<std::string> sample = report_sample_lines();
  for (size_t i = 0; i < 7; ++i) report += sample[i < 3 ? i : 3] + "\n";
  write_file(scratch.path + "/report", report);
  write_file(bin + "/iothrash", "#!/bin/sh\nexec cat '" + scratch.path + "/report'\n");
  chmod((bin + "/iothrash").c_str(), 0755);
  const std::string target = scratch.make_sparse("target", 1 << 20);
  const run_result run = run_command(
      {bin + "/iothrash-sweep", "-m", "1", "-o", scratch.path + "/run", target, "0", "0", "4096"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::vector<std::string> printed = lines_of(run.out);
  ASSERT_GE(printed.size(), 3u) << run.out;

  const std::vector<std::string> output = section_of(render_manual(kSweepPage, false), "OUTPUT");
  size_t at = 0;
  while (at < output.size() && output[at] != printed[0]) ++at;
  ASSERT_LT(at + 2, output.size()) << "no header line as the sweep prints it: " << printed[0];
  EXPECT_EQ(output[at + 1], printed[1]);
  const std::regex row(" *[0-9]+( +[0-9]+){4}( +[0-9]+\\.[0-9]){4}( \\*)?");
  size_t nr_rows = 0;
  for (size_t i = at + 2; i < output.size() && std::regex_match(output[i], row); ++i) {
    ++nr_rows;
    ASSERT_GE(output[i].size(), printed[2].size()) << output[i];
    for (size_t column = 0; column < printed[2].size(); ++column) {
      // A figure ends where the sweep's ends.
      const bool ends = printed[2][column] != ' ' &&
                        (column + 1 == printed[2].size() || printed[2][column + 1] == ' ');
      if (ends) {
        EXPECT_NE(output[i][column], ' ') << output[i] << ": column " << column + 1;
      }
    }
  }
  EXPECT_GE(nr_rows, 5u);
}

// A message as it stands in the source, as a pattern: whatever the program
// fills in (a shell or awk variable, a printf conversion) matches any text.
std::string message_pattern(const std::string& text) {
  std::string pattern;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '$' && i + 1 < text.size() && text[i + 1] == '{') {
      i = text.find('}', i);
      pattern += ".+";
    } else if (c == '$' && i + 1 < text.size() && (isalpha(text[i + 1]) || text[i + 1] == '_')) {
      while (i + 1 < text.size() && (isalnum(text[i + 1]) || text[i + 1] == '_')) ++i;
      pattern += ".+";
    } else if (c == '%' && i + 1 < text.size()) {
      ++i;
      pattern += ".+";
    } else if (c == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      ++i;  // the end of the line
    } else {
      if (strchr(R"(\^$.|?*+()[]{})", c) != nullptr) pattern += '\\';
      pattern += c;
    }
  }
  return pattern;
}

// A message a program can print, as a line of its page's DIAGNOSTICS shows
// it, and the pattern such a line matches.
struct printed_message {
  std::string text;
  std::string pattern;
};

// Every message found in `source` by `finder` (its first group), shown as
// `prefix`, the message and `suffix`.
void find_messages(const std::string& source, const std::regex& finder, const std::string& prefix,
                   const std::string& suffix, std::vector<printed_message>* messages) {
  for (auto match = std::sregex_iterator(source.begin(), source.end(), finder);
       match != std::sregex_iterator(); ++match) {
    const std::string message = (*match)[1];
    messages->push_back({prefix + message + suffix, prefix + message_pattern(message) + suffix});
  }
}

size_t distinct_count(const std::vector<printed_message>& messages) {
  std::set<std::string> texts;
  for (const printed_message& message : messages) texts.insert(message.text);
  return texts.size();
}

// The program's messages: each failure's label before the system's reason,
// or its own text, those it builds with figures or names in them, and its
// usage message, its name standing as "program".
std::vector<printed_message> iothrash_messages() {
  std::vector<printed_message> messages;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(source_path("src"))) {
    const std::string path = entry.path();
    if (!path.ends_with(".cc") || path.ends_with("_test.cc")) continue;
    const std::string code = read_file(path);
    find_messages(code, std::regex(R"re(fail_with_(?:error|reason)\(\s*"([^"]*)")re"), "",
                  ": reason", &messages);
    find_messages(code, std::regex(R"re(fail_with_message\(\s*"([^"]*)")re"), "", "", &messages);
  }
  EXPECT_GE(distinct_count(messages), 8u) << "the source no longer reports failures as it did";

  // Made with stand-ins that the page may word as it likes.
  char short_transfer[128];
  format_short_transfer(short_transfer, sizeof short_transfer, true, 512, 4096, 8192);
  const struct {
    std::string text;
    std::vector<std::string> stand_ins;
  } built[] = {
      {sector_size_message(4096), {"4096"}},
      {transfer_limit_message(2147479552), {"2147479552"}},
      {hole_warning("FILE", 3 << 20), {"FILE", "1048576", "3"}},
      {memory_warning("FILE", {storage_verdict::in_memory, "tmpfs"}, target_kind::regular_file),
       {"FILE", "tmpfs"}},
      {memory_warning("DISK", {storage_verdict::in_memory, "md"}, target_kind::disk_device),
       {"DISK", "md"}},
      {memory_warning("FILE", {storage_verdict::cached, "ZFS 2.2.0"}, target_kind::regular_file),
       {"FILE", "2.2.0"}},
      {memory_warning("FILE", {storage_verdict::maybe_cached, "ZFS"}, target_kind::regular_file),
       {"FILE"}},
      {target_change_message("FILE", 1000, 500, true, -1), {"FILE", "1000", "500"}},
      {target_change_message("FILE", 1 << 20, 1 << 20, true, 4096), {"FILE", "4096"}},
      // A held disk's refusal: GEOM's holder (FreeBSD), a mount (Linux).
      {"open: " + held_disk_reason(
                      EBUSY, geom_holder_text("DISK", {"CLASS", "GEOM", "PROVIDER", 7, 8, 9})),
       {strerror(EBUSY), "DISK", "CLASS", "GEOM", "7", "8", "9"}},
      {"open: " + held_disk_reason(
                      EBUSY, mount_holder_text("DISK", {{1, 2, "/", "DIRECTORY", "TYPE", "SOURCE"},
                                                        {1, 2, "NAME"}})),
       {strerror(EBUSY), "DISK", "TYPE", "DIRECTORY", "NAME"}},
      {std::string("thrasher read or write: ") + short_transfer,
       {"a write", "512", "4096", "8192"}},
      {target_change_message("FILE", 1000, 500, true, -1, true), {"FILE", "1000", "500"}},
      // A file that a disk in use stands on, or that is locked.
      {"open: " + held_disk_reason(EBUSY, backs_held_device_text("FILE", {"DEVICE", "HOLDER"})),
       {strerror(EBUSY), "FILE", "DEVICE", "HOLDER"}},
      {"open: " + held_disk_reason(EBUSY, locked_file_text("FILE", {true, 4242})),
       {strerror(EBUSY), "FILE", "4242"}},
      {"open: " + held_disk_reason(EBUSY, locked_file_text("FILE", {true, 0})),
       {strerror(EBUSY), "FILE"}},
      {unjudged_devices_warning("FILE", {{"DEVICE", "REASON", true}}),
       {"FILE", "DEVICE", "REASON"}},
      {hole_warning("FILE", 1 << 20, reason_not_to_fill({{"DEVICE"}}, {}, {})), {"FILE", "DEVICE"}},
      {hole_warning("FILE", 1 << 20, reason_not_to_fill({}, {}, {true, 4242})),
       {"FILE", "process 4242"}},
      {hole_warning("FILE", 1 << 20, reason_not_to_fill({}, {}, {true, 0})),
       {"FILE", "another process"}},
      {hole_warning("FILE", 1 << 20, reason_not_to_fill({}, {{"DEVICE", "REASON"}}, {})),
       {"FILE", "DEVICE"}},
      // Memory, or a cache, under the target.
      {memory_warning("TARGET", {storage_verdict::in_memory, "DRIVER", "DEVICE", true},
                      target_kind::disk_device),
       {"TARGET", "DEVICE", "DRIVER", "use a disk"}},
      {memory_warning("TARGET", {storage_verdict::in_memory, "FS", "DEVICE", false, "loop", "FILE"},
                      target_kind::disk_device),
       {"TARGET", "a loop device", "FILE", "FS", "use a disk"}},
      {memory_warning("TARGET", {storage_verdict::in_memory, "FS", "DEVICE", true, "md", "FILE"},
                      target_kind::regular_file),
       {"TARGET", "DEVICE", "a memory disk (md)", "FILE", "FS",
        "use a disk, or a file on a file system that honours direct I/O"}},
      {memory_warning("TARGET",
                      {storage_verdict::page_cached, "loop", "DEVICE", false, "loop", "FILE"},
                      target_kind::disk_device),
       {"TARGET", "FILE", "DEVICE"}},
      {memory_warning("TARGET",
                      {storage_verdict::page_cached, "loop", "DEVICE", true, "loop", "FILE"},
                      target_kind::regular_file),
       {"TARGET", "FILE", "DEVICE"}},
      {memory_warning("TARGET", {storage_verdict::page_cached, "md", "DEVICE", false, "md", "FILE"},
                      target_kind::disk_device),
       {"TARGET", "FILE"}},
      {memory_warning("TARGET", {storage_verdict::page_cached, "md", "DEVICE", true, "md", "FILE"},
                      target_kind::regular_file),
       {"TARGET", "DEVICE", "FILE"}},
      {memory_warning("TARGET", {storage_verdict::reads_zeros, "md", "DEVICE", false},
                      target_kind::disk_device),
       {"TARGET", "use a disk"}},
      {memory_warning("TARGET", {storage_verdict::reads_zeros, "md", "DEVICE", true},
                      target_kind::regular_file),
       {"TARGET", "DEVICE", "use a disk, or a file on a file system that honours direct I/O"}},
  };
  for (const auto& message : built) {
    const std::string text = message.text.substr(0, message.text.find('\n'));
    std::string pattern = message_pattern(text);
    for (const std::string& stand_in : message.stand_ins) {
      const std::string escaped = message_pattern(stand_in);
      for (size_t at; (at = pattern.find(escaped)) != std::string::npos;) {
        pattern.replace(at, escaped.size(), ".+");
      }
    }
    messages.push_back({text, pattern});
  }

  const std::vector<std::string> usage = lines_of(run_iothrash({}).err);
  EXPECT_EQ(usage.size(), 2u);
  const std::string usage_prefix = "usage: " + iothrash_path();
  if (usage.size() == 2 && usage[0].starts_with(usage_prefix)) {
    const std::string first = "usage: program" + usage[0].substr(usage_prefix.size());
    messages.push_back({first, message_pattern(first)});
    messages.push_back({usage[1], message_pattern(usage[1])});
  }
  return messages;
}

// A script's: its own failures and those of the usage, those that the
// plot's awk part prints when it reads a report (the sweep reads its steps
// with it), and its usage message.
std::vector<printed_message> script_messages(const std::string& script, const std::string& name) {
  std::vector<printed_message> messages;
  const std::string prefix = name + ": ";
  find_messages(read_file(script), std::regex(R"re((?:fail|bad_usage) "([^"]*)")re"), prefix, "",
                &messages);
  find_messages(read_file(plot_awk_path()), std::regex(R"re(printf "%s: ([^"]*)", me)re"), prefix,
                "", &messages);
  EXPECT_GE(distinct_count(messages), 8u) << name << " no longer reports failures as it did";
  for (const std::string& line : lines_of(run_command({script}).err)) {
    messages.push_back({squeezed(line), message_pattern(squeezed(line))});
  }
  return messages;
}

std::vector<printed_message> plot_messages() {
  return script_messages(plot_script_path(), "iothrash-plot");
}

// The sweep's, and the lines it prints itself on standard error.
std::vector<printed_message> sweep_messages() {
  std::vector<printed_message> messages = script_messages(sweep_script_path(), "iothrash-sweep");
  find_messages(read_file(sweep_script_path()),
                std::regex(R"re(printf '%s: ([a-z][^']*)\\n' "\$name")re"), "iothrash-sweep: ", "",
                &messages);
  return messages;
}

bool shown_in(const std::vector<std::string>& diagnostics, const printed_message& message) {
  const std::regex pattern(message.pattern);
  for (const std::string& line : diagnostics) {
    if (std::regex_match(line, pattern)) return true;
  }
  return false;
}

// Each page lists every message of its own program, and none of the others',
// which would be a copy to keep in step.
TEST(ManualPage, DiagnosticsListEveryMessageOfItsOwnProgram) {
  SKIP_UNLESS_PROGRAM("groff");
  const std::vector<printed_message> of_iothrash = iothrash_messages();
  const std::vector<printed_message> of_plot = plot_messages();
  const std::vector<printed_message> of_sweep = sweep_messages();
  auto joined = [](std::vector<printed_message> a, const std::vector<printed_message>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const struct {
    const manual_page& page;
    const std::vector<printed_message>& own;
    const std::vector<printed_message> others;
  } rows[] = {
      {kIothrashPage, of_iothrash, joined(of_plot, of_sweep)},
      {kPlotPage, of_plot, joined(of_iothrash, of_sweep)},
      {kSweepPage, of_sweep, joined(of_iothrash, of_plot)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.page.path);
    const std::vector<std::string> diagnostics =
        squeezed_lines(section_of(render_manual(row.page, true), "DIAGNOSTICS"));
    for (const printed_message& message : row.own) {
      EXPECT_TRUE(shown_in(diagnostics, message)) << "DIAGNOSTICS lacks: " << message.text;
    }
    for (const printed_message& message : row.others) {
      EXPECT_FALSE(shown_in(diagnostics, message))
          << "DIAGNOSTICS shows another's: " << message.text;
    }
  }
}

}  // namespace
