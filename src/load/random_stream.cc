#include "load/random_stream.h"

#include <stdlib.h>

random_stream read_default_stream_state() {
  // seed48 hands back the state it replaces: the only portable way to read
  // it without drawing. Put back at once.
  // Its layout is erand48's: 16 bits a word, the lowest first.
  unsigned short placeholder[3] = {0, 0, 0};
  const unsigned short* const previous = seed48(placeholder);
  unsigned short words[3] = {previous[0], previous[1], previous[2]};
  seed48(words);
  return {uint64_t{words[0]} | uint64_t{words[1]} << 16 | uint64_t{words[2]} << 32};
}

uint64_t state_as_number(const random_stream& stream) {
  return stream.state;
}

random_stream stream_of_number(uint64_t state) {
  return {state & kStreamStateMask};
}

uint64_t jump_ahead(uint64_t state, uint64_t nr_steps) {
  // x -> m x + a for 2^k steps, squared each round; the products wrap mod
  // 2^64, which 2^48 divides, so masking at the end is exact.
  uint64_t step_multiplier = kStreamMultiplier;
  uint64_t step_increment = kStreamIncrement;
  uint64_t multiplier = 1;
  uint64_t increment = 0;
  for (; nr_steps != 0; nr_steps >>= 1) {
    if (nr_steps & 1) {
      multiplier *= step_multiplier;
      increment = increment * step_multiplier + step_increment;
    }
    step_increment *= step_multiplier + 1;
    step_multiplier *= step_multiplier;
  }
  return (multiplier * state + increment) & kStreamStateMask;
}

random_stream stream_of_thrasher(const random_stream& first, uint64_t index) {
  // The generator's period is 2^48: distances wrap there.
  return stream_of_number(jump_ahead(state_as_number(first), index * kStreamStrideSteps));
}
