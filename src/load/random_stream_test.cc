#include "load/random_stream.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <ios>
#include <iterator>
#include <optional>
#include <set>
#include <vector>

namespace {

// Under ctest every test runs in a process of its own, and nothing else in
// the unit tests draws from drand48: its state here is the process's first.
// Reading drand48's state puts it back: drand48 goes on from the state it
// had, whatever that was.
TEST(RandomStream, ReadingTheDefaultStateLeavesDrand48WhereItWas) {
  unsigned short known[3] = {0x1357, 0x2468, 0x9abc};
  const unsigned short* const replaced = seed48(known);
  unsigned short earlier[3] = {replaced[0], replaced[1], replaced[2]};
  EXPECT_EQ(state_as_number(read_default_stream_state()), 0x9abc24681357u);
  random_stream expected = stream_of_number(0x9abc24681357);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(drand48(), next_draw(&expected)) << "draw " << i;
  seed48(earlier);
}

// next_draw steps the state itself, in place of a call to erand48: every
// draw must be the very double erand48 returns, its state after it the
// state erand48 leaves. Checked with glibc on Linux, and in the FreeBSD
// virtual machine of CI, whose libc is FreeBSD 13.5's; the two libraries
// build the double differently (from the bits of its mantissa, and as a sum
// of three scaled words), both without rounding.
TEST(RandomStream, DrawsAreTheCLibrarysErand48s) {
  constexpr uint64_t kCycle = uint64_t{1} << 48;
  // The state whose next draw is `draw` x 2^-48: one step back, that is
  // 2^48 - 1 steps on.
  const auto before_draw = [](uint64_t draw) { return jump_ahead(draw, kCycle - 1); };
  const struct {
    const char* name;
    uint64_t state;
  } starts[] = {
      {"drand48's state in this process", state_as_number(read_default_stream_state())},
      {"glibc's default, 0", 0},
      {"FreeBSD's default", 0x1234abcd330e},
      {"the next draw 0", before_draw(0)},
      {"the next draw the largest below 1", before_draw(kCycle - 1)},
      {"the next draw 2^-48", before_draw(1)},
      {"all bits set", kStreamStateMask},
      {"thrasher 4999 of glibc's default", state_as_number(stream_of_thrasher({0}, 4999))},
  };
  constexpr int kDrawsPerStart = 1 << 20;
  for (const auto& start : starts) {
    random_stream inline_stream = stream_of_number(start.state);
    unsigned short library_state[3] = {static_cast<unsigned short>(start.state),
                                       static_cast<unsigned short>(start.state >> 16),
                                       static_cast<unsigned short>(start.state >> 32)};
    for (int i = 0; i < kDrawsPerStart; ++i) {
      const double expected = erand48(library_state);
      const double drawn = next_draw(&inline_stream);
      // Compared as doubles, bit for bit: == of two equal doubles.
      ASSERT_EQ(drawn, expected) << start.name << ", draw " << i << std::hexfloat << ": " << drawn
                                 << " against " << expected;
    }
    EXPECT_EQ(state_as_number(inline_stream), uint64_t{library_state[0]} |
                                                  uint64_t{library_state[1]} << 16 |
                                                  uint64_t{library_state[2]} << 32)
        << start.name;
  }
  // The edges of [0, 1) are drawn as such.
  random_stream zero = stream_of_number(before_draw(0));
  EXPECT_EQ(next_draw(&zero), 0.0);
  random_stream top = stream_of_number(before_draw(kCycle - 1));
  EXPECT_EQ(next_draw(&top), 1.0 - 0x1p-48);
}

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

// The number of draws that lead from state `from` to state `to`, found a bit
// at a time and from the states alone: with an odd increment and a
// multiplier of 1 mod 4, the low k bits of the state come back every 2^k
// draws, and a jump of 2^k draws changes bit k and none below it. nullopt
// when the jumps do not land on `to`, which would make the count wrong.
std::optional<uint64_t> draws_between(uint64_t from, uint64_t to) {
  // x -> multiplier x + increment is one jump of 2^bit draws.
  uint64_t multiplier = 0x5deece66d;
  uint64_t increment = 0xb;
  uint64_t nr_draws = 0;
  for (int bit = 0; bit < 48; ++bit) {
    const uint64_t this_bit = uint64_t{1} << bit;
    if ((from ^ to) & this_bit) {
      from = (multiplier * from + increment) & kStreamStateMask;
      nr_draws |= this_bit;
    }
    increment *= multiplier + 1;
    multiplier *= multiplier;
  }
  if (from != to) return std::nullopt;
  return nr_draws;
}

TEST(RandomStream, DrawsBetweenTwoStatesCountsTheDrawsMade) {
  for (const uint64_t start : {uint64_t{0}, uint64_t{0x1234abcd330e}, kStreamStateMask}) {
    random_stream stepped = stream_of_number(start);
    for (uint64_t nr_draws = 0; nr_draws < 5000; ++nr_draws) {
      ASSERT_EQ(draws_between(start, state_as_number(stepped)), nr_draws) << std::hex << start;
      next_draw(&stepped);
    }
  }
}

// Where each thrasher's stream starts, in draws after thrasher 0's start,
// measured on the states stream_of_thrasher returns. For every number of
// threads n up to 10,000, no start lies within 2^48 / (3 n) draws after
// another's around the generator's cycle: at 5,000 threads, 1.9e10 draws,
// 9e9 operations of a thread before it reaches the next start.
TEST(RandomStream, ThrashersStartFarApart) {
  constexpr uint64_t kCycle = uint64_t{1} << 48;
  constexpr uint64_t kMostThreads = 10000;
  for (const uint64_t first_state : {uint64_t{0}, uint64_t{0x1234abcd330e}}) {
    const random_stream first = stream_of_number(first_state);
    // Positions on the cycle, in draws from thrasher 0's start; the smallest
    // gap between neighbours so far (the cycle closes from the last to 0).
    std::set<uint64_t> positions;
    uint64_t smallest_gap = kCycle;
    for (uint64_t index = 0; index < kMostThreads; ++index) {
      const uint64_t state = state_as_number(stream_of_thrasher(first, index));
      const std::optional<uint64_t> position = draws_between(first_state, state);
      ASSERT_TRUE(position) << "thrasher " << index;
      const auto [at, inserted] = positions.insert(*position);
      ASSERT_TRUE(inserted) << "thrasher " << index << " starts where an earlier one does";
      if (positions.size() == 1) continue;
      // Only the gaps on either side of the new start are new.
      const uint64_t before = at == positions.begin() ? *positions.rbegin() : *std::prev(at);
      const uint64_t after = std::next(at) == positions.end() ? *positions.begin() : *std::next(at);
      smallest_gap = std::min({smallest_gap, (*at - before) % kCycle, (after - *at) % kCycle});
      const uint64_t nr_threads = positions.size();
      ASSERT_GT(smallest_gap, kCycle / (3 * nr_threads))
          << nr_threads << " threads, thrasher 0 at " << std::hex << first_state;
    }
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
