/*
 * Holds the header and format_report_line to the lines of kReportSample, with the sample's NaN
 * fields rewritten in this C library's form. It also checks that a typical line keeps its bars
 * under the header's, and that a line too long for its buffer is cut and terminated.
 */
#include "report/table.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "report/table_test_support.h"
#include "report_sample.h"

namespace {

std::string line_of(double total_rate, const interval_summary& reads,
                    const interval_summary& writes) {
  char line[4096];
  const int length = format_report_line(line, sizeof line, total_rate, reads, writes);
  return std::string(line, static_cast<size_t>(length));
}

// The sample's lines, newlines kept, with this C library's NaN in place of
// glibc's: the sign of a NaN is the library's (FreeBSD prints nan), its
// width is not.
std::vector<std::string> sample_lines() {
  std::vector<std::string> lines;
  const std::string sample = kReportSample;
  for (size_t at = 0; at < sample.size();) {
    // One past the newline, so each piece keeps its newline and the next piece starts after it.
    const size_t end = sample.find('\n', at) + 1;
    lines.push_back(with_this_librarys_nan(sample.substr(at, end - at), "  -nan"));
    at = end;
  }
  return lines;
}

TEST(ReportHeader, IsTheSamplesFirstThreeLines) {
  const std::vector<std::string> sample = sample_lines();
  ASSERT_GE(sample.size(), 3u);
  // The sample's first three lines, joined, are the header byte for byte.
  EXPECT_EQ(kReportHeader, sample[0] + sample[1] + sample[2]);
}

struct SampleLineCase {
  const char* name;
  double total_rate;
  interval_summary reads;
  interval_summary writes;
};

TEST(ReportLine, PrintsTheSampleLines) {
  const SampleLineCase cases[] = {
      {"typical, 12.25 rounded to even",
       1234.5,
       {864.2, 0.1, 1.2, 35.7, 2.3},
       {370.3, 0.2, 4.5, 210.9, 12.25}},
      {"no writes: zero rate, infinite min, no mean or spread",
       10,
       {10, 1, 2, 3, 0.5},
       summarise(kEmptyStats, 1.0)},
      {"too wide: the field widens and shifts the rest",
       123456.7,
       {123456.7, 1000.0, 1.0, 1.0, 1.0},
       {0, 0, 0, 0, 0}},
  };
  const std::vector<std::string> sample = sample_lines();
  // The sample holds three header lines, then one line per case in the table's order.
  ASSERT_EQ(sample.size(), 3 + std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const SampleLineCase& c = cases[i];
    EXPECT_EQ(line_of(c.total_rate, c.reads, c.writes), sample[3 + i]) << c.name;
  }
}

// What a reader of the sample relies on: a line of 79 characters whose bars
// sit under the header's bars and plus signs.
TEST(ReportSample, TypicalLineIs79CharactersWithBarsUnderTheHeader) {
  const std::vector<std::string> sample = sample_lines();
  ASSERT_GE(sample.size(), 4u);
  const std::string& line = sample[3];
  EXPECT_EQ(line.size(), 80u);  // 79 characters and the newline
  // Column 8 follows the total rate field and column 44 follows the read fields; the header's
  // dashed line has plus signs there.
  for (size_t column : {8u, 44u}) {
    EXPECT_EQ(line[column], '|') << column;
    EXPECT_EQ(sample[0][column], '|') << column;
    EXPECT_EQ(sample[1][column], '|') << column;
    EXPECT_EQ(sample[2][column], '+') << column;
  }
}

TEST(ReportLine, LongerThanTheBufferIsCutToFitAndTerminated) {
  const std::string whole = line_of(1.0, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1});
  for (int capacity : {1, 10, 80}) {
    char line[80];
    // Filled with x so that std::string(line) shows whether a terminator was written where the cut
    // falls.
    memset(line, 'x', sizeof line);
    const int length = format_report_line(line, capacity, 1.0, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1});
    // The length returned is what was kept, capacity - 1, not what the whole line would need; a
    // capacity of 1 keeps nothing.
    EXPECT_EQ(length, capacity - 1) << capacity;
    EXPECT_EQ(std::string(line), whole.substr(0, static_cast<size_t>(capacity - 1))) << capacity;
  }
}

}  // namespace
