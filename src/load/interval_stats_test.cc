#include "load/interval_stats.h"

#include <gtest/gtest.h>
#include <math.h>

#include <initializer_list>

namespace {

interval_stats record_of(std::initializer_list<double> latencies_seconds) {
  interval_stats record = kEmptyStats;
  for (double latency : latencies_seconds) record_sample(record, latency);
  return record;
}

TEST(IntervalStats, EmptyRecordSummarisesToZeroRateInfiniteMinAndNotANumber) {
  const interval_summary s = summarise(record_of({}), 2.0);
  EXPECT_EQ(s.rate, 0);
  EXPECT_TRUE(isinf(s.min_ms) && s.min_ms > 0);
  EXPECT_TRUE(isnan(s.avg_ms));
  EXPECT_EQ(s.max_ms, 0);
  EXPECT_TRUE(isnan(s.sdev_ms));
}

TEST(IntervalStats, SingleLatencySetsMinAndMaxAndHasNoDeviation) {
  const interval_stats record = record_of({0.004});
  EXPECT_EQ(record.count, 1u);
  EXPECT_EQ(record.min, 0.004);
  EXPECT_EQ(record.max, 0.004);
  const interval_summary s = summarise(record, 0.5);
  EXPECT_EQ(s.rate, 2);
  EXPECT_DOUBLE_EQ(s.min_ms, 4);
  EXPECT_DOUBLE_EQ(s.avg_ms, 4);
  EXPECT_DOUBLE_EQ(s.max_ms, 4);
  EXPECT_TRUE(isnan(s.sdev_ms));
}

TEST(IntervalStats, TypicalRecordGivesSampleStandardDeviation) {
  // 1, 2, 3, 4 ms: mean 2.5, sample deviation sqrt(5/3). Neither first nor
  // last is the least or the most, so min and max must be the extremes.
  const interval_stats record = record_of({0.003, 0.001, 0.004, 0.002});
  const interval_summary s = summarise(record, 2.0);
  EXPECT_EQ(s.rate, 2);
  EXPECT_DOUBLE_EQ(s.min_ms, 1);
  EXPECT_DOUBLE_EQ(s.avg_ms, 2.5);
  EXPECT_DOUBLE_EQ(s.max_ms, 4);
  EXPECT_NEAR(s.sdev_ms, sqrt(5.0 / 3.0), 1e-9);
}

TEST(IntervalStats, RoundingBelowZeroGivesZeroDeviationNotNotANumber) {
  // Three equal latencies whose sums round so that sum_of_squares falls just
  // short of sum * sum / n.
  interval_stats record = record_of({0.1, 0.1, 0.1});
  const double spread = record.sum_of_squares - (record.sum * record.sum) / 3;
  ASSERT_LT(spread, 0) << "the fixture no longer rounds below zero";
  EXPECT_EQ(summarise(record, 1.0).sdev_ms, 0);
}

}  // namespace
