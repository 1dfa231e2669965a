#include "common/failure.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

struct FailureLineCase {
  const char* name;
  int capacity;
  const char* expected;
};

TEST(FailureLine, PerrorFormCutToFitItsBuffer) {
  const FailureLineCase cases[] = {
      {"room to spare", 64, "open: Device busy\n"},
      {"exactly room for the newline and NUL", 19, "open: Device busy\n"},
      {"one short: the newline goes", 18, "open: Device busy"},
      {"only the label", 5, "open"},
      {"room for the NUL alone", 1, ""},
  };
  for (const FailureLineCase& c : cases) {
    char line[64];
    memset(line, 'x', sizeof line);
    const int length = format_failure_line(line, c.capacity, "open", "Device busy");
    EXPECT_EQ(std::string(line), c.expected) << c.name;
    EXPECT_EQ(length, static_cast<int>(strlen(c.expected))) << c.name;
  }
}

}  // namespace
