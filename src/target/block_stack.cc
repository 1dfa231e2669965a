#include "target/block_stack.h"

#include <set>
#include <string>
#include <string_view>

namespace {

// `name` is `prefix` and a number.
bool is_numbered(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  const std::string_view number = name.substr(prefix.size());
  return !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
}

// What one device is by itself, without what lies under it.
memory_backing verdict_of(const std::string& name, const block_node& node) {
  const std::string device = "/dev/" + name;
  if (is_numbered(name, "ram")) return {storage_verdict::in_memory, "brd", device};
  if (is_numbered(name, "zram")) return {storage_verdict::in_memory, "zram", device};
  if (!node.is_loop) return {};
  if (!node.loop_file_file_system.empty()) {
    return {storage_verdict::in_memory,
            node.loop_file_file_system,
            device,
            false,
            "loop",
            node.loop_file};
  }
  if (!node.loop_direct_io) {
    return {storage_verdict::page_cached, "loop", device, false, "loop", node.loop_file};
  }
  return {};
}

}  // namespace

memory_backing judge_block_stack(const block_stack& stack, const std::string& start,
                                 bool start_is_target) {
  memory_backing first_cached;
  std::set<std::string> seen = {start};
  std::vector<std::string> to_look_at = {start};
  // Breadth first: the nearest device of a kind is the one named.
  for (size_t next = 0; next < to_look_at.size(); ++next) {
    const std::string name = to_look_at[next];
    const auto found = stack.find(name);
    if (found == stack.end()) continue;
    memory_backing verdict = verdict_of(name, found->second);
    verdict.below = !(start_is_target && name == start);
    if (verdict.verdict == storage_verdict::in_memory) return verdict;
    if (verdict.verdict == storage_verdict::page_cached &&
        first_cached.verdict == storage_verdict::disk) {
      first_cached = verdict;
    }
    for (const std::string& below : found->second.below) {
      if (seen.insert(below).second) to_look_at.push_back(below);
    }
  }
  return first_cached;
}
