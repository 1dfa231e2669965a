#include "target/disk_holder.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

namespace {

// A field with the kernel's octal escapes (\ooo) turned back into bytes; a
// backslash not followed by three octal digits stays as it is.
std::string unescaped(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    const auto is_octal = [&](size_t at) {
      return at < field.size() && field[at] >= '0' && field[at] <= '7';
    };
    if (field[i] == '\\' && is_octal(i + 1) && is_octal(i + 2) && is_octal(i + 3)) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    const size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) fields.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

std::optional<mount_entry> parse_mountinfo_line(std::string_view line) {
  const std::vector<std::string_view> fields = fields_of(line);
  // id, parent id, major:minor, root, mount point, options, optional
  // fields, "-", type, source, super options.
  size_t separator = 6;
  while (separator < fields.size() && fields[separator] != "-") ++separator;
  if (separator + 2 >= fields.size()) return std::nullopt;
  mount_entry entry;
  if (!parse_device_numbers(fields[2], &entry.major, &entry.minor)) return std::nullopt;
  entry.root = unescaped(fields[3]);
  entry.mount_point = unescaped(fields[4]);
  entry.fs_type = unescaped(fields[separator + 1]);
  entry.source = unescaped(fields[separator + 2]);
  return entry;
}

}  // namespace

bool parse_device_numbers(std::string_view text, unsigned* major, unsigned* minor) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return false;
  unsigned* const targets[] = {major, minor};
  const std::string_view parts[] = {text.substr(0, colon), text.substr(colon + 1)};
  for (int i = 0; i < 2; ++i) {
    if (parts[i].size() > 9 || parts[i].find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
    *targets[i] = static_cast<unsigned>(strtoul(std::string(parts[i]).c_str(), nullptr, 10));
  }
  return true;
}

std::string geom_holder_words(const geom_holder& holder) {
  // Only a tree that loops leaves a holder nameless.
  if (holder.class_name.empty()) {
    return "what GEOM's tree cannot name (it tangles at " + holder.provider_name + ")";
  }
  return holder.class_name + " " + holder.geom_name + " (r" + std::to_string(holder.nr_readers) +
         "w" + std::to_string(holder.nr_writers) + "e" + std::to_string(holder.nr_exclusive) + ")";
}

std::string geom_holder_text(std::string_view target_path, const geom_holder& holder) {
  return std::string(target_path) + " is held by " + geom_holder_words(holder);
}

std::vector<mount_entry> parse_mountinfo(std::string_view text) {
  std::vector<mount_entry> mounts;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    if (std::optional<mount_entry> entry = parse_mountinfo_line(text.substr(at, end - at))) {
      mounts.push_back(std::move(*entry));
    }
    at = end + 1;
  }
  return mounts;
}

std::optional<found_mount> find_mount(const std::vector<mount_entry>& mounts,
                                      const std::vector<block_device>& devices) {
  for (const block_device& device : devices) {
    const mount_entry* chosen = nullptr;
    for (const mount_entry& mount : mounts) {
      if (mount.major != device.major || mount.minor != device.minor) continue;
      if (chosen == nullptr || (chosen->root != "/" && mount.root == "/")) chosen = &mount;
    }
    if (chosen != nullptr) return found_mount{*chosen, device};
  }
  return std::nullopt;
}

std::string mount_holder_words(const found_mount& found) {
  // The refusal is one line: a newline or other control character in the
  // mount point goes back to the kernel's own octal escape.
  std::string mount_point;
  for (const char c : found.mount.mount_point) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\%03o", static_cast<unsigned char>(c));
      mount_point += escape;
    } else {
      mount_point += c;
    }
  }
  return "the " + found.mount.fs_type + " file system mounted at " + mount_point + " (/dev/" +
         found.device.name + ")";
}

std::string mount_holder_text(std::string_view target_path, const found_mount& found) {
  return std::string(target_path) + " is held by " + mount_holder_words(found);
}

std::string sysfs_holder_words(std::string_view holder_name, std::string_view dm_name) {
  const std::string node = "/dev/" + std::string(holder_name);
  if (!holder_name.starts_with("dm-") || dm_name.empty()) return node;
  return "device-mapper's " + std::string(dm_name) + " (" + node + ")";
}
