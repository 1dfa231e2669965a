#include "target/geom_tree.h"

#include <stdio.h>
#include <stdlib.h>

#include <map>

namespace {

// The tree as written, before its references are resolved: a consumer may
// name a provider that comes later in the text.
struct raw_consumer {
  size_t geom;
  std::string provider_id;
  std::string mode;
};

struct raw_tree {
  std::map<std::string, std::string> class_names;  // by id
  std::vector<std::string> geom_class_ids;         // one per geom
  std::vector<std::string> provider_ids;           // one per provider
  std::vector<raw_consumer> consumers;
  geom_tree tree;  // geoms and providers, their class names not yet filled in
};

// The value of attribute `name` in the inside of a tag (`class ref="0x1"/`).
std::string attribute(std::string_view tag, std::string_view name) {
  const std::string key = " " + std::string(name) + "=\"";
  const size_t at = tag.find(key);
  if (at == std::string_view::npos) return "";
  const size_t from = at + key.size();
  const size_t to = tag.find('"', from);
  return to == std::string_view::npos ? "" : std::string(tag.substr(from, to - from));
}

// Text with its XML escapes undone (&amp; &lt; &gt; &quot; &apos; &#N; &#xN;),
// as the kernel escapes a name; nothing when an escape is malformed.
std::optional<std::string> unescaped(std::string_view text) {
  std::string plain;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '&') {
      plain += text[at];
      continue;
    }
    const size_t end = text.find(';', at);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string entity(text.substr(at + 1, end - at - 1));
    static const std::pair<const char*, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    bool known = false;
    for (const auto& [entity_name, character] : kNamed) {
      if (entity == entity_name) {
        plain += character;
        known = true;
      }
    }
    if (!known && entity.size() > 1 && entity[0] == '#') {
      const bool hex = entity[1] == 'x' || entity[1] == 'X';
      const char* digits = entity.c_str() + (hex ? 2 : 1);
      char* digits_end = nullptr;
      const unsigned long code = strtoul(digits, &digits_end, hex ? 16 : 10);
      if (*digits == '\0' || *digits_end != '\0' || code == 0 || code > 0xff) return std::nullopt;
      plain += static_cast<char>(code);
      known = true;
    }
    if (!known) return std::nullopt;
    at = end;
  }
  return plain;
}

// "r1w0e1" into its three counts; false for anything else.
bool parse_mode(const std::string& mode, geom_tree::consumer* consumer) {
  int* const counts[] = {&consumer->nr_readers, &consumer->nr_writers, &consumer->nr_exclusive};
  const char letters[] = {'r', 'w', 'e'};
  const char* at = mode.c_str();
  for (int i = 0; i < 3; ++i) {
    if (*at != letters[i] || *(at + 1) < '0' || *(at + 1) > '9') return false;
    char* end = nullptr;
    const long count = strtol(at + 1, &end, 10);
    if (count > 1000000) return false;
    *counts[i] = static_cast<int>(count);
    at = end;
  }
  return *at == '\0';
}

// Reads the elements that matter and passes over the rest (the <config> of
// every class and geom, whatever it holds; of a provider's, only what stands
// directly in it): each is known by its whole path from the root, so a <name>
// inside a <config> or a <geom> outside a <class> is not taken for one, and
// every element taken has its parents taken before it.
std::optional<raw_tree> read_elements(std::string_view xml) {
  raw_tree raw;
  std::string path;              // the open elements joined by '/'
  std::string pending_class_id;  // of the <class> being read
  std::string text;              // since the last tag
  std::string last_opened;       // the path of the element opened last
  size_t at = 0;
  for (;;) {
    const size_t open_at = xml.find('<', at);
    if (open_at == std::string_view::npos) break;
    text.append(xml.substr(at, open_at - at));
    const size_t close_at = xml.find('>', open_at);
    if (close_at == std::string_view::npos) return std::nullopt;
    std::string_view tag = xml.substr(open_at + 1, close_at - open_at - 1);
    at = close_at + 1;
    if (tag.empty() || tag[0] == '?' || tag[0] == '!') continue;

    const bool closing = tag[0] == '/';
    const bool self_closing = !closing && tag.back() == '/';
    if (closing) tag.remove_prefix(1);
    if (self_closing) tag.remove_suffix(1);
    const std::string name(tag.substr(0, tag.find_first_of(" \t\n")));
    if (name.empty()) return std::nullopt;
    if (!closing) {
      path += (path.empty() ? "" : "/") + name;
      last_opened = path;
      if (path == "mesh/class") {
        pending_class_id = attribute(tag, "id");
      } else if (path == "mesh/class/geom") {
        raw.tree.geoms.push_back({"", ""});
        raw.geom_class_ids.push_back("");
      } else if (path == "mesh/class/geom/class") {
        raw.geom_class_ids.back() = attribute(tag, "ref");
      } else if (path == "mesh/class/geom/provider") {
        raw.tree.providers.push_back({"", raw.tree.geoms.size() - 1});
        raw.provider_ids.push_back(attribute(tag, "id"));
      } else if (path == "mesh/class/geom/consumer") {
        raw.consumers.push_back({raw.tree.geoms.size() - 1, "", ""});
      } else if (path == "mesh/class/geom/consumer/provider") {
        raw.consumers.back().provider_id = attribute(tag, "ref");
      }
      text.clear();
      if (!self_closing) continue;
    }

    const size_t last_slash = path.rfind('/');
    const size_t innermost_at = last_slash == std::string::npos ? 0 : last_slash + 1;
    if (path.empty() || path.compare(innermost_at, std::string::npos, name) != 0) {
      return std::nullopt;
    }
    // A provider's own settings: the elements right in its <config> that
    // hold text, not others.
    static constexpr std::string_view kProviderConfig = "mesh/class/geom/provider/config/";
    if (path.starts_with(kProviderConfig) &&
        path.find('/', kProviderConfig.size()) == std::string::npos && path == last_opened) {
      const std::optional<std::string> value = unescaped(text);
      if (!value) return std::nullopt;
      raw.tree.providers.back().config[name] = *value;
    } else if (name == "name" || name == "mode") {
      const std::optional<std::string> value = unescaped(text);
      if (!value) return std::nullopt;
      if (path == "mesh/class/name") {
        raw.class_names[pending_class_id] = *value;
      } else if (path == "mesh/class/geom/name") {
        raw.tree.geoms.back().name = *value;
      } else if (path == "mesh/class/geom/provider/name") {
        raw.tree.providers.back().name = *value;
      } else if (path == "mesh/class/geom/consumer/mode") {
        raw.consumers.back().mode = *value;
      }
    }
    path.resize(last_slash == std::string::npos ? 0 : last_slash);
    text.clear();
  }
  if (!path.empty()) return std::nullopt;
  return raw;
}

bool holds_any_access(const geom_tree::consumer& consumer) {
  return consumer.nr_readers != 0 || consumer.nr_writers != 0 || consumer.nr_exclusive != 0;
}

// One walk over the tree: which providers lie on the way to the current one,
// and which have been walked to the end already. A provider met again on the
// way is a loop; one walked before is not walked again, so that no tree,
// however tangled, is walked more than once a provider.
struct walk {
  explicit walk(const geom_tree& walked)
      : tree(walked),
        on_the_way(walked.providers.size(), false),
        done(walked.providers.size(), false) {}
  const geom_tree& tree;
  std::vector<bool> on_the_way;
  std::vector<bool> done;
};

// What a tree that loops at `provider` is taken for: held, as nothing can be
// said of it.
geom_holder tangled_at(const geom_tree& tree, size_t provider) {
  return geom_holder{"", "", tree.providers[provider].name, 0, 0, 0};
}

std::optional<geom_holder> holder_above(walk* w, size_t provider);

// Whether `consumer` holds its provider for something other than devfs.
// Partitions and labels only pass on the access of what opens their own
// providers, so theirs is judged there: a reader through /dev/vtbd3p1 makes
// the PART geom hold vtbd3 open, and is no more a holder than one reading
// /dev/vtbd3 itself. Every other class holding any access is a holder: a
// mount (VFS), swap, ZFS, a mirror, an encryption layer.
std::optional<geom_holder> consumer_holder(walk* w, size_t consumer) {
  const geom_tree& tree = w->tree;
  const geom_tree::consumer& use = tree.consumers[consumer];
  const geom_tree::geom& user = tree.geoms[use.geom];
  if (user.class_name == "DEV") return std::nullopt;
  if (user.class_name == "PART" || user.class_name == "LABEL") {
    for (size_t provider = 0; provider < tree.providers.size(); ++provider) {
      if (tree.providers[provider].geom != use.geom) continue;
      if (std::optional<geom_holder> holder = holder_above(w, provider)) return holder;
    }
    return std::nullopt;
  }
  if (!holds_any_access(use)) return std::nullopt;
  return geom_holder{user.class_name, user.name,      tree.providers[use.provider].name,
                     use.nr_readers,  use.nr_writers, use.nr_exclusive};
}

// The first holder of `provider` or of anything built on it.
std::optional<geom_holder> holder_above(walk* w, size_t provider) {
  if (w->on_the_way[provider]) return tangled_at(w->tree, provider);
  if (w->done[provider]) return std::nullopt;  // walked before, and found free
  w->on_the_way[provider] = true;
  std::optional<geom_holder> found;
  for (size_t consumer = 0; consumer < w->tree.consumers.size() && !found; ++consumer) {
    if (w->tree.consumers[consumer].provider == provider) found = consumer_holder(w, consumer);
  }
  w->on_the_way[provider] = false;
  w->done[provider] = true;
  return found;
}

// The first holder of what `provider` is built on, other than the way up to
// `provider` itself: another partition's holders share none of its blocks,
// but a label or a mount on the whole disk shares them all. `up` walks the
// holders of the providers below.
std::optional<geom_holder> holder_below(walk* w, walk* up, size_t provider) {
  const geom_tree& tree = w->tree;
  if (w->on_the_way[provider]) return tangled_at(tree, provider);
  if (w->done[provider]) return std::nullopt;
  w->on_the_way[provider] = true;
  std::optional<geom_holder> found;
  const size_t maker = tree.providers[provider].geom;
  for (size_t way_down = 0; way_down < tree.consumers.size() && !found; ++way_down) {
    if (tree.consumers[way_down].geom != maker) continue;
    const size_t below = tree.consumers[way_down].provider;
    for (size_t consumer = 0; consumer < tree.consumers.size() && !found; ++consumer) {
      if (consumer != way_down && tree.consumers[consumer].provider == below) {
        found = consumer_holder(up, consumer);
      }
    }
    if (!found) found = holder_below(w, up, below);
  }
  w->on_the_way[provider] = false;
  w->done[provider] = true;
  return found;
}

// The provider of the geom of `class_name` that `provider` is, or is built
// on; nothing when there is none, or the way down loops.
std::optional<size_t> provider_of_class_below(walk* w, size_t provider,
                                              std::string_view class_name) {
  const geom_tree& tree = w->tree;
  if (w->on_the_way[provider] || w->done[provider]) return std::nullopt;
  const size_t maker = tree.providers[provider].geom;
  if (tree.geoms[maker].class_name == class_name) return provider;
  w->on_the_way[provider] = true;
  std::optional<size_t> found;
  for (size_t way_down = 0; way_down < tree.consumers.size() && !found; ++way_down) {
    if (tree.consumers[way_down].geom == maker) {
      found = provider_of_class_below(w, tree.consumers[way_down].provider, class_name);
    }
  }
  w->on_the_way[provider] = false;
  w->done[provider] = true;
  return found;
}

std::optional<size_t> provider_named(const geom_tree& tree, std::string_view name) {
  for (size_t provider = 0; provider < tree.providers.size(); ++provider) {
    if (tree.providers[provider].name == name) return provider;
  }
  return std::nullopt;
}

// "MD-DEV<device>-INO<inode>", as md names a vnode disk's file.
void read_file_identity(const std::string& ident, memory_disk_config* md) {
  unsigned long long device = 0, inode = 0;
  int length = 0;
  if (sscanf(ident.c_str(), "MD-DEV%llu-INO%llu%n", &device, &inode, &length) == 2 &&
      static_cast<size_t>(length) == ident.size()) {
    md->file_device = device;
    md->file_inode = inode;
  }
}

memory_disk_config memory_disk_of(const geom_tree::provider& provider) {
  memory_disk_config md;
  md.provider_name = provider.name;
  const auto setting = [&provider](const char* name) {
    const auto found = provider.config.find(name);
    return found == provider.config.end() ? std::string() : found->second;
  };
  md.type = setting("type");
  md.file = setting("file");
  md.cache = setting("cache") == "on";
  read_file_identity(setting("ident"), &md);
  return md;
}

}  // namespace

std::optional<geom_tree> parse_geom_xml(std::string_view xml) {
  std::optional<raw_tree> raw = read_elements(xml);
  if (!raw) return std::nullopt;
  geom_tree tree = std::move(raw->tree);
  for (size_t geom = 0; geom < tree.geoms.size(); ++geom) {
    const auto class_name = raw->class_names.find(raw->geom_class_ids[geom]);
    if (class_name == raw->class_names.end()) return std::nullopt;
    tree.geoms[geom].class_name = class_name->second;
  }
  std::map<std::string, size_t> provider_by_id;
  for (size_t provider = 0; provider < tree.providers.size(); ++provider) {
    provider_by_id[raw->provider_ids[provider]] = provider;
  }
  for (const raw_consumer& written : raw->consumers) {
    // An orphan: its provider went away (withered) under it, and it holds
    // nothing any more.
    if (written.provider_id.empty()) continue;
    const auto provider = provider_by_id.find(written.provider_id);
    if (provider == provider_by_id.end()) return std::nullopt;
    geom_tree::consumer consumer = {written.geom, provider->second, 0, 0, 0};
    if (!parse_mode(written.mode, &consumer)) return std::nullopt;
    tree.consumers.push_back(consumer);
  }
  return tree;
}

geom_claim find_holder(const geom_tree& tree, std::string_view provider_name) {
  geom_claim claim;
  const std::optional<size_t> provider = provider_named(tree, provider_name);
  if (!provider) return claim;
  claim.is_provider = true;
  walk up(tree);
  claim.holder = holder_above(&up, *provider);
  if (!claim.holder) {
    // What `up` walked it found free, from wherever it is reached.
    walk down(tree);
    claim.holder = holder_below(&down, &up, *provider);
  }
  return claim;
}

std::optional<memory_disk_config> memory_disk_under(const geom_tree& tree,
                                                    std::string_view provider_name) {
  const std::optional<size_t> provider = provider_named(tree, provider_name);
  if (!provider) return std::nullopt;
  walk down(tree);
  const std::optional<size_t> md = provider_of_class_below(&down, *provider, "MD");
  if (!md) return std::nullopt;
  return memory_disk_of(tree.providers[*md]);
}

std::vector<memory_disk_config> memory_disks(const geom_tree& tree) {
  std::vector<memory_disk_config> mds;
  for (const geom_tree::provider& provider : tree.providers) {
    if (tree.geoms[provider.geom].class_name == "MD") mds.push_back(memory_disk_of(provider));
  }
  return mds;
}
