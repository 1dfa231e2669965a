// Each thrasher's own stream of the 48-bit generator that drand48 and
// erand48 step: x' = (0x5DEECE66D x + 0xB) mod 2^48, a draw being x' / 2^48.
// The step is made here, inline, rather than by a call to erand48: the same
// states and the same doubles (glibc and FreeBSD's libc both build the double
// from the 48 bits without rounding, and so does next_draw), in a few
// instructions instead of a call of sixty.
//
// Thrasher 0 starts where drand48 starts in a process that never seeded it
// (the C library's own state, read at start-up), so a one-thread run draws
// the offsets, kinds and fsyncs that drand48 would. Thrasher k starts
// k x kStreamStrideSteps steps further on (mod 2^48): the stride is 2^48
// over the golden ratio, so the starts of any n thrashers (measured up to
// 10,000) lie more than 2^48 / (3 n) steps apart (1.9e10 steps at 5,000
// threads: 9e9 operations of two draws each before a thread reaches another's
// start), and no stream is a shifted copy of another, as at a stride of
// 2^48 / n for a power-of-two n.
//
// Thread safety: read_default_stream_state() runs on the main thread before
// any thrasher exists, as it touches drand48's state, which is the whole
// process's. Each stream is then its owner's alone; the rest are pure.
#pragma once

#include <stdint.h>

// The generator's state, the 48 bits as a number below 2^48.
struct random_stream {
  uint64_t state;
};

inline constexpr uint64_t kStreamMultiplier = 0x5deece66d;
inline constexpr uint64_t kStreamIncrement = 0xb;
inline constexpr uint64_t kStreamStateMask = (uint64_t{1} << 48) - 1;
inline constexpr uint64_t kStreamStrideSteps = 0x9e3779b97f4b;  // odd, 2^48 / 1.618...

// drand48's state in this process before any draw: 0 on glibc, 0x1234ABCD330E
// on FreeBSD. Leaves drand48's own state as it found it.
random_stream read_default_stream_state();

uint64_t state_as_number(const random_stream& stream);
random_stream stream_of_number(uint64_t state);

// The state `nr_steps` draws after `state`, in O(log nr_steps) steps.
uint64_t jump_ahead(uint64_t state, uint64_t nr_steps);

// Where thrasher `index` starts, given where thrasher 0 does.
random_stream stream_of_thrasher(const random_stream& first, uint64_t index);

// The next number in [0, 1), as drand48 would draw it from this state: the
// same double erand48 returns.
inline double next_draw(random_stream* stream) {
  // The product wraps mod 2^64, which 2^48 divides: masking then is exact.
  stream->state = (kStreamMultiplier * stream->state + kStreamIncrement) & kStreamStateMask;
  // Below 2^48, the state is exact as a double, and so is its scaling by a
  // power of two. Converted as signed, which it fits: one instruction.
  return static_cast<double>(static_cast<int64_t>(stream->state)) * 0x1p-48;
}
