#include "load/thrasher_slot.h"

#include <gtest/gtest.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/now_seconds.h"
#include "report/table.h"
#include "report/table_test_support.h"

namespace {

// What one thrasher recorded in an interval, in milliseconds.
struct thread_latencies {
  std::vector<double> reads_ms;
  std::vector<double> writes_ms;
};

struct merge_case {
  const char* name;
  std::vector<thread_latencies> threads;
  // The report line for an interval of 1 s, "NaN" standing for this C
  // library's rendering of 0 / 0 in a field of 6 (glibc's "  -nan", FreeBSD's
  // "   nan").
  const char* expected_line;
};

std::vector<thrasher_slot> slots_holding(const std::vector<thread_latencies>& threads) {
  std::vector<thrasher_slot> slots(threads.size());
  for (size_t i = 0; i < threads.size(); ++i) {
    thrasher_slot& slot = slots[i];
    EXPECT_EQ(prepare_thrasher_slot(slot, stream_of_number(0)), 0);
    lock_mutex(&slot.lock);
    for (double ms : threads[i].reads_ms) record_sample(slot.records[0], ms / 1000);
    for (double ms : threads[i].writes_ms) record_sample(slot.records[1], ms / 1000);
    unlock_mutex(&slot.lock);
  }
  return slots;
}

std::string line_of(const interval_copies& taken) {
  char line[256];
  const double total_rate = static_cast<double>(taken.reads.count + taken.writes.count);
  const int length = format_report_line(line, sizeof line, total_rate, summarise(taken.reads, 1.0),
                                        summarise(taken.writes, 1.0));
  return std::string(line, static_cast<size_t>(length));
}

// The line of several thrashers is the line of all their latencies together,
// whichever thrasher holds the least and the greatest, and whichever hold
// nothing.
TEST(TakeAndReset, AddsEveryThrashersRecordsIntoOneLine) {
  const merge_case cases[] = {
      {"one thread",
       {{{1, 3}, {10, 30}}},
       "    4.0 |    2.0   1.0    2.0    3.0    1.4 |    2.0  10.0   20.0   30.0   14.1\n"},
      {"the extremes in the middle threads, empty threads first and last",
       {{{}, {}}, {{2, 2}, {20}}, {{0.5}, {}}, {{9}, {40, 10}}, {{}, {}}},
       "    7.0 |    4.0   0.5    3.4    9.0    3.8 |    3.0  10.0   23.3   40.0   15.3\n"},
      {"no thread wrote",
       {{{4}, {}}, {{}, {}}, {{6}, {}}},
       "    2.0 |    2.0   4.0    5.0    6.0    1.4 |    0.0   inf    NaN    0.0    NaN\n"},
      {"nothing at all",
       {{{}, {}}, {{}, {}}},
       "    0.0 |    0.0   inf    NaN    0.0    NaN |    0.0   inf    NaN    0.0    NaN\n"},
  };
  for (const merge_case& c : cases) {
    std::vector<thrasher_slot> slots = slots_holding(c.threads);
    EXPECT_EQ(line_of(take_and_reset(slots.data(), slots.size(), now_seconds)),
              with_this_librarys_nan(c.expected_line, "   NaN"))
        << c.name;
    const interval_copies again = take_and_reset(slots.data(), slots.size(), now_seconds);
    EXPECT_EQ(again.reads.count + again.writes.count, 0u) << c.name << ": not emptied";
    EXPECT_TRUE(isinf(again.reads.min) && again.writes.max == 0) << c.name << ": not emptied";
  }
}

// Thrashers record while the monitor takes: every latency shows in exactly
// one take.
TEST(TakeAndReset, CountsEveryLatencyOnceWhileThrashersRecord) {
  constexpr int kNrThreads = 3;
  constexpr uint64_t kNrLatenciesEach = 200000;
  std::vector<thrasher_slot> slots = slots_holding(std::vector<thread_latencies>(kNrThreads));
  std::atomic<int> nr_running = kNrThreads;
  std::vector<std::thread> threads;
  for (thrasher_slot& slot : slots) {
    threads.emplace_back([&slot, &nr_running] {
      for (uint64_t i = 0; i < kNrLatenciesEach; ++i) {
        lock_mutex(&slot.lock);
        record_sample(slot.records[i % 2], 1e-6);
        unlock_mutex(&slot.lock);
      }
      nr_running -= 1;
    });
  }
  uint64_t nr_taken = 0;
  int nr_takes = 0;
  for (bool last = false; !last; ++nr_takes) {
    last = nr_running == 0;
    const interval_copies taken = take_and_reset(slots.data(), slots.size(), now_seconds);
    nr_taken += taken.reads.count + taken.writes.count;
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(nr_taken, kNrThreads * kNrLatenciesEach) << "over " << nr_takes << " takes";
}

// A clock for the take that the test sets, and that counts how often the take
// has read it: the count tells how far the take has gone (once at its start,
// then once after each slot).
std::atomic<double> test_clock_seconds = 0;
std::atomic<int> nr_test_clock_reads = 0;

double read_test_clock() {
  const double now = test_clock_seconds;
  // Counted once read: a count seen is a reading made.
  nr_test_clock_reads += 1;
  return now;
}

void wait_for_test_clock_reads(int nr_reads) {
  while (nr_test_clock_reads < nr_reads) usleep(100);
}

// A take held up partway stands at the mean of the moments its slots were
// taken: here a quarter of them before a hold-up, three quarters after it.
// Each slot's moment is read once its lock is had, not before.
TEST(TakeAndReset, StandsAtTheMeanMomentOfAHeldUpTake) {
  std::vector<thrasher_slot> slots = slots_holding(std::vector<thread_latencies>(8));
  thrasher_slot& third = slots[2];
  test_clock_seconds = 100;
  nr_test_clock_reads = 0;
  std::atomic<bool> held = false;
  std::thread holder([&third, &held] {
    lock_mutex(&third.lock);
    held = true;
    // The take's start and its first two slots, then the take waits for the
    // third. A take that read each slot's moment before its lock reads a
    // fourth time before it waits, at once; one that reads it after the lock
    // never does, and is let go after a while.
    wait_for_test_clock_reads(3);
    const double give_up_seconds = now_seconds() + 0.2;
    while (nr_test_clock_reads < 4 && now_seconds() < give_up_seconds) usleep(1000);
    test_clock_seconds = 104;
    unlock_mutex(&third.lock);
  });
  while (!held) usleep(100);
  const interval_copies taken = take_and_reset(slots.data(), slots.size(), read_test_clock);
  holder.join();
  // Slots 0 and 1 at 100 s, slots 2 to 7 at 104 s.
  EXPECT_EQ(taken.taken_at_seconds, 103.0);
}

// A slot's records are copied and emptied in one hold of its lock: what a
// thrasher records between two holds would be emptied uncounted. To let a
// recorder in there every time, the slot's lock here is one that goes, when
// let go, to the thread that has waited longest (Linux's
// priority-inheriting mutex is handed over so): the take queues for it, a
// recorder queues behind the take, and the lock is let go. The recorder then
// has it as soon as the take lets it go for the first time. (FreeBSD wakes
// the waiter without handing the lock over: there the recorder gets in
// between in some rounds only.)
TEST(TakeAndReset, LosesNoLatencyRecordedWhileTheTakeHoldsASlot) {
  std::vector<thrasher_slot> slots = slots_holding(std::vector<thread_latencies>(2));
  thrasher_slot& queued_for = slots[1];
  pthread_mutexattr_t handed_over;
  pthread_mutexattr_init(&handed_over);
  if (pthread_mutexattr_setprotocol(&handed_over, PTHREAD_PRIO_INHERIT) != 0) {
    GTEST_SKIP() << "no priority-inheriting mutexes here";
  }
  pthread_mutex_destroy(&queued_for.lock.native);
  ASSERT_EQ(pthread_mutex_init(&queued_for.lock.native, &handed_over), 0);
  pthread_mutexattr_destroy(&handed_over);

  constexpr int kNrRounds = 20;
  uint64_t nr_taken = 0;
  for (int round = 0; round < kNrRounds; ++round) {
    nr_test_clock_reads = 0;
    lock_mutex(&queued_for.lock);
    interval_copies taken;
    std::thread taker(
        [&slots, &taken] { taken = take_and_reset(slots.data(), slots.size(), read_test_clock); });
    // Past the first slot, the take waits for the second.
    wait_for_test_clock_reads(2);
    usleep(5000);
    std::thread recorder([&queued_for] {
      lock_mutex(&queued_for.lock);
      record_sample(queued_for.records[1], 1e-3);
      unlock_mutex(&queued_for.lock);
    });
    usleep(5000);
    unlock_mutex(&queued_for.lock);
    taker.join();
    recorder.join();
    nr_taken += taken.reads.count + taken.writes.count;
  }
  const interval_copies last = take_and_reset(slots.data(), slots.size(), read_test_clock);
  nr_taken += last.reads.count + last.writes.count;
  EXPECT_EQ(nr_taken, uint64_t{kNrRounds}) << "latencies lost between a copy and an emptying";
}

TEST(ThrasherSlots, AllocationTooLargeToCountIsRefusedNotWrapped) {
  int error = 0;
  EXPECT_EQ(allocate_thrasher_slots(UINT64_MAX, &error), nullptr);
  EXPECT_EQ(error, ENOMEM);
  EXPECT_EQ(allocate_thrasher_slots(SIZE_MAX / sizeof(thrasher_slot) + 1, &error), nullptr);
  EXPECT_EQ(error, ENOMEM);
}

}  // namespace
