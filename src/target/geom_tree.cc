#include "target/geom_tree.h"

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
// every class, whatever it holds): each is known by its whole path from the
// root, so a <name> inside a <config> or a <geom> outside a <class> is not
// taken for one, and every element taken has its parents taken before it.
std::optional<raw_tree> read_elements(std::string_view xml) {
  raw_tree raw;
  std::string path;              // the open elements joined by '/'
  std::string pending_class_id;  // of the <class> being read
  std::string text;              // since the last tag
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
    if (name == "name" || name == "mode") {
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

// Deeper than any real stack of geoms: only a broken tree nests this far.
constexpr int kDeepestNesting = 64;

std::optional<geom_holder> holder_above(const geom_tree& tree, size_t provider, int depth);

// What a tree nested deeper than kDeepestNesting at `provider` is taken for:
// held, as nothing can be said of it.
geom_holder too_deep_at(const geom_tree& tree, size_t provider) {
  return geom_holder{"", "", tree.providers[provider].name, 0, 0, 0};
}

// Whether `consumer` holds its provider for something other than devfs.
// Partitions and labels only pass on the access of what opens their own
// providers, so theirs is judged there: a reader through /dev/vtbd3p1 makes
// the PART geom hold vtbd3 open, and is no more a holder than one reading
// /dev/vtbd3 itself. Every other class holding any access is a holder: a
// mount (VFS), swap, ZFS, a mirror, an encryption layer.
std::optional<geom_holder> consumer_holder(const geom_tree& tree, size_t consumer, int depth) {
  const geom_tree::consumer& use = tree.consumers[consumer];
  const geom_tree::geom& user = tree.geoms[use.geom];
  if (user.class_name == "DEV") return std::nullopt;
  if (user.class_name == "PART" || user.class_name == "LABEL") {
    for (size_t provider = 0; provider < tree.providers.size(); ++provider) {
      if (tree.providers[provider].geom != use.geom) continue;
      if (std::optional<geom_holder> holder = holder_above(tree, provider, depth + 1)) {
        return holder;
      }
    }
    return std::nullopt;
  }
  if (!holds_any_access(use)) return std::nullopt;
  return geom_holder{user.class_name, user.name,      tree.providers[use.provider].name,
                     use.nr_readers,  use.nr_writers, use.nr_exclusive};
}

// The first holder of `provider` or of anything built on it.
std::optional<geom_holder> holder_above(const geom_tree& tree, size_t provider, int depth) {
  if (depth > kDeepestNesting) return too_deep_at(tree, provider);
  for (size_t consumer = 0; consumer < tree.consumers.size(); ++consumer) {
    if (tree.consumers[consumer].provider != provider) continue;
    if (std::optional<geom_holder> holder = consumer_holder(tree, consumer, depth)) return holder;
  }
  return std::nullopt;
}

// The first holder of what `provider` is built on, other than the way up to
// `provider` itself: another partition's holders share none of its blocks,
// but a label or a mount on the whole disk shares them all.
std::optional<geom_holder> holder_below(const geom_tree& tree, size_t provider, int depth) {
  if (depth > kDeepestNesting) return too_deep_at(tree, provider);
  const size_t maker = tree.providers[provider].geom;
  for (size_t way_down = 0; way_down < tree.consumers.size(); ++way_down) {
    if (tree.consumers[way_down].geom != maker) continue;
    const size_t below = tree.consumers[way_down].provider;
    for (size_t consumer = 0; consumer < tree.consumers.size(); ++consumer) {
      if (consumer == way_down || tree.consumers[consumer].provider != below) continue;
      if (std::optional<geom_holder> holder = consumer_holder(tree, consumer, depth)) {
        return holder;
      }
    }
    if (std::optional<geom_holder> holder = holder_below(tree, below, depth + 1)) return holder;
  }
  return std::nullopt;
}

// Whether the geom that makes `provider`, or one below it, is of `class_name`.
bool made_by_class(const geom_tree& tree, size_t provider, std::string_view class_name, int depth) {
  // A tree that loops is no disk of any class.
  if (depth > kDeepestNesting) return false;
  const size_t maker = tree.providers[provider].geom;
  if (tree.geoms[maker].class_name == class_name) return true;
  for (const geom_tree::consumer& way_down : tree.consumers) {
    if (way_down.geom == maker && made_by_class(tree, way_down.provider, class_name, depth + 1)) {
      return true;
    }
  }
  return false;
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
  for (size_t provider = 0; provider < tree.providers.size(); ++provider) {
    if (tree.providers[provider].name != provider_name) continue;
    claim.is_provider = true;
    claim.holder = holder_above(tree, provider, 0);
    if (!claim.holder) claim.holder = holder_below(tree, provider, 0);
    return claim;
  }
  return claim;
}

bool is_built_on_class(const geom_tree& tree, std::string_view provider_name,
                       std::string_view class_name) {
  for (size_t provider = 0; provider < tree.providers.size(); ++provider) {
    if (tree.providers[provider].name == provider_name) {
      return made_by_class(tree, provider, class_name, 0);
    }
  }
  return false;
}
