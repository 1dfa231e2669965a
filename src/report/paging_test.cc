/*
 * Checks the page height chosen for terminal and non-terminal cases, and that the line counter
 * brings the header back once per page.
 */
#include "report/paging.h"

#include <gtest/gtest.h>

namespace {

TEST(PageRows, TableOfCases) {
  struct {
    const char* name;
    bool height_known;
    uint16_t terminal_rows;
    int expected;
  } const cases[] = {
      {"not a terminal", false, 0, 24},       {"not a terminal ignores rows", false, 50, 24},
      {"50-row terminal", true, 50, 50},      {"12-row terminal", true, 12, 12},
      {"10-row terminal", true, 10, 10},      {"5-row terminal raised", true, 5, 10},
      {"0-row terminal raised", true, 0, 10}, {"largest", true, 65535, 65535},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_rows_for(c.height_known, c.terminal_rows), c.expected) << c.name;
  }
}

// The header (three lines) and the data lines below it fill the page.
TEST(NextLineInPage, HeaderAgainOnceAPageIsFull) {
  const struct {
    int page_rows;
    int data_lines;
  } cases[] = {{10, 7}, {24, 21}};
  for (const auto& c : cases) {
    EXPECT_EQ(data_lines_per_page(c.page_rows), c.data_lines) << "rows " << c.page_rows;
    int line_in_page = 0;
    int nr_headers = 0;
    for (int line = 0; line < 3 * c.data_lines; ++line) {
      if (line_in_page == 0) {
        EXPECT_EQ(line % c.data_lines, 0) << "rows " << c.page_rows << " line " << line;
        ++nr_headers;
      }
      line_in_page = next_line_in_page(line_in_page, c.page_rows);
    }
    EXPECT_EQ(nr_headers, 3) << "rows " << c.page_rows;
  }
}

}  // namespace
