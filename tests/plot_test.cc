// iothrash-plot on reports of real runs and on files that are not reports:
// the status, the one-line message, and a whole picture of the promised size
// that shows the run, or no picture at all.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/now_seconds.h"
#include "e2e_support.h"
#include "report/table.h"

namespace {

constexpr unsigned kWidth = 1000;
constexpr unsigned kHeight = 720;
// The colours the script draws reads and writes in.
constexpr uint32_t kReadColour = 0x1f6fb4;
constexpr uint32_t kWriteColour = 0xd2581e;
constexpr uint32_t kBackground = 0xffffff;
// A line across the graphs holds some hundreds of pixels of its colour or
// nearly (the edges are smoothed); the legend's sample of it, which is there
// even without data, far fewer.
constexpr size_t kDrawnLinePixels = 300;

// Within `tolerance` in each channel. Where lines of several colours cross,
// their smoothed edges blend into colours within 40 of another one's.
bool near_colour(uint32_t pixel, uint32_t colour, int tolerance = 40) {
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>(pixel >> shift & 0xff),
              b = static_cast<int>(colour >> shift & 0xff);
    if (a - b > tolerance || b - a > tolerance) return false;
  }
  return true;
}

// The three header lines exactly as the program prints them.
constexpr const char* kHeader = kReportHeader;

// One interval's line, for the cases that need a report but not a real run:
// the sample's typical line.
std::string sample_line() {
  return report_sample_lines()[3] + "\n";
}

// A report of `nr_lines` intervals: about `total_iops` a second, reads taking
// about `read_ms` and writes `write_ms`.
std::string made_up_report(int nr_lines, double total_iops, double read_ms, double write_ms) {
  std::string report = kHeader;
  for (int i = 0; i < nr_lines; ++i) {
    const double total = total_iops + 10 * (i % 3);
    char line[4096];
    const int length = format_report_line(
        line, sizeof line, total, {total * 0.7, read_ms / 2, read_ms, read_ms * 2, read_ms / 4},
        {total * 0.3, write_ms / 2, write_ms, write_ms * 2, write_ms / 4});
    report.append(line, static_cast<size_t>(length));
  }
  return report;
}

run_result run_plot(const std::vector<std::string>& arguments, const run_options& options = {}) {
  std::vector<std::string> argv = {plot_script_path()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_command(argv, options);
}

// The plot run from within `folder`, so that names are given as a user in
// that folder types them.
run_result run_plot_in(const std::string& folder, const std::vector<std::string>& arguments,
                       const run_options& options = {}) {
  std::vector<std::string> argv = {"sh", "-c", "cd -- \"$0\" && exec \"$@\"", folder,
                                   plot_script_path()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_command(argv, options);
}

// The script's temporary pictures still lying in `folder`.
std::vector<std::string> leftover_temporaries(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (name.starts_with(".iothrash-plot-")) found.push_back(entry.path());
  }
  return found;
}

// The report with its first `nr_lines` lines, then `inserted`, then the rest.
std::string with_inserted(const std::string& report, size_t nr_lines, const std::string& inserted) {
  size_t at = 0;
  for (size_t line = 0; line < nr_lines && at != std::string::npos; ++line) {
    at = report.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos) at = report.size();
  return report.substr(0, at) + inserted + report.substr(at);
}

// The colours of several reports (or hosts), in the order they are drawn:
// Okabe and Ito's palette for colour-blind readers, less its black, its
// yellow darkened, as it is faint on white.
constexpr uint32_t kReportColours[] = {0xe69f00, 0x56b4e9, 0x009e73, 0xcc79a7,
                                       0xa89800, 0x0072b2, 0xd55e00};
// Drawn in the graphs, a line holds some hundreds of pixels of its colour;
// nothing else there comes near the colour. A legend's sample line, some
// tens.
constexpr size_t kGraphLinePixels = 100;
constexpr size_t kLegendLinePixels = 40;

// The tolerance that tells the colours of several reports apart.
constexpr int kReportColourTolerance = 16;
// The wider one within which a colour looks like another: the palette's blue
// and vermilion lie within it of the one report's read and write colours.
constexpr int kLookAlikeTolerance = 40;
// The palette's first colours, before its blue and vermilion: pictures of
// up to so many reports hold nothing like the one report's colours.
constexpr size_t kColoursUnlikeTheOneReport = 5;

// The environment for a plot whose gnuplot input is kept in `copy`: a gnuplot
// of the scratch folder's own, first in PATH, saves what it reads and hands
// it on to the real one.
std::vector<std::string> keeping_gnuplot_input(const scratch_dir& scratch,
                                               const std::string& copy) {
  const std::string real = trimmed(run_command({"sh", "-c", "command -v gnuplot"}).out);
  const std::string folder = scratch.path + "/bin";
  write_file(folder + "/gnuplot",
             "#!/bin/sh\ntee -- \"$IOTHRASH_TEST_GNUPLOT_INPUT\" | '" + real + "' \"$@\"\n");
  chmod((folder + "/gnuplot").c_str(), 0755);
  return {"PATH=" + folder + ":" + getenv("PATH"), "IOTHRASH_TEST_GNUPLOT_INPUT=" + copy};
}

// A graph of the picture, in pixels, and the titles its plot gives its key.
struct panel {
  int top = 0, bottom = 0, left = 0, right = 0;
  std::string ylabel;
  double x_low = 0, x_high = 0;  // the x axis's range
  double y_low = 0, y_high = 0;  // the y axis's range
  bool log_y = false;
  std::vector<std::string> titles;
  std::vector<std::string> tic_labels;  // of the y axis, in order
  std::vector<double> tic_values;       // where each stands
  bool contains(unsigned x, unsigned y) const {
    return static_cast<int>(x) > left && static_cast<int>(x)<right&& static_cast<int>(y)> top &&
           static_cast<int>(y) < bottom;
  }
};

// What the plot handed gnuplot: each datablock's rows by the block's name
// ("rates_1"), and each panel, from the top, with where it was placed.
struct gnuplot_input {
  unsigned width = kWidth, height = kHeight;  // of the picture
  std::map<std::string, std::vector<std::vector<std::string>>> datablocks;
  std::vector<panel> panels;
  std::vector<std::string> upper_titles() const {
    return panels.empty() ? std::vector<std::string>{} : panels[0].titles;
  }
};

std::vector<std::string> all_matches(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> found;
  for (auto m = std::sregex_iterator(text.begin(), text.end(), pattern);
       m != std::sregex_iterator(); ++m) {
    found.push_back((*m)[1]);
  }
  return found;
}

gnuplot_input parse_gnuplot_input(const std::string& text) {
  gnuplot_input input;
  std::vector<std::vector<std::string>>* block = nullptr;
  panel next;
  const std::regex margin(R"re(^set ([lrtb])margin at screen ([0-9.]+)$)re");
  const std::regex size(R"re(^set terminal pngcairo size ([0-9]+),([0-9]+) .*)re");
  const std::regex ylabel(R"re(^set ylabel '([^']*)'$)re");
  const std::regex range(R"re(^set ([xy])range \[([-0-9.e+]+):([-0-9.e+]+)\]$)re");
  for (const std::string& line : lines_of(text)) {
    std::smatch m;
    if (block != nullptr) {
      if (line == "EOD") {
        block = nullptr;
        continue;
      }
      std::vector<std::string> fields;
      for (size_t at = 0; at < line.size();) {
        const size_t end = std::min(line.find(' ', at), line.size());
        fields.push_back(line.substr(at, end - at));
        at = end + 1;
      }
      block->push_back(fields);
    } else if (line.starts_with("$") && line.ends_with(" << EOD")) {
      block = &input.datablocks[line.substr(1, line.find(' ') - 1)];
    } else if (std::regex_match(line, m, size)) {
      input.width = static_cast<unsigned>(std::stoul(m[1]));
      input.height = static_cast<unsigned>(std::stoul(m[2]));
    } else if (std::regex_match(line, m, ylabel)) {
      next.ylabel = m[1];
    } else if (std::regex_match(line, m, range)) {
      (m[1] == "x" ? next.x_low : next.y_low) = std::stod(m[2]);
      (m[1] == "x" ? next.x_high : next.y_high) = std::stod(m[3]);
    } else if (line == "set logscale y") {
      next.log_y = true;
    } else if (line == "unset logscale y") {
      next.log_y = false;
    } else if (std::regex_match(line, m, margin)) {
      const double at = std::stod(m[2]);
      const char side = m[1].str()[0];
      if (side == 'l') next.left = static_cast<int>(at * input.width);
      if (side == 'r') next.right = static_cast<int>(at * input.width);
      if (side == 't') next.top = static_cast<int>((1 - at) * input.height);
      if (side == 'b') next.bottom = static_cast<int>((1 - at) * input.height);
    } else if (line.starts_with("set ytics (")) {
      next.tic_labels = all_matches(line, std::regex(R"re('([^']*)' )re"));
      next.tic_values.clear();
      for (const std::string& value : all_matches(line, std::regex(R"re(' ([-0-9.e+]+))re"))) {
        next.tic_values.push_back(std::stod(value));
      }
    } else if (line.starts_with("plot ")) {
      next.titles = all_matches(line, std::regex(R"re(title '([^']*)')re"));
      input.panels.push_back(next);
      next.titles.clear();
    }
  }
  return input;
}

// Field `column` (from 0) of every row.
std::vector<std::string> column_of(const std::vector<std::vector<std::string>>& rows,
                                   size_t column) {
  std::vector<std::string> values;
  for (const auto& row : rows) values.push_back(column < row.size() ? row[column] : "");
  return values;
}

// A time series' rows, one for each line of the report: each line is drawn
// as a step over the interval that ends at its time, from a row at the
// interval's start to one at its end with the same figures. Expects that
// shape of `rows` (blank rows, the gaps, left out).
std::vector<std::vector<std::string>> one_row_per_line(
    const std::vector<std::vector<std::string>>& rows, double interval, const std::string& name) {
  std::vector<std::vector<std::string>> lines;
  std::vector<std::vector<std::string>> drawn;
  for (const auto& row : rows) {
    if (!(row.size() == 1 && row[0].empty()) && !row.empty()) drawn.push_back(row);
  }
  EXPECT_EQ(drawn.size() % 2, 0u) << name;
  for (size_t i = 0; i + 1 < drawn.size(); i += 2) {
    const double start = std::stod(drawn[i][0]), end = std::stod(drawn[i + 1][0]);
    EXPECT_DOUBLE_EQ(end - start, interval) << name << ": row " << i;
    EXPECT_DOUBLE_EQ(std::fmod(end, interval), 0) << name << ": row " << i;
    EXPECT_EQ(std::vector<std::string>(drawn[i].begin() + 1, drawn[i].end()),
              std::vector<std::string>(drawn[i + 1].begin() + 1, drawn[i + 1].end()))
        << name << ": row " << i;
    lines.push_back(drawn[i + 1]);
  }
  return lines;
}

// Where a colour is drawn: in each panel, and outside them all (the keys,
// the legend below the plot).
struct colour_extent {
  size_t upper_pixels = 0;  // in the rates' panel
  size_t lower_pixels = 0;  // in the latencies' panel
  size_t legend_pixels = 0;
  int rightmost_upper = -1;
};

colour_extent extent_of(const png_picture& picture, const std::vector<panel>& panels,
                        uint32_t colour, int tolerance = kReportColourTolerance) {
  colour_extent extent;
  for (unsigned y = 0; y < picture.height; ++y) {
    for (unsigned x = 0; x < picture.width; ++x) {
      if (!near_colour(picture.pixels[y * picture.width + x], colour, tolerance)) continue;
      if (panels.size() >= 1 && panels[0].contains(x, y)) {
        ++extent.upper_pixels;
        extent.rightmost_upper = std::max(extent.rightmost_upper, static_cast<int>(x));
      } else if (panels.size() >= 2 && panels[1].contains(x, y)) {
        ++extent.lower_pixels;
      } else {
        bool in_a_panel = false;
        for (const panel& p : panels) in_a_panel = in_a_panel || p.contains(x, y);
        if (!in_a_panel) ++extent.legend_pixels;
      }
    }
  }
  return extent;
}

// Expects nothing in the graphs that looks like the one report's read or
// write colour, so that those colours mean reads and writes in every picture.
void expect_nothing_like_the_one_report(const png_picture& picture,
                                        const std::vector<panel>& panels, const std::string& name) {
  for (uint32_t colour : {kReadColour, kWriteColour}) {
    const colour_extent extent = extent_of(picture, panels, colour, kLookAlikeTolerance);
    EXPECT_LT(extent.upper_pixels + extent.lower_pixels, kGraphLinePixels)
        << name << ": " << extent.upper_pixels + extent.lower_pixels << " pixels like " << std::hex
        << colour;
  }
}

// Expects a line of its own colour for each of the first `nr_drawn`
// reports, in both panels, and none of the other colours; returns where
// each colour lies.
std::vector<colour_extent> expect_a_colour_for_each(const png_picture& picture,
                                                    const std::vector<panel>& panels,
                                                    size_t nr_drawn, const std::string& name) {
  std::vector<colour_extent> extents;
  for (size_t k = 0; k < std::size(kReportColours); ++k) {
    extents.push_back(extent_of(picture, panels, kReportColours[k]));
    const bool drawn = k < nr_drawn;
    EXPECT_EQ(extents[k].upper_pixels > kGraphLinePixels, drawn)
        << name << ": colour " << k << ", " << extents[k].upper_pixels << " pixels above";
    EXPECT_EQ(extents[k].lower_pixels > kGraphLinePixels, drawn)
        << name << ": colour " << k << ", " << extents[k].lower_pixels << " pixels below";
  }
  if (nr_drawn <= kColoursUnlikeTheOneReport) {
    expect_nothing_like_the_one_report(picture, panels, name);
  }
  return extents;
}

// The black pixels inside the rates' graph, clear of its border.
size_t black_inside_rates_graph(const png_picture& picture, const panel& rates) {
  size_t black = 0;
  for (int y = rates.top + 3; y < rates.bottom - 3; ++y) {
    for (int x = rates.left + 3; x < rates.right - 3; ++x) {
      black += near_colour(picture.pixels[y * picture.width + x], 0, kReportColourTolerance);
    }
  }
  return black;
}

// The total of every data line of a report, as the report writes it.
std::vector<std::string> totals_of(const std::string& report) {
  std::vector<std::string> totals;
  for (const std::string& line : lines_of(report)) {
    if (!parse_data_line(line)) continue;
    std::string total = trimmed(line.substr(0, line.find('|')));
    total.erase(0, total.find_first_not_of(' '));
    totals.push_back(total);
  }
  return totals;
}

struct drawn_case {
  const char* name;
  std::string report_name;  // below the scratch folder
  std::string report;
  std::string expected_picture;  // the default name, below the scratch folder
  bool reads_drawn;
  bool writes_drawn;
};

// The read band's fill, and what the write band filled over it would make:
// the script fills bands at 30% of their colour over the white.
uint32_t over(uint32_t colour, uint32_t background, double alpha) {
  uint32_t mixed = 0;
  for (int shift : {0, 8, 16}) {
    const double a = colour >> shift & 0xff, b = background >> shift & 0xff;
    mixed |= static_cast<uint32_t>(std::lround(alpha * a + (1 - alpha) * b)) << shift;
  }
  return mixed;
}
const uint32_t kReadBand = over(kReadColour, kBackground, 0.3);
const uint32_t kBandsBlended = over(kWriteColour, kReadBand, 0.3);

TEST(Plot, DrawsReportsOfRealRuns) {
  SKIP_UNLESS_PROGRAM("gnuplot");
  SKIP_UNLESS_PNG_DECODER();
  scratch_dir load_scratch(direct_io_scratch_parent());
  // Four samples of a mixed load with fsyncs, and three of a read-only one,
  // whose write half is inf and nan throughout.
  const std::string mixed = record_report(load_scratch, {"2", "0.3", "0.1", "4096", "1", "4"});
  const std::string read_only = record_report(load_scratch, {"2", "0", "0", "4096", "1", "3"});
  ASSERT_EQ(lines_of(mixed).size(), 7u) << mixed;
  ASSERT_EQ(lines_of(read_only).size(), 6u) << read_only;

  const drawn_case cases[] = {
      {"mixed run", "run.txt", mixed, "run.png", true, true},
      {"read-only run", "read-only", read_only, "read-only.png", true, false},
      // An interrupt in the middle of a line, as a copy of the report may have it.
      {"last line cut short", "cut.run.log", mixed.substr(0, mixed.size() - 30), "cut.run.png",
       true, true},
      {"headers repeated inside and at the end", "saved.d/headers",
       with_inserted(mixed, 5, kHeader) + kHeader, "saved.d/headers.png", true, true},
      {"a name awk would take for an assignment", "qd=32.txt", read_only, "qd=32.png", true, false},
      // Fields wider than the table's, and intervals in which nothing at all,
      // or only one operation of a kind, completed: that one write is drawn
      // over its interval.
      {"widened fields and empty intervals", ".wide",
       std::string(kHeader) +
           "123456.7 |123456.7 1000.0 1500.0 2000.0  300.0 |    0.0   inf   -nan    0.0   -nan\n"
           "    0.0 |    0.0   inf   -nan    0.0   -nan |    0.0   inf   -nan    0.0   -nan\n"
           "    1.0 |    0.0   inf   -nan    0.0   -nan |    1.0   2.0    2.0    2.0   -nan\n",
       ".wide.png", true, true},
  };
  scratch_dir scratch;
  const std::string copy = scratch.path + "/gnuplot-input";
  run_options options;
  options.environment = keeping_gnuplot_input(scratch, copy);
  for (const drawn_case& c : cases) {
    const std::string report = scratch.path + "/" + c.report_name;
    ASSERT_TRUE(write_file(report, c.report)) << report;
    const run_result result = run_plot_in(scratch.path, {c.report_name}, options);
    EXPECT_EQ(result.exit_status, 0) << c.name;
    EXPECT_EQ(result.err, "") << c.name;
    EXPECT_EQ(result.out, "iothrash-plot: wrote " + c.expected_picture + "\n") << c.name;
    const gnuplot_input input = parse_gnuplot_input(read_file(copy));
    ASSERT_EQ(input.panels.size(), 2u) << c.name;
    // A kind the run did none of has no line and no place in the keys.
    std::vector<std::string> rate_titles = {"total"};
    if (c.reads_drawn) rate_titles.push_back("read");
    if (c.writes_drawn) rate_titles.push_back("write");
    EXPECT_EQ(input.upper_titles(), rate_titles) << c.name;
    for (const panel& p : input.panels) {
      for (const std::string& title : p.titles) {
        if (!c.writes_drawn) {
          EXPECT_EQ(title.find("write"), std::string::npos) << c.name;
        }
      }
    }
    // The rates' datablock: each line drawn over the interval that ends at
    // its time, its total digit for digit.
    ASSERT_EQ(input.datablocks.count("rates"), 1u) << c.name;
    EXPECT_EQ(column_of(one_row_per_line(input.datablocks.at("rates"), 1, c.name), 1),
              totals_of(c.report))
        << c.name;
    EXPECT_EQ(input.datablocks.at("rates").front()[0], "0") << c.name << ": the first step's start";

    const png_picture picture = read_png(scratch.path + "/" + c.expected_picture);
    ASSERT_EQ(picture.error, "") << c.name;
    EXPECT_EQ(picture.width, kWidth) << c.name;
    EXPECT_EQ(picture.height, kHeight) << c.name;
    std::set<uint32_t> colours;
    size_t drawn = 0, reads = 0, writes = 0, read_band = 0, blended = 0;
    for (unsigned y = 0; y < picture.height; ++y) {
      for (unsigned x = 0; x < picture.width; ++x) {
        const uint32_t pixel = picture.pixels[y * picture.width + x];
        colours.insert(pixel);
        drawn += pixel != kBackground;
        reads += near_colour(pixel, kReadColour);
        writes += near_colour(pixel, kWriteColour);
        if (!input.panels[1].contains(x, y)) continue;
        read_band += near_colour(pixel, kReadBand, 6);
        // An area of the blend, not the smoothed edge of the write outline
        // where it crosses the read band, which passes through that colour.
        bool area = true;
        for (int dy = -1; dy <= 1 && area; ++dy) {
          for (int dx = -1; dx <= 1 && area; ++dx) {
            area = near_colour(picture.pixels[(y + dy) * picture.width + x + dx], kBandsBlended, 6);
          }
        }
        blended += area;
      }
    }
    // Text, axes, grid, lines and bands, not an empty canvas.
    EXPECT_GT(colours.size(), 20u) << c.name;
    EXPECT_GT(drawn, picture.pixels.size() / 100) << c.name;
    EXPECT_EQ(reads > kDrawnLinePixels, c.reads_drawn) << c.name << ": " << reads << " read pixels";
    EXPECT_EQ(writes > kDrawnLinePixels, c.writes_drawn)
        << c.name << ": " << writes << " write pixels";
    // The two kinds told apart in the latencies' panel: the read band filled,
    // the write band only outlined, never the two fills blended into one.
    EXPECT_GT(read_band, 2000u) << c.name << ": the read band";
    EXPECT_LT(blended, 20u) << c.name << ": " << blended << " pixels of blended bands";
    EXPECT_EQ(leftover_temporaries(scratch.path), std::vector<std::string>{}) << c.name;
  }
}

// What the script does for the picture besides drawing it: the mode a
// file made under the caller's umask has, status 0 and the picture standing
// when nobody reads the notice, and the file left alone when the drawing is
// stopped.
TEST(Plot, FinishedPictureIsAnOrdinaryFileWhateverBecomesOfTheRun) {
  SKIP_UNLESS_PROGRAM("gnuplot");
  SKIP_UNLESS_PROGRAM("timeout");
  scratch_dir scratch;
  const std::string report = scratch.path + "/report";
  write_file(report, made_up_report(2, 100, 0.5, 1.0));
  const std::string script = plot_script_path();

  // mktemp makes the temporary picture private; the finished one is not.
  const std::string shared = scratch.path + "/shared.png";
  const run_result under_umask =
      run_command({"sh", "-c", "umask 027 && exec \"$0\" \"$@\"", script, report, shared});
  EXPECT_EQ(under_umask.exit_status, 0) << under_umask.err;
  struct stat picture;
  ASSERT_EQ(stat(shared.c_str(), &picture), 0) << shared;
  EXPECT_EQ(picture.st_mode & 07777, 0640u) << "under umask 027";

  // A reader gone before the notice: the picture stands, and so does status 0.
  const std::string unread = scratch.path + "/unread.png";
  const std::string status = scratch.path + "/status";
  const run_result no_reader =
      run_command({"sh", "-c", "{ \"$1\" \"$2\" \"$3\"; echo $? >\"$4\"; } | exec true", "sh",
                   script, report, unread, status});
  EXPECT_EQ(no_reader.err, "");
  EXPECT_EQ(read_file(status), "0\n");
  EXPECT_GT(std::filesystem::file_size(unread), 0u);

  // Stopped while gnuplot still draws: no temporary left, the old picture kept.
  const std::string bin = scratch.path + "/bin";
  write_file(bin + "/gnuplot", "#!/bin/sh\ncat >/dev/null\nexec sleep 30\n");
  chmod((bin + "/gnuplot").c_str(), 0755);
  const std::string kept = read_file(shared);
  run_options slow_gnuplot;
  slow_gnuplot.environment = {"PATH=" + bin + ":" + getenv("PATH")};
  const double started = now_seconds();
  const run_result stopped =
      run_command({"timeout", "-s", "TERM", "2", script, report, shared}, slow_gnuplot);
  EXPECT_EQ(stopped.exit_status, 124) << stopped.err;
  EXPECT_LT(now_seconds() - started, 25) << "the drawing was not stopped";
  EXPECT_EQ(leftover_temporaries(scratch.path), std::vector<std::string>{});
  EXPECT_EQ(read_file(shared), kept);
}

// Root reads any file; an ordinary user is told which report it cannot.
TEST(Plot, UnreadableReportIsRefusedByName) {
  const std::optional<std::vector<std::string>> as_user = as_ordinary_user();
  if (!as_user) GTEST_SKIP() << "needs setpriv to drop root";
  scratch_dir scratch;
  chmod(scratch.path.c_str(), 0777);
  SKIP_UNLESS_ORDINARY_USER_CAN_ENTER(scratch.path);
  // The checkout may lie where only its owner may enter: the user runs copies.
  const std::string script = scratch.path + "/iothrash-plot";
  write_file(script, read_file(plot_script_path()));
  write_file(script + ".awk", read_file(plot_awk_path()));
  chmod(script.c_str(), 0755);
  chmod((script + ".awk").c_str(), 0644);
  const std::string report = scratch.path + "/report";
  write_file(report, made_up_report(2, 100, 0.5, 1.0));
  chmod(report.c_str(), 0);
  std::vector<std::string> argv = *as_user;
  argv.insert(argv.end(), {script, report, scratch.path + "/out.png"});
  const run_result result = run_command(argv);
  EXPECT_EQ(result.err, "iothrash-plot: " + report + ": Permission denied\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_FALSE(std::filesystem::exists(scratch.path + "/out.png"));
}

// The script runs its awk part from beside itself, also when it is reached
// through a link from elsewhere, and says so when that part is missing.
TEST(Plot, RunsItsAwkFromBesideItself) {
  SKIP_UNLESS_PROGRAM("gnuplot");
  scratch_dir scratch;
  const std::string report = scratch.path + "/report";
  write_file(report, made_up_report(2, 100, 0.5, 1.0));
  const std::string alone = scratch.path + "/alone/iothrash-plot";
  write_file(alone, read_file(plot_script_path()));
  chmod(alone.c_str(), 0755);
  const std::string link = scratch.path + "/bin/plot";
  std::filesystem::create_directories(scratch.path + "/bin");
  std::filesystem::create_symlink(plot_script_path(), link);

  const run_result missing = run_command({alone, report});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.err,
            "iothrash-plot: " + alone + ".awk: missing; it is installed beside iothrash-plot\n");
  EXPECT_FALSE(std::filesystem::exists(scratch.path + "/report.png"));
  const run_result linked = run_command({link, report});
  EXPECT_EQ(linked.exit_status, 0) << linked.err;
  EXPECT_EQ(linked.out, "iothrash-plot: wrote " + report + ".png\n");
}

TEST(Plot, IntervalOptionSetsTheTimeAxis) {
  SKIP_UNLESS_PROGRAM("gnuplot");
  SKIP_UNLESS_PNG_DECODER();
  scratch_dir scratch;
  const std::string report = scratch.path + "/report";
  write_file(report, made_up_report(2, 100, 0.5, 1.0));
  std::vector<png_picture> pictures;
  for (const char* interval : {"1", "10"}) {
    const std::string out = scratch.path + "/every-" + interval + ".png";
    const run_result result = run_plot({"-i", interval, report, out});
    EXPECT_EQ(result.exit_status, 0) << "-i " << interval << ": " << result.err;
    EXPECT_EQ(result.out, "iothrash-plot: wrote " + out + "\n") << "-i " << interval;
    pictures.push_back(read_png(out));
    EXPECT_EQ(pictures.back().error, "") << "-i " << interval;
  }
  // The same figures over 2 s and over 20 s: only the axis tells them apart.
  EXPECT_NE(pictures[0].pixels, pictures[1].pixels);
}

// `text` with "host: " before each of its lines, as pdsh saves them.
std::string prefixed(const std::string& host, const std::string& text) {
  std::string combined;
  for (const std::string& line : lines_of(text)) combined += host + ": " + line + "\n";
  return combined;
}

struct refused_case {
  const char* name;
  std::string report;
  std::string reason;  // after "iothrash-plot: REPORT: "
};

TEST(Plot, RefusesWhatIsNotAReportAndLeavesThePictureAlone) {
  SKIP_UNLESS_PROGRAM("gnuplot");
  const std::string report = std::string(kHeader) + sample_line() + sample_line();
  const refused_case cases[] = {
      {"text", "hello\nworld\n", "line 1 is not a line of an iothrash report"},
      {"a program", read_file(iothrash_path()), "line 1 is not a line of an iothrash report"},
      {"empty", "", "no sample lines"},
      {"header only", kHeader, "no sample lines"},
      {"interrupt echoed inside", with_inserted(report, 4, "^C\n"),
       "line 5 is not a line of an iothrash report"},
      // A whole last line is no cut line: standard error saved with 2>&1.
      {"a message at the end", report + "thrasher read or write: Input/output error\n",
       "line 6 is not a line of an iothrash report"},
      {"a cut line followed by more", with_inserted(report, 4, sample_line().substr(0, 22) + "\n"),
       "line 5 is not a line of an iothrash report"},
      {"a field too many",
       std::string(kHeader) + "  1.0 |    1.0   0.1    0.1    0.1    0.1    0.1 |"
                              "    0.0   inf   -nan    0.0   -nan\n",
       "line 4 is not a line of an iothrash report"},
      {"a figure without its decimal",
       std::string(kHeader) + "    1 |    1.0   0.1    0.1    0.1"
                              "    0.1 |    0.0   inf   -nan    0.0"
                              "   -nan\n",
       "line 4 is not a line of an iothrash report"},
      // Output combined from hosts: the same, host by host.
      {"a host's message among its lines",
       prefixed("h1", report) + "h2: thrasher fsync: Input/output error\n" + prefixed("h2", report),
       "line 6 is not a line of an iothrash report"},
      {"a host's message at its end",
       prefixed("h1", report) + "h1: open: No such file or directory\n" + prefixed("h2", report),
       "line 6 is not a line of an iothrash report"},
      {"a line of no host", prefixed("h1", report) + sample_line() + prefixed("h2", report),
       "line 6 is not a line of an iothrash report"},
      {"a host with headers only", prefixed("h1", report) + prefixed("h2", kHeader),
       "no sample lines from h2"},
  };
  scratch_dir scratch;
  const std::string picture = scratch.path + "/picture.png";
  for (const refused_case& c : cases) {
    const std::string path = scratch.path + "/report";
    write_file(path, c.report);
    write_file(picture, "the picture of an earlier run");
    const run_result result = run_plot({path, picture});
    EXPECT_EQ(result.exit_status, 1) << c.name;
    EXPECT_EQ(result.err, "iothrash-plot: " + path + ": " + c.reason + "\n") << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(read_file(picture), "the picture of an earlier run") << c.name;
    EXPECT_EQ(leftover_temporaries(scratch.path), std::vector<std::string>{}) << c.name;
  }
}

struct command_line_case {
  const char* name;
  std::vector<std::string> arguments;  // "REPORT" stands for a small report
  int exit_status;
  std::string expected_err;  // "USAGE" stands for the usage message
  std::string expected_out;
};

TEST(Plot, CommandLine) {
  SKIP_UNLESS_PROGRAM("gnuplot");
  scratch_dir scratch;
  const std::string report = scratch.path + "/report";
  write_file(report, std::string(kHeader) + sample_line());
  const std::string usage =
      "usage: iothrash-plot [-s] [-i nr_seconds_between_samples] [-t nr_threads[,...]] "
      "[-l max_mean_us] [-o out.png] report...\n"
      "       iothrash-plot [-s] [-i nr_seconds_between_samples] [-t nr_threads[,...]] "
      "[-l max_mean_us] report out.png\n"
      "options go before or after the reports; after --, every name is a report\n"
      "out.png defaults to the first report's name with .png (-s: -summary.png) for its "
      "extension\n";
  const std::string bad_threads =
      "iothrash-plot: -t takes a whole number of threads from 1 up, or one per report separated "
      "by commas, not '";
  // A report whose name begins with a dash, given after --.
  const std::string dashed = scratch.path + "/-r";
  write_file(dashed, std::string(kHeader) + sample_line());
  const std::string missing = scratch.path + "/missing";
  const std::string folder = scratch.path + "/folder";
  std::filesystem::create_directory(folder);
  std::filesystem::create_directory(scratch.path + "/folder.png");
  const std::string link = scratch.path + "/link";
  std::filesystem::create_symlink(report, link);
  // Reports named like pictures: in the older form the second name is then
  // the picture, and must never be drawn onto a report.
  const std::string png_report = scratch.path + "/saved.png";
  write_file(png_report, std::string(kHeader) + sample_line());
  const std::string png_link = scratch.path + "/link.png";
  std::filesystem::create_symlink(png_report, png_link);
  // An earlier report whose name ends in capitals.
  const std::string capitals_report = scratch.path + "/OLD.PNG";
  write_file(capitals_report, std::string(kHeader) + sample_line());
  const std::string wrote = "iothrash-plot: wrote ";
  const command_line_case cases[] = {
      {"no arguments", {}, 1, "USAGE", ""},
      {"-o without reports", {"-o", "a.png"}, 1, "USAGE", ""},
      // Three names are three reports; a picture among them is none.
      {"picture among three",
       {"REPORT", "REPORT", missing + ".png"},
       1,
       "iothrash-plot: " + missing + ".png: No such file or directory\n",
       ""},
      {"unknown option", {"-x", "REPORT"}, 1, "iothrash-plot: unknown option -x\nUSAGE", ""},
      {"unknown long option",
       {"--threads=4", "REPORT"},
       1,
       "iothrash-plot: unknown option --threads=4\nUSAGE",
       ""},
      {"interval without its value", {"-i"}, 1, "iothrash-plot: -i needs a value\nUSAGE", ""},
      {"help", {"-h"}, 0, "", "USAGE"},
      {"help in full", {"REPORT", "--help"}, 0, "", "USAGE"},
      {"interval 0",
       {"-i", "0", "REPORT"},
       1,
       "iothrash-plot: -i takes a whole number of seconds from 1 up, not '0'\n",
       ""},
      {"interval 1.5",
       {"-i", "1.5", "REPORT"},
       1,
       "iothrash-plot: -i takes a whole number of seconds from 1 up, not '1.5'\n",
       ""},
      {"interval with a unit",
       {"-i", "2s", "REPORT"},
       1,
       "iothrash-plot: -i takes a whole number of seconds from 1 up, not '2s'\n",
       ""},
      {"missing report",
       {missing},
       1,
       "iothrash-plot: " + missing + ": No such file or directory\n",
       ""},
      {"a folder as report",
       {scratch.path},
       1,
       "iothrash-plot: " + scratch.path + ": Is a directory\n",
       ""},
      {"picture named as the report",
       {png_report, png_report},
       1,
       "iothrash-plot: " + png_report + ": would overwrite the report\n",
       ""},
      // The same file by another name is the report all the same.
      {"picture naming the report by another path",
       {png_report, scratch.path + "/./saved.png"},
       1,
       "iothrash-plot: " + scratch.path + "/./saved.png: would overwrite the report\n",
       ""},
      {"picture naming the report through a link",
       {png_report, png_link},
       1,
       "iothrash-plot: " + png_link + ": would overwrite the report\n",
       ""},
      {"-o naming the report through a link",
       {"-o", link, "REPORT"},
       1,
       "iothrash-plot: " + link + ": would overwrite the report\n",
       ""},
      {"-o naming a folder",
       {"-o", folder, "REPORT"},
       1,
       "iothrash-plot: " + folder + ": Is a directory\n",
       ""},
      {"a folder named as a picture",
       {"REPORT", folder + ".png"},
       1,
       "iothrash-plot: " + folder + ".png: Is a directory\n",
       ""},
      // Of two names, the second is the picture only when it ends in .png,
      // so a misspelt report is reported missing, not drawn as a new picture.
      {"a misspelt second report",
       {"REPORT", missing},
       1,
       "iothrash-plot: " + missing + ": No such file or directory\n",
       ""},
      {"a folder as the second report",
       {"REPORT", folder},
       1,
       "iothrash-plot: " + folder + ": Is a directory\n",
       ""},
      // Only the lower-case ending makes a picture: OUT.PNG is a report, and
      // an existing one is compared, not drawn over. -o takes any name.
      {"a second name ending in .PNG",
       {"REPORT", missing + ".PNG"},
       1,
       "iothrash-plot: " + missing + ".PNG: No such file or directory\n",
       ""},
      {"an existing report ending in .PNG",
       {"REPORT", capitals_report},
       0,
       "",
       wrote + report + ".png\n"},
      {"-o naming a picture without .png",
       {"-o", scratch.path + "/picture", "REPORT"},
       0,
       "",
       wrote + scratch.path + "/picture\n"},
      {"-o naming a picture in capitals",
       {"-o", scratch.path + "/PICTURE.PNG", "REPORT"},
       0,
       "",
       wrote + scratch.path + "/PICTURE.PNG\n"},
      {"picture in a missing folder",
       {"REPORT", missing + "/out.png"},
       1,
       "iothrash-plot: " + missing + "/out.png: cannot create a file in " + missing + "\n",
       ""},
      {"interval then report and picture",
       {"-i", "5", "REPORT", scratch.path + "/five.png"},
       0,
       "",
       wrote + scratch.path + "/five.png\n"},
      // Options after the names, and values joined to their letter.
      {"-o after the report",
       {"REPORT", "-o", scratch.path + "/after.png"},
       0,
       "",
       wrote + scratch.path + "/after.png\n"},
      {"options between and after the names",
       {"REPORT", "-i2", "REPORT", "-t", "4", "-o" + scratch.path + "/between.png"},
       0,
       "",
       wrote + scratch.path + "/between.png\n"},
      {"an unknown option after the report",
       {"REPORT", "-x"},
       1,
       "iothrash-plot: unknown option -x\nUSAGE",
       ""},
      {"-o without its value after the report",
       {"REPORT", "-o"},
       1,
       "iothrash-plot: -o needs a value\nUSAGE",
       ""},
      {"after --, a name with a dash is a report",
       {"-o", scratch.path + "/dashed.png", "--", dashed},
       0,
       "",
       wrote + scratch.path + "/dashed.png\n"},
      {"after --, an option's name is a report",
       {"REPORT", "--", "-o"},
       1,
       "iothrash-plot: -o: No such file or directory\n",
       ""},
      {"a summary takes a name of its own",
       {"-s", "REPORT", "REPORT"},
       0,
       "",
       wrote + report + "-summary.png\n"},
      {"one count of threads for several reports",
       {"-t", "8", "-o", scratch.path + "/eight.png", "REPORT", "REPORT"},
       0,
       "",
       wrote + scratch.path + "/eight.png\n"},
      {"threads 0", {"-t", "0", "REPORT"}, 1, bad_threads + "0'\n", ""},
      {"threads with a unit", {"-t", "4t", "REPORT"}, 1, bad_threads + "4t'\n", ""},
      {"an empty count among threads",
       {"-t", "1,,2", "REPORT", "REPORT"},
       1,
       bad_threads + "1,,2'\n",
       ""},
      {"a count with a leading zero",
       {"-t", "1,02", "REPORT", "REPORT"},
       1,
       bad_threads + "1,02'\n",
       ""},
      {"too few counts for the reports",
       {"-t", "1,2", "REPORT", "REPORT", "REPORT"},
       1,
       "iothrash-plot: -t gives 2 thread counts for 3 reports: give one, or one per report\n",
       ""},
      {"a bound of the knee without a summary",
       {"-t", "4", "-l", "500", "REPORT"},
       1,
       "iothrash-plot: -l bounds the knee of a summary's response curve: give it with -s and -t\n",
       ""},
      {"a bound of the knee without threads",
       {"-s", "-l", "500", "REPORT"},
       1,
       "iothrash-plot: -l bounds the knee of a summary's response curve: give it with -s and -t\n",
       ""},
      {"a bound of 0",
       {"-s", "-t", "4", "-l", "00", "REPORT"},
       1,
       "iothrash-plot: -l takes a number of microseconds above 0, such as 500 or 2.5, not '00'\n",
       ""},
      {"a bound with a unit",
       {"-s", "-t", "4", "-l", "500us", "REPORT"},
       1,
       "iothrash-plot: -l takes a number of microseconds above 0, such as 500 or 2.5, not "
       "'500us'\n",
       ""},
      {"a bound of the knee",
       {"-s", "-t", "4", "-l2.5", "-o", scratch.path + "/bound.png", "REPORT"},
       0,
       "",
       wrote + scratch.path + "/bound.png\n"},
      // In the older form the picture is no report: one count.
      {"two counts for a report and its picture",
       {"-t", "1,2", "REPORT", scratch.path + "/old.png"},
       1,
       "iothrash-plot: -t gives 2 thread counts for 1 report: give one, or one per report\n",
       ""},
  };
  for (const command_line_case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    for (std::string& argument : arguments) {
      if (argument == "REPORT") argument = report;
    }
    const run_result result = run_plot(arguments);
    // What was wrong, when there is more to say, and then the usage.
    std::string expected_err = c.expected_err;
    if (expected_err.ends_with("USAGE")) expected_err.replace(expected_err.size() - 5, 5, usage);
    EXPECT_EQ(result.exit_status, c.exit_status) << c.name;
    EXPECT_EQ(result.err, expected_err) << c.name;
    EXPECT_EQ(result.out, c.expected_out == "USAGE" ? usage : c.expected_out) << c.name;
  }
  for (const char* made : {"/five.png", "/after.png", "/between.png", "/dashed.png", "/eight.png",
                           "/report-summary.png", "/bound.png"}) {
    EXPECT_EQ(read_file(scratch.path + made).substr(1, 3), "PNG") << made;
  }
  EXPECT_EQ(read_file(scratch.path + "/picture").substr(1, 3), "PNG");
  EXPECT_EQ(read_file(scratch.path + "/PICTURE.PNG").substr(1, 3), "PNG");
  EXPECT_EQ(read_file(scratch.path + "/report.png").substr(1, 3), "PNG");
  for (const std::string& kept : {report, png_report, capitals_report})
    EXPECT_EQ(read_file(kept), std::string(kHeader) + sample_line()) << kept;
  for (const std::string& never_written : {missing, missing + ".PNG"})
    EXPECT_FALSE(std::filesystem::exists(never_written)) << never_written;
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  EXPECT_EQ(leftover_temporaries(scratch.path), std::vector<std::string>{});
}

TEST(Plot, PictureCutShortByTheSystemIsNeverLeftBehind) {
  SKIP_UNLESS_PROGRAM("gnuplot");
  SKIP_UNLESS_PROGRAM("prlimit");
  scratch_dir scratch;
  const std::string report = scratch.path + "/report";
  write_file(report, std::string(kHeader) + sample_line());
  const std::string picture = scratch.path + "/report.png";
  write_file(picture, "the picture of an earlier run");
  // A file size limit stops gnuplot in the middle of writing the picture, as
  // a full disk would.
  const run_result result = run_command({"prlimit", "--fsize=4096", plot_script_path(), report});
  EXPECT_EQ(result.exit_status, 1);
  // The rest is the shell's word for the signal.
  EXPECT_TRUE(result.err.starts_with("iothrash-plot: gnuplot: ")) << result.err;
  EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(read_file(picture), "the picture of an earlier run");
  EXPECT_EQ(leftover_temporaries(scratch.path), std::vector<std::string>{});
}

// The sum of the hosts' totals for each line number, over the hosts that
// have that line, with the report's one decimal.
std::vector<std::string> sums_of(const std::vector<std::string>& reports) {
  std::vector<double> sums;
  for (const std::string& report : reports) {
    size_t i = 0;
    for (const std::string& line : lines_of(report)) {
      const std::optional<report_line> figures = parse_data_line(line);
      if (!figures) continue;
      if (sums.size() <= i) sums.push_back(0);
      sums[i++] += (*figures)[0];
    }
  }
  std::vector<std::string> text;
  for (double sum : sums) {
    char figure[64];
    snprintf(figure, sizeof figure, "%.1f", sum);
    text.push_back(figure);
  }
  return text;
}

struct several_case {
  const char* name;
  std::vector<std::string> arguments;  // run in the scratch folder
  std::string picture;
  std::vector<std::string> labels;  // the legend's, in order
  std::vector<int> lengths;         // each report's number of lines
};

TEST(Plot, SeveralReportsShareOnePicture) {
  SKIP_UNLESS_PROGRAM("gnuplot");
  SKIP_UNLESS_PNG_DECODER();
  scratch_dir scratch;
  // Names awk would take for an assignment and for its standard input.
  write_file(scratch.path + "/qd=32.txt", made_up_report(6, 800, 0.3, 3));
  write_file(scratch.path + "/qd=64.txt", made_up_report(4, 1500, 0.8, 8));
  write_file(scratch.path + "/-", made_up_report(3, 300, 2, 20));
  write_file(scratch.path + "/runs.d/ext4.run.log", made_up_report(5, 100, 5, 50));
  const several_case cases[] = {
      // The second name is no .png: a report to compare.
      {"two reports, as in the older form",
       {"qd=32.txt", "qd=64.txt"},
       "qd=32.png",
       {"qd=32", "qd=64"},
       {6, 4}},
      {"three reports of different lengths",
       {"-o", "three.png", "qd=32.txt", "-", "qd=64.txt"},
       "three.png",
       {"qd=32", "-", "qd=64"},
       {6, 3, 4}},
      {"four reports, one in a folder",
       {"-o", "four.png", "qd=32.txt", "qd=64.txt", "-", "runs.d/ext4.run.log"},
       "four.png",
       {"qd=32", "qd=64", "-", "ext4.run"},
       {6, 4, 3, 5}},
  };
  const std::string copy = scratch.path + "/gnuplot-input";
  run_options options;
  options.environment = keeping_gnuplot_input(scratch, copy);
  options.timeout_seconds = 20;
  for (const several_case& c : cases) {
    // Standard input open and silent, as a terminal is: a report named "-"
    // must never be read from it.
    int silent_input[2];
    ASSERT_EQ(pipe(silent_input), 0);
    options.stdin_fd = silent_input[0];
    const run_result result = run_plot_in(scratch.path, c.arguments, options);
    close(silent_input[0]);
    close(silent_input[1]);
    EXPECT_FALSE(result.timed_out) << c.name;
    EXPECT_EQ(result.exit_status, 0) << c.name;
    EXPECT_EQ(result.err, "") << c.name;
    EXPECT_EQ(result.out, "iothrash-plot: wrote " + c.picture + "\n") << c.name;
    const gnuplot_input input = parse_gnuplot_input(read_file(copy));
    EXPECT_EQ(input.upper_titles(), c.labels) << c.name;
    EXPECT_EQ(input.panels.at(0).ylabel, "total operations per second") << c.name;

    const png_picture picture = read_png(scratch.path + "/" + c.picture);
    ASSERT_EQ(picture.error, "") << c.name;
    EXPECT_EQ(picture.width, kWidth) << c.name;
    EXPECT_EQ(picture.height, kHeight) << c.name;
    const std::vector<colour_extent> extents =
        expect_a_colour_for_each(picture, input.panels, c.lengths.size(), c.name);
    // Each over its own length: a shorter report ends further left.
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      for (size_t j = 0; j < c.lengths.size(); ++j) {
        if (c.lengths[i] <= c.lengths[j]) continue;
        EXPECT_GT(extents[i].rightmost_upper, extents[j].rightmost_upper + 50)
            << c.name << ": report " << i << " against " << j;
      }
    }
  }
}

// One host's output in combined form: its prefix (the host's name, or a
// padded task number) and its report.
struct host_output {
  std::string prefix;
  std::string label;  // the legend's name for it
  std::string report;
};

// The hosts' lines taken in turn, one from each, in the order given, as a
// parallel shell interleaves them.
std::string interleaved(const std::vector<host_output>& hosts) {
  std::vector<std::vector<std::string>> lines;
  for (const host_output& host : hosts) lines.push_back(lines_of(host.report));
  std::string combined;
  for (size_t i = 0;; ++i) {
    bool any = false;
    for (size_t h = 0; h < hosts.size(); ++h) {
      if (i >= lines[h].size()) continue;
      combined += hosts[h].prefix + ": " + lines[h][i] + "\n";
      any = true;
    }
    if (!any) return combined;
  }
}

struct combined_case {
  const char* name;
  std::vector<host_output> hosts;   // in the order their lines come
  std::vector<size_t> drawn_order;  // indices into hosts, as the legend lists them
};

TEST(Plot, CombinedOutputIsOneReportPerHostAndTheirSum) {
  SKIP_UNLESS_PROGRAM("gnuplot");
  const std::string cut = sample_line().substr(0, 22);
  const combined_case cases[] = {
      {"hosts out of order, h10 after h2",
       {{"h2", "h2", made_up_report(3, 100, 0.2, 2)},
        {"h10", "h10", made_up_report(3, 1000, 0.3, 3)},
        {"h1", "h1", made_up_report(3, 10, 0.4, 4)}},
       {2, 0, 1}},
      // srun --label pads its task numbers; hosts that ran for different times.
      {"padded task numbers, different lengths",
       {{" 0", "0", made_up_report(5, 250.5, 0.2, 2)},
        {" 1", "1", made_up_report(3, 30.1, 1, 10)},
        {"10", "10", made_up_report(4, 0.1, 5, 50)}},
       {0, 1, 2}},
      // The newline a parallel shell adds to a host's unfinished last line.
      {"a host's last line cut short",
       {{"a.example", "a.example", made_up_report(3, 100, 0.2, 2) + cut},
        {"b.example", "b.example", made_up_report(4, 200, 1, 10)}},
       {0, 1}},
  };
  scratch_dir scratch;
  const std::string copy = scratch.path + "/gnuplot-input";
  run_options options;
  options.environment = keeping_gnuplot_input(scratch, copy);
  for (const combined_case& c : cases) {
    const std::string path = scratch.path + "/hosts.txt";
    write_file(path, interleaved(c.hosts));
    const run_result result = run_plot({path}, options);
    EXPECT_EQ(result.exit_status, 0) << c.name;
    EXPECT_EQ(result.err, "") << c.name;
    EXPECT_EQ(result.out, "iothrash-plot: wrote " + scratch.path + "/hosts.png\n") << c.name;
    const gnuplot_input input = parse_gnuplot_input(read_file(copy));

    std::vector<std::string> labels, reports;
    for (size_t k = 0; k < c.drawn_order.size(); ++k) {
      const host_output& host = c.hosts[c.drawn_order[k]];
      labels.push_back(host.label);
      reports.push_back(host.report);
      const auto block = input.datablocks.find("rates_" + std::to_string(k + 1));
      ASSERT_NE(block, input.datablocks.end()) << c.name << ": " << host.label;
      // The host's totals digit for digit, in its own datablock.
      EXPECT_EQ(column_of(one_row_per_line(block->second, 1, c.name), 1), totals_of(host.report))
          << c.name << ": " << host.label;
    }
    labels.push_back("all hosts");
    EXPECT_EQ(input.upper_titles(), labels) << c.name;
    const auto sum = input.datablocks.find("sum_1");
    ASSERT_NE(sum, input.datablocks.end()) << c.name;
    EXPECT_EQ(column_of(one_row_per_line(sum->second, 1, c.name), 1), sums_of(reports)) << c.name;

    const png_picture picture = read_png(scratch.path + "/hosts.png");
    ASSERT_EQ(picture.error, "") << c.name;
    EXPECT_EQ(picture.width, kWidth) << c.name;
    EXPECT_EQ(picture.height, kHeight) << c.name;
    expect_a_colour_for_each(picture, input.panels, c.hosts.size(), c.name);
  }
}

TEST(Plot, HostsOfARealPdshRunAndTheirSum) {
  SKIP_UNLESS_PROGRAM("pdsh");
  SKIP_UNLESS_PROGRAM("gnuplot");
  SKIP_UNLESS_PNG_DECODER();
  scratch_dir targets(direct_io_scratch_parent());
  for (const char* host : {"h1", "h2", "h3"})
    targets.make_file(std::string("target.") + host, 8 << 20);
  run_options pdsh_options;
  pdsh_options.timeout_seconds = 60;
  // pdsh's exec module runs the command here once for each "host", with %h
  // standing for its name: each load on a target of its own.
  const run_result run =
      run_command({"pdsh", "-R", "exec", "-w", "h[1-3]", iothrash_path(),
                   targets.path + "/target.%h", "1", "0.3", "0.1", "4096", "1", "4"},
                  pdsh_options);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  // Each host's standard error, in whatever order they came: no more than
  // what the program says of its target.
  std::set<std::string> said;
  for (const std::string& line : lines_of(run.err)) said.insert(line + "\n");
  std::set<std::string> warnings;
  for (const char* host : {"h1", "h2", "h3"}) {
    const std::string warning = storage_warning(targets.path + "/target." + host);
    if (!warning.empty()) warnings.insert(std::string(host) + ": " + warning);
  }
  ASSERT_EQ(said, warnings) << run.err;
  // Each host's own report, its prefix taken off.
  std::map<std::string, std::string> reports;
  for (const std::string& line : lines_of(run.out)) {
    const size_t colon = line.find(": ");
    ASSERT_NE(colon, std::string::npos) << line;
    reports[line.substr(0, colon)] += line.substr(colon + 2) + "\n";
  }
  ASSERT_EQ(reports.size(), 3u) << run.out;
  for (const auto& [host, report] : reports) ASSERT_EQ(totals_of(report).size(), 4u) << host;

  scratch_dir scratch;
  const std::string copy = scratch.path + "/gnuplot-input";
  run_options options;
  options.environment = keeping_gnuplot_input(scratch, copy);
  const std::string combined = scratch.path + "/hosts.txt";
  write_file(combined, run.out);
  const run_result result = run_plot({combined}, options);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "iothrash-plot: wrote " + scratch.path + "/hosts.png\n");

  const gnuplot_input input = parse_gnuplot_input(read_file(copy));
  EXPECT_EQ(input.upper_titles(), (std::vector<std::string>{"h1", "h2", "h3", "all hosts"}));
  ASSERT_EQ(input.datablocks.count("sum_1"), 1u);
  EXPECT_EQ(column_of(one_row_per_line(input.datablocks.at("sum_1"), 1, "sum"), 1),
            sums_of({reports["h1"], reports["h2"], reports["h3"]}));
  for (int k = 1; k <= 3; ++k) {
    const std::string host = "h" + std::to_string(k);
    ASSERT_EQ(input.datablocks.count("rates_" + std::to_string(k)), 1u) << host;
    EXPECT_EQ(
        column_of(one_row_per_line(input.datablocks.at("rates_" + std::to_string(k)), 1, host), 1),
        totals_of(reports[host]))
        << host;
  }

  // Each host in a colour of its own, and the sum: drawn thick and black, it
  // darkens the rates' graph beyond what the same hosts as three files do.
  // Hosts that share one machine run at nearly the same rates, so their
  // lines may hide each other: their colours are counted with the legend's.
  const png_picture picture = read_png(scratch.path + "/hosts.png");
  ASSERT_EQ(picture.error, "");
  EXPECT_EQ(picture.width, kWidth);
  EXPECT_EQ(picture.height, kHeight);
  for (size_t k = 0; k < std::size(kReportColours); ++k) {
    const colour_extent extent = extent_of(picture, input.panels, kReportColours[k]);
    const size_t pixels = extent.upper_pixels + extent.legend_pixels;
    EXPECT_EQ(pixels > kLegendLinePixels, k < 3) << "colour " << k << ": " << pixels << " pixels";
  }
  expect_nothing_like_the_one_report(picture, input.panels, "three hosts");
  std::vector<std::string> separate = {"-o", scratch.path + "/separate.png"};
  for (const auto& [host, report] : reports) {
    write_file(scratch.path + "/" + host, report);
    separate.push_back(scratch.path + "/" + host);
  }
  ASSERT_EQ(run_plot(separate).exit_status, 0);
  const png_picture without_sum = read_png(scratch.path + "/separate.png");
  ASSERT_EQ(without_sum.error, "");
  const size_t black = black_inside_rates_graph(picture, input.panels[0]),
               black_without_sum = black_inside_rates_graph(without_sum, input.panels[0]);
  EXPECT_GT(black, black_without_sum + 600)
      << black << " black pixels against " << black_without_sum;
}

// The figures of each data line of a report.
std::vector<report_line> figures_of(const std::string& report) {
  std::vector<report_line> lines;
  for (const std::string& line : lines_of(report)) {
    if (const std::optional<report_line> figures = parse_data_line(line)) lines.push_back(*figures);
  }
  return lines;
}

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A figure the script handed gnuplot, against the one worked out here.
void expect_figure(const std::string& drawn, double expected, const std::string& what) {
  ASSERT_FALSE(drawn.empty()) << what;
  EXPECT_NEAR(std::stod(drawn), expected, 1e-6 * std::max(1.0, std::abs(expected)))
      << what << ": drawn " << drawn;
}

// Where a value lies on a panel's linear y axis, in pixel rows.
int row_of(const panel& p, double value) {
  const double top_value = p.tic_values.back();
  return p.bottom - static_cast<int>(std::lround(value / top_value * (p.bottom - p.top)));
}

// Whether a pixel near `colour` lies within `radius` pixels of (x, y).
bool drawn_near(const png_picture& picture, int x, int y, uint32_t colour, int radius = 3) {
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      const int px = x + dx, py = y + dy;
      if (px < 0 || py < 0 || px >= static_cast<int>(picture.width) ||
          py >= static_cast<int>(picture.height)) {
        continue;
      }
      if (near_colour(picture.pixels[py * picture.width + px], colour, 60)) return true;
    }
  }
  return false;
}

// A report whose lines differ: rates growing faster than evenly, so that
// their median is not their mean, means growing too, so that weighting them
// by the operations matters, and the largest maximum in the second line.
std::string uneven_report(int nr_lines, double total_iops, double read_ms, double write_ms) {
  std::string report = kHeader;
  for (int i = 0; i < nr_lines; ++i) {
    const double total = total_iops * (1 + 0.3 * i * i), growth = 1 + i;
    const double peak = i == 1 ? 9 : growth;
    char line[4096];
    const int length = format_report_line(
        line, sizeof line, total,
        {total * 0.7, read_ms / 2, read_ms * growth, read_ms * 2 * peak, read_ms / 4},
        {total * 0.3, write_ms / 2, write_ms * growth, write_ms * 2 * peak, write_ms / 4});
    report.append(line, static_cast<size_t>(length));
  }
  return report;
}

struct sweep_report {
  const char* name;
  int threads;
  int nr_lines;
  double total_iops;
  double read_ms, write_ms;
};

// A thread sweep of made-up reports, given in the order a shell's glob
// lists them: the summary draws them in the names' natural order, one
// point each at the figures worked out here from the reports' lines.
TEST(Plot, SummaryOfASweepDrawsEachReportAtItsFigures) {
  SKIP_UNLESS_PROGRAM("gnuplot");
  SKIP_UNLESS_PNG_DECODER();
  const sweep_report sweep[] = {
      // Of one or two lines, every line counts; of more, all but the first.
      {"sweep-t1.txt", 1, 1, 1000, 0.1, 0.3},    {"sweep-t16.txt", 16, 5, 3000, 1.6, 4.8},
      {"sweep-t2.txt", 2, 2, 2000, 0.2, 0.6},    {"sweep-t4.txt", 4, 4, 2500, 0.4, 1.2},
      {"sweep-t64.txt", 64, 6, 3500, 6.4, 19.2},
  };
  const std::vector<std::string> natural_order = {"sweep-t1", "sweep-t2", "sweep-t4", "sweep-t16",
                                                  "sweep-t64"};
  scratch_dir scratch;
  std::vector<std::string> arguments = {"-s", "-t", "1,16,2,4,64"};
  std::map<std::string, const sweep_report*> by_label;
  for (const sweep_report& r : sweep) {
    write_file(scratch.path + "/" + r.name,
               uneven_report(r.nr_lines, r.total_iops, r.read_ms, r.write_ms));
    arguments.push_back(r.name);
    by_label[std::string(r.name).substr(0, std::string(r.name).size() - 4)] = &r;
  }
  const std::string copy = scratch.path + "/gnuplot-input";
  run_options options;
  options.environment = keeping_gnuplot_input(scratch, copy);
  const run_result result = run_plot_in(scratch.path, arguments, options);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "iothrash-plot: wrote sweep-t1-summary.png\n");
  const gnuplot_input input = parse_gnuplot_input(read_file(copy));
  // Rates, latencies, derived means, and the response curve below them.
  ASSERT_EQ(input.panels.size(), 4u);
  const auto& rates = input.datablocks.at("summary_rates");
  const auto& latency = input.datablocks.at("summary_latency");
  const auto& derived = input.datablocks.at("summary_derived");
  ASSERT_EQ(rates.size(), natural_order.size());
  ASSERT_EQ(latency.size(), natural_order.size());
  ASSERT_EQ(derived.size(), natural_order.size());

  // The names under the points, in natural order, each with its threads.
  const std::string script = read_file(copy);
  const size_t tics_at = script.find("set xtics (\"");
  ASSERT_NE(tics_at, std::string::npos);
  const std::vector<std::string> names =
      all_matches(script.substr(tics_at, script.find('\n', tics_at) - tics_at),
                  std::regex(R"re("([^"]*)" )re"));
  std::vector<std::string> expected_names;
  for (const std::string& label : natural_order) {
    const int threads = by_label.at(label)->threads;
    expected_names.push_back(label + "\\n" + std::to_string(threads) +
                             (threads == 1 ? " thread" : " threads"));
  }
  EXPECT_EQ(names, expected_names);

  const png_picture picture = read_png(scratch.path + "/sweep-t1-summary.png");
  ASSERT_EQ(picture.error, "");
  EXPECT_EQ(picture.width, input.width);
  EXPECT_EQ(picture.height, input.height);
  EXPECT_GT(input.height, kHeight) << "the response curve below the summary";
  for (size_t i = 0; i < natural_order.size(); ++i) {
    const sweep_report& r = *by_label.at(natural_order[i]);
    SCOPED_TRACE(r.name);
    std::vector<report_line> lines =
        figures_of(uneven_report(r.nr_lines, r.total_iops, r.read_ms, r.write_ms));
    ASSERT_EQ(lines.size(), static_cast<size_t>(r.nr_lines));
    if (lines.size() > 2) lines.erase(lines.begin());
    EXPECT_EQ(rates[i][0], std::to_string(i + 1));
    // Rates: the median of the lines, the lowest and the highest.
    const int columns[] = {0, kReads + kRate, kWrites + kRate};
    for (size_t k = 0; k < 3; ++k) {
      std::vector<double> values;
      for (const report_line& line : lines) values.push_back(line[columns[k]]);
      expect_figure(rates[i][1 + 3 * k], median_of(values), "median " + std::to_string(k));
      expect_figure(rates[i][2 + 3 * k], *std::min_element(values.begin(), values.end()), "lowest");
      expect_figure(rates[i][3 + 3 * k], *std::max_element(values.begin(), values.end()),
                    "highest");
    }
    // Latency: the means weighted by the operations, the largest maximum.
    for (int half : {kReads, kWrites}) {
      double operations = 0, weighted = 0, largest = 0;
      for (const report_line& line : lines) {
        operations += line[half + kRate];
        weighted += line[half + kRate] * line[half + kAvgMs];
        largest = std::max(largest, line[half + kMaxMs]);
      }
      const size_t column = half == kReads ? 1 : 3;
      expect_figure(latency[i][column], weighted / operations, "weighted mean");
      expect_figure(latency[i][column + 1], largest, "largest maximum");
    }
    // The mean latency of all operations from the threads and the mean rate.
    double total = 0;
    for (const report_line& line : lines) total += line[0];
    expect_figure(derived[i][1], r.threads * 1e6 / (total / lines.size()), "derived us");

    // The total's point in the picture, at its median.
    std::vector<double> totals;
    for (const report_line& line : lines) totals.push_back(line[0]);
    const panel& p = input.panels[0];
    const int x = p.left + static_cast<int>((i + 0.5) * (p.right - p.left) / natural_order.size());
    EXPECT_TRUE(drawn_near(picture, x, row_of(p, median_of(totals)), 0x000000))
        << "no black point at " << x << "," << row_of(p, median_of(totals));
  }
  // Reads and writes in their colours, in the rates' and the latencies' panels.
  for (uint32_t colour : {kReadColour, kWriteColour}) {
    const colour_extent extent = extent_of(picture, input.panels, colour);
    EXPECT_GT(extent.upper_pixels, kGraphLinePixels) << std::hex << colour;
    EXPECT_GT(extent.lower_pixels, kGraphLinePixels) << std::hex << colour;
  }
}

// A file of combined output as the plot's summary takes it: the hosts'
// lines added line by line, as one report of all of them.
std::vector<report_line> summed_lines(const std::vector<std::string>& host_reports) {
  std::vector<report_line> summed;
  for (const std::string& report : host_reports) {
    const std::vector<report_line> lines = figures_of(report);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (summed.size() <= i) summed.push_back({});
      for (size_t k = 0; k < lines[i].size(); ++k) summed[i][k] += lines[i][k];
    }
  }
  return summed;
}

// Where a value lies on a panel's axes, in pixels: x linear, y either.
int column_at(const panel& p, double x) {
  return p.left +
         static_cast<int>(std::lround((x - p.x_low) / (p.x_high - p.x_low) * (p.right - p.left)));
}
int row_at(const panel& p, double y) {
  const double share = p.log_y ? std::log(y / p.y_low) / std::log(p.y_high / p.y_low)
                               : (y - p.y_low) / (p.y_high - p.y_low);
  return p.bottom - static_cast<int>(std::lround(share * (p.bottom - p.top)));
}

struct response_case {
  const char* name;
  std::vector<std::string> options;
  double bound_us;                      // 0: none
  size_t expected_knee, expected_peak;  // indices into the points, in the order of their threads
};

// The response curve below a summary: each report's mean latency derived
// from its threads and mean total, against its median total, in the order
// of their threads; the knee (the greatest power, mean total over derived
// mean) and the peak (the highest median) marked among the points within
// the bound of -l. A file of combined output is one point: its hosts'
// lines added, its threads those of all its hosts.
TEST(Plot, ResponseCurveMarksTheKneeAndThePeak) {
  SKIP_UNLESS_PROGRAM("gnuplot");
  SKIP_UNLESS_PNG_DECODER();
  scratch_dir scratch;
  // Medians and means of 1010, 1910, 3610 ... (lines of t, t+10, t+20, t):
  // powers of 1.02, 1.82, 3.26, 3.14 and 1.70 million, derived means of
  // 990, 1047, 1108, 1597 and 3071 µs.
  const struct {
    const char* name;
    int threads;
    double rate;
  } sweep[] = {{"t1.txt", 1, 1000},
               {"t2.txt", 2, 1900},
               {"t4.txt", 4, 3600},
               {"t8.txt", 8, 5000},
               {"t16.txt", 16, 5200}};
  std::vector<std::string> reports;
  std::vector<std::vector<report_line>> lines;
  std::vector<int> threads;
  std::string counts;
  for (const auto& step : sweep) {
    write_file(scratch.path + "/" + step.name, made_up_report(4, step.rate, 0.5, 1));
    reports.push_back(step.name);
    lines.push_back(figures_of(made_up_report(4, step.rate, 0.5, 1)));
    threads.push_back(step.threads);
    counts += (counts.empty() ? "" : ",") + std::to_string(step.threads);
  }
  // The same as combined output of two hosts, each with half the threads
  // and half the rate.
  std::vector<std::string> combined;
  std::string half_counts;
  for (const auto& step : sweep) {
    if (step.threads == 1) continue;
    const std::string a = made_up_report(4, step.rate / 2, 0.5, 1),
                      b = made_up_report(4, step.rate / 2 - 5, 0.4, 2);
    const std::string name = std::string("hosts-") + step.name;
    write_file(scratch.path + "/" + name, prefixed("h1", a) + prefixed("h2", b));
    combined.push_back(name);
    half_counts += (half_counts.empty() ? "" : ",") + std::to_string(step.threads / 2);
  }
  const response_case cases[] = {
      {"reports", {"-t", counts}, 0, 2, 4},
      {"reports within a bound", {"-t", counts, "-l", "1200"}, 1200, 2, 2},
      {"combined output", {"-t", half_counts}, 0, 1, 3},
  };
  const std::string copy = scratch.path + "/gnuplot-input";
  run_options options;
  options.environment = keeping_gnuplot_input(scratch, copy);
  for (const response_case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool of_hosts = std::string(c.name) == "combined output";
    std::vector<std::string> arguments = {"-s", "-o", "response.png"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const std::vector<std::string>& files = of_hosts ? combined : reports;
    arguments.insert(arguments.end(), files.begin(), files.end());
    const run_result result = run_plot_in(scratch.path, arguments, options);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const gnuplot_input input = parse_gnuplot_input(read_file(copy));
    ASSERT_EQ(input.panels.size(), 4u);
    const panel& curve = input.panels[3];
    EXPECT_EQ(curve.ylabel, "derived mean (µs)");

    // The points worked out here, in the order of their threads.
    struct point {
      double median, mean_us;
      int threads;
    };
    std::vector<point> points;
    for (size_t i = of_hosts ? 1 : 0; i < std::size(sweep); ++i) {
      std::vector<report_line> kept =
          of_hosts ? summed_lines({made_up_report(4, sweep[i].rate / 2, 0.5, 1),
                                   made_up_report(4, sweep[i].rate / 2 - 5, 0.4, 2)})
                   : lines[i];
      kept.erase(kept.begin());
      std::vector<double> totals;
      double mean = 0;
      for (const report_line& line : kept) {
        totals.push_back(line[0]);
        mean += line[0] / kept.size();
      }
      const double us = sweep[i].threads * 1e6 / mean;
      points.push_back({median_of(totals), us, sweep[i].threads});
    }
    const auto& rows = input.datablocks.at("response");
    ASSERT_EQ(rows.size(), points.size());
    for (size_t i = 0; i < points.size(); ++i) {
      expect_figure(rows[i][0], points[i].median, "median " + std::to_string(i));
      expect_figure(rows[i][1], points[i].mean_us, "derived " + std::to_string(i));
      EXPECT_EQ(rows[i][2], std::to_string(points[i].threads));
    }
    for (const auto& [mark, index, colour] :
         {std::tuple<const char*, size_t, uint32_t>{"knee", c.expected_knee, 0x009e73},
          {"peak", c.expected_peak, 0xcc79a7}}) {
      const point& p = points[index];
      ASSERT_EQ(input.datablocks.count(mark), 1u) << mark;
      expect_figure(input.datablocks.at(mark).at(0).at(0), p.median, mark);
      expect_figure(input.datablocks.at(mark).at(0).at(1), p.mean_us, mark);
      EXPECT_NE(std::find(curve.titles.begin(), curve.titles.end(),
                          std::string(mark) + ": " + std::to_string(p.threads) + " threads"),
                curve.titles.end())
          << mark;
      const png_picture picture = read_png(scratch.path + "/response.png");
      ASSERT_EQ(picture.error, "");
      EXPECT_TRUE(
          drawn_near(picture, column_at(curve, p.median), row_at(curve, p.mean_us), colour, 14))
          << mark << " not marked at " << column_at(curve, p.median) << ","
          << row_at(curve, p.mean_us);
    }
    if (c.bound_us > 0) {
      EXPECT_NE(std::find(curve.titles.begin(), curve.titles.end(), "bound: 1200 µs"),
                curve.titles.end());
    }
  }
}

// Where the read and the write means are equal, as on a fast disk, both
// show: the read mean's colour stays in sight beside the write mean's.
TEST(Plot, EqualMeansBothShow) {
  SKIP_UNLESS_PROGRAM("gnuplot");
  SKIP_UNLESS_PNG_DECODER();
  scratch_dir scratch;
  write_file(scratch.path + "/equal.txt", made_up_report(8, 5000, 0.4, 0.4));
  write_file(scratch.path + "/other.txt", made_up_report(8, 3000, 0.8, 0.8));
  const std::string copy = scratch.path + "/gnuplot-input";
  run_options options;
  options.environment = keeping_gnuplot_input(scratch, copy);
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    uint32_t read_colour, write_colour;
  } cases[] = {
      {"one report", {"equal.txt", "-o", "one.png"}, kReadColour, kWriteColour},
      {"two reports", {"equal.txt", "other.txt", "-o", "two.png"}, kReportColours[0], 0x735000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run_plot_in(scratch.path, c.arguments, options).exit_status, 0);
    const gnuplot_input input = parse_gnuplot_input(read_file(copy));
    const png_picture picture = read_png(scratch.path + "/" + c.arguments.back());
    ASSERT_EQ(picture.error, "");
    const panel& latency = input.panels[1];
    size_t reads = 0, writes = 0;
    for (int y = latency.top + 2; y < latency.bottom - 2; ++y) {
      for (int x = latency.left + 2; x < latency.right - 2; ++x) {
        const uint32_t pixel = picture.pixels[y * picture.width + x];
        reads += near_colour(pixel, c.read_colour, 24);
        writes += near_colour(pixel, c.write_colour, 24);
      }
    }
    // A line across the graph, on both sides of the other.
    EXPECT_GT(reads, (latency.right - latency.left) / 2) << reads << " read pixels";
    EXPECT_GT(writes, (latency.right - latency.left) / 3) << writes << " write pixels";
  }
}

// A latency below the report's 0.05 ms, drawn on the floor of the log axis,
// lies inside the graph, clear of the border that would hide it, in every
// kind of picture.
TEST(Plot, LatencyOnTheFloorStaysInsideTheGraph) {
  SKIP_UNLESS_PROGRAM("gnuplot");
  scratch_dir scratch;
  write_file(scratch.path + "/fast.txt", made_up_report(4, 100000, 0.01, 0.01));
  write_file(scratch.path + "/slow.txt", made_up_report(4, 1000, 2, 4));
  const std::string copy = scratch.path + "/gnuplot-input";
  run_options options;
  options.environment = keeping_gnuplot_input(scratch, copy);
  const std::vector<std::vector<std::string>> cases = {
      {"fast.txt", "-o", "one.png"},
      {"fast.txt", "slow.txt", "-o", "two.png"},
      {"-s", "fast.txt", "slow.txt", "-o", "summary.png"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.back());
    ASSERT_EQ(run_plot_in(scratch.path, arguments, options).exit_status, 0);
    const gnuplot_input input = parse_gnuplot_input(read_file(copy));
    const panel& latency = input.panels.at(1);
    ASSERT_TRUE(latency.log_y);
    ASSERT_EQ(latency.tic_labels.front(), "<0.05");
    const double floor_row = latency.bottom - std::log(0.05 / latency.y_low) /
                                                  std::log(latency.y_high / latency.y_low) *
                                                  (latency.bottom - latency.top);
    EXPECT_LT(floor_row, latency.bottom - 3) << "the floor on the border";
  }
}

// The axes label what a reader looks for: rates with k and M, each label
// standing at its value; latencies finer than decades.
TEST(Plot, AxesLabelRatesWithPrefixesAndLatenciesWithinDecades) {
  SKIP_UNLESS_PROGRAM("gnuplot");
  scratch_dir scratch;
  const std::string report = scratch.path + "/fast.txt";
  write_file(report, made_up_report(4, 1400000, 0.3, 3));
  const std::string copy = scratch.path + "/gnuplot-input";
  run_options options;
  options.environment = keeping_gnuplot_input(scratch, copy);
  ASSERT_EQ(run_plot({report}, options).exit_status, 0);
  const gnuplot_input input = parse_gnuplot_input(read_file(copy));
  ASSERT_EQ(input.panels.size(), 2u);
  const panel& rates = input.panels[0];
  ASSERT_EQ(rates.tic_labels.size(), rates.tic_values.size());
  EXPECT_GE(rates.tic_labels.size(), 4u);
  bool any_mega = false;
  for (size_t i = 0; i < rates.tic_labels.size(); ++i) {
    const std::string& label = rates.tic_labels[i];
    const double scale = label.ends_with("M") ? 1e6 : label.ends_with("k") ? 1e3 : 1;
    any_mega = any_mega || scale == 1e6;
    EXPECT_NEAR(std::stod(label) * scale, rates.tic_values[i], 1e-6) << label;
  }
  EXPECT_TRUE(any_mega);
  EXPECT_GT(rates.tic_values.back(), 1400000 * 1.02);

  // Between 0.1 and 1 ms and between 1 and 10 ms, labels of their own.
  const panel& latency = input.panels[1];
  for (double decade : {0.1, 1.0}) {
    size_t inside = 0;
    for (double value : latency.tic_values) inside += value > decade * 1.01 && value < decade * 9.9;
    EXPECT_GE(inside, 1u) << "no label between " << decade << " and " << decade * 10;
  }
  EXPECT_EQ(latency.tic_labels.front(), "<0.05");
}

// Told the threads, the time series adds the mean latency of all operations
// derived from them and each line's total rate, in µs, labelled as such.
TEST(Plot, DerivedMeanFromThreadsAndRate) {
  SKIP_UNLESS_PROGRAM("gnuplot");
  SKIP_UNLESS_PNG_DECODER();
  scratch_dir scratch;
  const std::string one = scratch.path + "/one.txt", other = scratch.path + "/other.txt";
  write_file(one, made_up_report(4, 2000, 0.5, 1));
  write_file(other, made_up_report(3, 50000, 0.1, 0.2));
  const std::string copy = scratch.path + "/gnuplot-input";
  run_options options;
  options.environment = keeping_gnuplot_input(scratch, copy);
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, int>> reports;  // each with its threads
  } cases[] = {
      {"one report", {one, "-t", "8"}, {{one, 8}}},
      {"two reports", {"-t", "8,32", one, other}, {{one, 8}, {other, 32}}},
  };
  for (const auto& c : cases) {
    const run_result result = run_plot(c.arguments, options);
    ASSERT_EQ(result.exit_status, 0) << c.name << ": " << result.err;
    const gnuplot_input input = parse_gnuplot_input(read_file(copy));
    ASSERT_EQ(input.panels.size(), 3u) << c.name;
    // The key says what the figure is made of.
    ASSERT_EQ(input.panels[2].titles.size(), 1u) << c.name;
    EXPECT_NE(input.panels[2].titles[0].find("derived"), std::string::npos) << c.name;
    EXPECT_NE(input.panels[2].titles[0].find("threads / total rate (µs)"), std::string::npos)
        << c.name;
    for (size_t k = 0; k < c.reports.size(); ++k) {
      const std::string block =
          c.reports.size() == 1 ? "derived" : "derived_" + std::to_string(k + 1);
      ASSERT_EQ(input.datablocks.count(block), 1u) << c.name << ": " << block;
      const auto rows = one_row_per_line(input.datablocks.at(block), 1, block);
      const std::vector<report_line> lines = figures_of(read_file(c.reports[k].first));
      ASSERT_EQ(rows.size(), lines.size()) << c.name;
      for (size_t i = 0; i < lines.size(); ++i) {
        expect_figure(rows[i][1], c.reports[k].second * 1e6 / lines[i][0],
                      std::string(c.name) + ": line " + std::to_string(i + 1));
      }
    }
    const png_picture picture = read_png(one.substr(0, one.size() - 4) + ".png");
    ASSERT_EQ(picture.error, "") << c.name;
    EXPECT_EQ(picture.width, kWidth) << c.name;
    EXPECT_EQ(picture.height, kHeight) << c.name;
  }
}

// The mean latency derived from a real run's threads and rate, against the
// mean latency fio measures itself on the same file of this machine's disk:
// a closed loop of one operation in flight per thread, both ways.
TEST(Plot, DerivedMeanOfARealRunMatchesFiosMeasuredMean) {
  SKIP_UNLESS_PROGRAM("gnuplot");
  SKIP_UNLESS_PROGRAM("fio");
  // A disk's file system, not tmpfs, whose latency would be the CPU's.
  scratch_dir scratch(scratch_parent());
  const std::string target = scratch.make_file("target", 64 << 20);
  const int threads = 4;
  run_options patient;
  patient.timeout_seconds = 60;
  const std::string report = scratch.path + "/run.txt";
  const std::string copy = scratch.path + "/gnuplot-input";
  run_options options;
  options.environment = keeping_gnuplot_input(scratch, copy);
  // A virtual disk on a shared machine has moments of its own: a pair of
  // runs that fell on different ones is run again, up to three times. A
  // unit or a thread count wrong is off by a factor of 4 or more every time.
  std::vector<std::string> tried;
  bool near = false;
  for (int attempt = 0; attempt < 3 && !near; ++attempt) {
    const run_result run =
        run_iothrash({target, std::to_string(threads), "0", "0", "4096", "1", "4"}, patient);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    write_file(report, run.out);
    ASSERT_EQ(run_plot({"-s", "-t", std::to_string(threads), report}, options).exit_status, 0);
    const gnuplot_input input = parse_gnuplot_input(read_file(copy));
    ASSERT_EQ(input.datablocks.count("summary_derived"), 1u);
    const double derived_us = std::stod(input.datablocks.at("summary_derived").at(0).at(1));

    const run_result fio = run_command(
        {"fio", "--name=reads", "--filename=" + target, "--rw=randread", "--bs=4k", "--direct=1",
         "--ioengine=psync", "--thread", "--numjobs=" + std::to_string(threads),
         "--group_reporting", "--time_based", "--runtime=3", "--output-format=json"},
        patient);
    ASSERT_EQ(fio.exit_status, 0) << fio.err;
    std::smatch mean;
    ASSERT_TRUE(std::regex_search(
        fio.out, mean,
        std::regex(R"re("read"\s*:\s*\{[^]*?"lat_ns"\s*:\s*\{[^}]*?"mean"\s*:\s*([0-9.e+]+))re")))
        << fio.out;
    const double fio_us = std::stod(mean[1]) / 1000;
    tried.push_back(std::to_string(derived_us) + " us derived against fio's " +
                    std::to_string(fio_us) + " us");
    std::cout << tried.back() << "\n";
    near = derived_us > fio_us * 0.6 && derived_us < fio_us * 1.6;
  }
  EXPECT_TRUE(near) << "never within 0.6 to 1.6 of fio's mean: " << ::testing::PrintToString(tried);
}

// WCAG's contrast of a colour against white: 21 for black, 1 for white.
double contrast_on_white(uint32_t colour) {
  double luminance = 0;
  const double weights[] = {0.0722, 0.7152, 0.2126};  // blue, green, red
  for (int k = 0; k < 3; ++k) {
    const double c = (colour >> (8 * k) & 0xff) / 255.0;
    luminance += weights[k] * (c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  }
  return 1.05 / (luminance + 0.05);
}

// Every colour the reports are drawn in stands out from the white: none as
// faint as the palette's yellow (1.3), the fainter ones its orange and sky
// blue (2.2).
TEST(Plot, ReportColoursStandOutOnWhite) {
  SKIP_UNLESS_PROGRAM("gnuplot");
  scratch_dir scratch;
  std::vector<std::string> arguments = {"-o", scratch.path + "/many.png"};
  for (int k = 0; k < 7; ++k) {
    arguments.push_back(scratch.path + "/r" + std::to_string(k));
    write_file(arguments.back(), made_up_report(2, 100 * (k + 1), 0.5, 1));
  }
  const std::string copy = scratch.path + "/gnuplot-input";
  run_options options;
  options.environment = keeping_gnuplot_input(scratch, copy);
  ASSERT_EQ(run_plot(arguments, options).exit_status, 0);
  const std::string script = read_file(copy);
  const std::vector<std::string> colours =
      all_matches(script, std::regex(R"re(rgb '#([0-9a-f]{6})')re"));
  ASSERT_GE(colours.size(), 7u);
  for (const std::string& colour : colours) {
    EXPECT_GE(contrast_on_white(std::stoul(colour, nullptr, 16)), 2.0) << "#" << colour;
  }
  for (uint32_t colour : kReportColours)
    EXPECT_GE(contrast_on_white(colour), 2.0) << std::hex << colour;
}

// FreeBSD's awk is the one true awk, not gawk nor mawk: Debian's
// original-awk is the same program. Its gnuplot script must be the one
// Debian's awk writes, in every kind of picture.
TEST(Plot, OneTrueAwkWritesTheSameScript) {
  SKIP_UNLESS_PROGRAM("gnuplot");
  SKIP_UNLESS_PROGRAM("original-awk");
  scratch_dir scratch;
  write_file(scratch.path + "/t1.txt", uneven_report(4, 1000, 0.1, 0.3));
  write_file(scratch.path + "/t16.txt", uneven_report(3, 4000, 1.6, 4.8));
  write_file(
      scratch.path + "/ro.txt",
      std::string(kHeader) +
          "  100.0 |  100.0   0.1    0.2    0.3    0.1 |    0.0   inf   -nan    0.0   -nan\n");
  write_file(scratch.path + "/hosts.txt", prefixed("h10", made_up_report(3, 100, 0.2, 2)) +
                                              prefixed("h2", made_up_report(2, 50, 0.3, 3)));
  const std::vector<std::vector<std::string>> cases = {
      {"ro.txt", "-o", "one.png"},
      {"t1.txt", "t16.txt", "hosts.txt", "-t", "1,16,4", "-o", "several.png"},
      {"-s", "-t", "1,16,4", "-o", "summary.png", "t1.txt", "t16.txt", "hosts.txt"},
      {"-s", "-t", "1,16,4", "-l", "900", "-o", "bounded.png", "t1.txt", "t16.txt", "hosts.txt"},
  };
  const std::string one_true = scratch.path + "/one-true-awk";
  std::filesystem::create_directories(one_true);
  std::filesystem::create_symlink(trimmed(run_command({"sh", "-c", "command -v original-awk"}).out),
                                  one_true + "/awk");
  for (const auto& arguments : cases) {
    std::string scripts[2];
    for (int k = 0; k < 2; ++k) {
      const std::string copy = scratch.path + "/gnuplot-input";
      run_options options;
      options.environment = keeping_gnuplot_input(scratch, copy);
      // The keeping gnuplot comes first; the one true awk before the usual.
      if (k == 1) options.environment[0].insert(options.environment[0].find(':'), ":" + one_true);
      const run_result result = run_plot_in(scratch.path, arguments, options);
      EXPECT_EQ(result.exit_status, 0) << arguments.back() << ": " << result.err;
      EXPECT_EQ(result.err, "") << arguments.back();
      // Less the temporary picture's name.
      scripts[k] = std::regex_replace(read_file(copy), std::regex("\\.iothrash-plot-[^']*"), "");
    }
    EXPECT_NE(scripts[0], "");
    EXPECT_EQ(scripts[0], scripts[1]) << arguments.back();
  }
}

// Many reports with long names, as a sweep names them: the title holds
// every name, wrapped onto lines that fit, and the legend goes below the
// graphs, which keep the width of a single report's.
TEST(Plot, LongNamesNeitherCutTheTitleNorNarrowTheGraphs) {
  SKIP_UNLESS_PROGRAM("gnuplot");
  SKIP_UNLESS_PNG_DECODER();
  scratch_dir scratch;
  std::vector<std::string> names;
  std::vector<std::string> arguments = {"-o", "long.png"};
  for (int threads : {1, 2, 4, 8, 16, 32, 64}) {
    names.push_back("mx-tmp-t" + std::to_string(threads) + "-io1048576-f0.1.txt");
    write_file(scratch.path + "/" + names.back(),
               made_up_report(3, 1000 * threads, 0.1 * threads, 0.2 * threads));
    arguments.push_back(names.back());
  }
  const std::string copy = scratch.path + "/gnuplot-input";
  run_options options;
  options.environment = keeping_gnuplot_input(scratch, copy);
  ASSERT_EQ(run_plot_in(scratch.path, {names[0]}, options).exit_status, 0);
  const gnuplot_input one = parse_gnuplot_input(read_file(copy));
  ASSERT_EQ(run_plot_in(scratch.path, arguments, options).exit_status, 0);
  const std::string script = read_file(copy);
  const gnuplot_input several = parse_gnuplot_input(script);

  std::string title;
  for (const std::string& line :
       all_matches(script, std::regex(R"re(set label 1[0-9][0-9] '([^']*)')re"))) {
    // About 150 characters of the title's font fill the picture's width.
    EXPECT_LE(line.size(), 140u) << line;
    title += (title.empty() ? "" : " ") + line;
  }
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
  EXPECT_EQ(title, joined);

  ASSERT_EQ(several.panels.size(), 2u);
  ASSERT_EQ(one.panels.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(several.panels[k].left, one.panels[k].left) << "panel " << k;
    EXPECT_EQ(several.panels[k].right, one.panels[k].right) << "panel " << k;
  }
  // Each report's sample line in the legend, below the graphs.
  const png_picture picture = read_png(scratch.path + "/long.png");
  ASSERT_EQ(picture.error, "");
  const int legend_top = several.panels.back().bottom + 30;
  for (size_t k = 0; k < names.size(); ++k) {
    size_t below = 0;
    for (unsigned y = legend_top; y < picture.height; ++y) {
      for (unsigned x = 0; x < picture.width; ++x) {
        below += near_colour(picture.pixels[y * picture.width + x], kReportColours[k],
                             kReportColourTolerance);
      }
    }
    EXPECT_GT(below, 20u) << names[k];
  }
  expect_a_colour_for_each(picture, several.panels, names.size(), "seven long names");
}

}  // namespace
