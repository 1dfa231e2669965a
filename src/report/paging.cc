/*
 * Pure arithmetic for the report's page height and for when the header repeats.
 */
#include "report/paging.h"

#include "report/table.h"

int page_rows_for(bool height_known, uint16_t terminal_rows) {
  int page_rows = height_known ? terminal_rows : 24;
  return page_rows < 10 ? 10 : page_rows;
}

int data_lines_per_page(int page_rows) {
  return page_rows - kReportHeaderLines;
}

int next_line_in_page(int line_in_page, int page_rows) {
  // With 24 rows there are 21 data lines: the counter runs from 0 to 20, then returns to 0.
  return line_in_page + 1 == data_lines_per_page(page_rows) ? 0 : line_in_page + 1;
}
