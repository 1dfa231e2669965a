/*
 * Runs two buffers through fill_random_words and then 1000 calls of prepare_next_write each. It
 * asserts that no 512-byte sector repeats across any write of either buffer, and that no word
 * returns to its first-filled value.
 */
#include "load/write_data.h"

#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

namespace {

constexpr size_t kWordsPerSector = 512 / sizeof(uint64_t);

// Every 512-byte sector of `words` added to `seen`; false on the first repeat.
bool add_sectors(const std::vector<uint64_t>& words, std::set<std::string>* seen) {
  for (size_t at = 0; at < words.size(); at += kWordsPerSector) {
    const char* bytes = reinterpret_cast<const char*>(&words[at]);
    // insert's second is false when the set already held this sector, which is the first repeat.
    if (!seen->insert(std::string(bytes, 512)).second) return false;
  }
  return true;
}

TEST(WriteData, EveryWriteOfEveryThreadStoresSectorsNoOtherWriteStored) {
  const size_t nr_words = 4096 / sizeof(uint64_t);
  std::set<std::string> seen;
  for (int thread = 0; thread < 2; ++thread) {
    std::vector<uint64_t> buffer(nr_words);
    uint64_t seed = write_data_seed(buffer.data());
    fill_random_words(buffer.data(), nr_words, &seed);
    write_masks masks = {next_random_word(&seed), 0, 0};
    // This is the buffer before any write; mask_in_use starts at 0, so it holds the first-filled
    // values.
    const std::vector<uint64_t> first = buffer;
    for (int write = 0; write < 1000; ++write) {
      prepare_next_write(buffer.data(), nr_words, &masks);
      ASSERT_TRUE(add_sectors(buffer, &seen)) << "thread " << thread << ", write " << write;
      for (size_t i = 0; i < nr_words; ++i) {
        ASSERT_NE(buffer[i], first[i]) << "word " << i << " of write " << write << " as filled";
      }
    }
  }
}

}  // namespace
