// For the unit tests: the report's figures of an empty interval are 0 / 0,
// which each C library prints its own way in a field of 6 (glibc "  -nan",
// FreeBSD "   nan"). Expected lines write a placeholder there instead.
//
// Thread safety: pure.
#pragma once

#include <stdio.h>

#include <string>
#include <string_view>

#include "load/interval_stats.h"

// `line` with every `placeholder` (six characters) replaced by the field
// that this C library prints for an empty interval's mean.
inline std::string with_this_librarys_nan(std::string line, std::string_view placeholder) {
  char nan_field[16];
  snprintf(nan_field, sizeof nan_field, "%6.1f", summarise(kEmptyStats, 1.0).avg_ms);
  for (size_t at = 0; (at = line.find(placeholder, at)) != std::string::npos; at += 6) {
    line.replace(at, placeholder.size(), nan_field);
  }
  return line;
}
