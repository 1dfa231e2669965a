#include "load/random_stream.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <set>
#include <vector>

namespace {

// Under ctest every test runs in a process of its own, and nothing else in
// the unit tests draws from drand48: its state here is the process's first.
TEST(RandomStream, FirstThrasherDrawsDrand48sOwnSequence) {
  const random_stream first = read_default_stream_state();
  random_stream stream = stream_of_thrasher(first, 0);
  for (int i = 0; i < 1000; ++i) {
    const double expected = drand48();
    ASSERT_EQ(next_draw(&stream), expected) << "draw " << i;
  }
}

TEST(RandomStream, JumpAheadLandsWhereStepByStepDoes) {
  const uint64_t start = 0x1234abcd330e;
  random_stream stepped = stream_of_number(start);
  uint64_t nr_steps = 0;
  for (uint64_t target : {0, 1, 2, 3, 64, 1000, 12345}) {
    for (; nr_steps < target; ++nr_steps) next_draw(&stepped);
    EXPECT_EQ(jump_ahead(start, nr_steps), state_as_number(stepped)) << nr_steps << " steps";
  }
  // The period is 2^48, and jumps add up.
  EXPECT_EQ(jump_ahead(start, uint64_t{1} << 48), start);
  const uint64_t far = 0xfedcba987654;
  EXPECT_EQ(jump_ahead(jump_ahead(start, far), 12345), jump_ahead(start, far + 12345));
  EXPECT_EQ(jump_ahead(start, far), jump_ahead(start, far + (uint64_t{5} << 48)));
}

// The starts of any 5,000 thrashers are more than 2^48 / (3 n) steps apart
// around the generator's cycle.
TEST(RandomStream, ThrashersStartFarApart) {
  const uint64_t cycle = uint64_t{1} << 48;
  const random_stream first = {{0, 0, 0}};
  std::vector<uint64_t> starts;
  for (uint64_t n : {2, 3, 16, 256, 5000}) {
    while (starts.size() < n) {
      starts.push_back(state_as_number(stream_of_thrasher(first, starts.size())));
    }
    // Distances along the cycle, not between states: where each start lies
    // in steps from thrasher 0's (a jump of k x stride steps).
    std::vector<uint64_t> positions;
    for (uint64_t k = 0; k < n; ++k) positions.push_back((k * kStreamStrideSteps) % cycle);
    std::sort(positions.begin(), positions.end());
    uint64_t smallest_gap = cycle - positions.back() + positions.front();
    for (size_t i = 1; i < positions.size(); ++i) {
      smallest_gap = std::min(smallest_gap, positions[i] - positions[i - 1]);
    }
    EXPECT_GT(smallest_gap, cycle / (3 * n)) << n << " thrashers";
    EXPECT_EQ(std::set<uint64_t>(starts.begin(), starts.end()).size(), n) << n << " thrashers";
  }
}

// Two thrashers' draws are unrelated: the difference between their n-th
// draws spreads over [0, 1) instead of staying put, as it would for streams
// that are shifted copies (a stride of 2^47, or 2^44 for 16 threads).
TEST(RandomStream, NoThrashersStreamIsAShiftedCopyOfAnother) {
  const random_stream first = read_default_stream_state();
  for (uint64_t other : {1, 2, 8, 4096}) {
    random_stream a = stream_of_thrasher(first, 0);
    random_stream b = stream_of_thrasher(first, other);
    std::set<int> differences;  // in thousandths
    for (int i = 0; i < 10000; ++i) {
      double difference = next_draw(&b) - next_draw(&a);
      if (difference < 0) difference += 1;
      differences.insert(static_cast<int>(difference * 1000));
    }
    EXPECT_GT(differences.size(), 990u) << "thrasher 0 and thrasher " << other;
  }
}

}  // namespace
