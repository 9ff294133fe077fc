#include "gitmonitor/history/remotes.h"

#include <algorithm>
#include <iterator>

#include "gitmonitor/repository/refsnapshot.h"

namespace korvane::gitmonitor {
namespace {

// A fetch refspec as git parses it: "[+]src[:dst]" or "^src" (one that excludes), a pattern
// having one '*' on both sides. The destination is split off at the last ':'.
struct Refspec {
  std::string src;
  std::string dst;
  bool has_dst = false;  // "src:" has an empty destination, "src" none
  bool negative = false;
  bool pattern = false;
};

bool parseRefspec(std::string_view text, Refspec* out) {
  Refspec parsed;
  // A '+' and a '^' do not go together: "+^src" is no refspec at all.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
  } else if (!text.empty() && text[0] == '^') {
    parsed.negative = true;
    text.remove_prefix(1);
  }
  const size_t colon = text.rfind(':');
  if (parsed.negative && colon != std::string_view::npos) return false;
  parsed.src = std::string(text.substr(0, colon));
  if (colon != std::string_view::npos) {
    parsed.has_dst = true;
    parsed.dst = std::string(text.substr(colon + 1));
  }
  const size_t src_stars = std::count(parsed.src.begin(), parsed.src.end(), '*');
  const size_t dst_stars = std::count(parsed.dst.begin(), parsed.dst.end(), '*');
  if (src_stars > 1 || dst_stars > 1) return false;
  // A pattern maps to a pattern, and a fetch pattern needs somewhere to store what it matches.
  if (src_stars == 1 ? (parsed.has_dst ? dst_stars == 0 : !parsed.negative) : dst_stars == 1) {
    return false;
  }
  parsed.pattern = src_stars == 1;
  if (parsed.negative && parsed.src.empty()) return false;
  if (parsed.src == "@") parsed.src = "HEAD";
  *out = std::move(parsed);
  return true;
}

// Whether `name` matches `key` (with one '*'); with `value`, also the name it maps to.
bool matchPattern(std::string_view key, std::string_view name, std::string_view value,
                  std::string* result) {
  const size_t star = key.find('*');
  const std::string_view prefix = key.substr(0, star);
  const std::string_view suffix = key.substr(star + 1);
  if (name.size() < prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - suffix.size()) != suffix) {
    return false;
  }
  if (result != nullptr) {
    const size_t vstar = value.find('*');
    *result = std::string(value.substr(0, vstar)) +
              std::string(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size())) +
              std::string(value.substr(vstar + 1));
  }
  return true;
}

bool matchesSource(const Refspec& rule, std::string_view name) {
  return rule.pattern ? matchPattern(rule.src, name, "", nullptr) : rule.src == name;
}

// Whether a negative refspec takes `ref` out. git asks this of the names the positive refspecs
// map `ref` back from: a pattern is applied in reverse, from its destination to its source, and
// a plain refspec gives its source when `ref` is that source. So "^refs/heads/main" beside
// "+refs/heads/*:refs/remotes/origin/*" leaves refs/heads/main its upstream
// refs/remotes/origin/main, while beside "refs/heads/main:refs/remotes/origin/main" it takes it.
bool excludedByNegative(const std::vector<Refspec>& rules, std::string_view ref) {
  std::vector<std::string> reversed;
  for (const Refspec& rule : rules) {
    if (rule.negative) continue;
    std::string name;
    if (rule.pattern) {
      if (matchPattern(rule.has_dst ? rule.dst : rule.src, ref, rule.src, &name)) {
        reversed.push_back(std::move(name));
      }
    } else if (rule.src == ref) {
      reversed.push_back(rule.src);
    }
  }
  for (const std::string& name : reversed) {
    for (const Refspec& rule : rules) {
      if (rule.negative && matchesSource(rule, name)) return true;
    }
  }
  return false;
}

}  // namespace

std::string mapThroughRefspecs(const std::vector<std::string>& refspecs, std::string_view ref) {
  std::vector<Refspec> rules;
  for (const std::string& text : refspecs) {
    Refspec rule;
    if (parseRefspec(text, &rule)) rules.push_back(std::move(rule));
  }
  if (excludedByNegative(rules, ref)) return "";
  // The first refspec that matches decides, even one that stores nowhere ("src:").
  for (const Refspec& rule : rules) {
    if (rule.negative || !rule.has_dst) continue;
    std::string mapped;
    if (rule.pattern) {
      if (matchPattern(rule.src, ref, rule.dst, &mapped)) return mapped;
    } else if (rule.src == ref) {
      return rule.dst;
    }
  }
  return "";
}

std::string shortUnambiguousName(git_repository* repo, const std::string& full,
                                 const RefSnapshot* refs) {
  // The rules by which git expands a short name, in the order it tries them.
  static constexpr std::pair<std::string_view, std::string_view> kRules[] = {
      {"", ""},
      {"refs/", ""},
      {"refs/tags/", ""},
      {"refs/heads/", ""},
      {"refs/remotes/", ""},
      {"refs/remotes/", "/HEAD"}};
  constexpr size_t kCount = std::size(kRules);
  auto exists = [repo, refs](const std::string& name) {
    git_oid id;
    return resolveReference(repo, refs, name, &id);
  };
  for (size_t i = kCount - 1; i > 0; --i) {
    const auto [prefix, suffix] = kRules[i];
    if (full.size() <= prefix.size() + suffix.size() ||
        full.compare(0, prefix.size(), prefix) != 0 ||
        full.compare(full.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const std::string name =
        full.substr(prefix.size(), full.size() - prefix.size() - suffix.size());
    bool ambiguous = false;
    for (size_t j = 0; j < kCount && !ambiguous; ++j) {
      if (j != i) {
        ambiguous = exists(std::string(kRules[j].first) + name + std::string(kRules[j].second));
      }
    }
    if (!ambiguous) return name;
  }
  return full;
}

std::vector<Remote> listRemotes(const ConfigTable& config) {
  std::vector<Remote> remotes;
  for (const ConfigTable::Entry* entry : config.LocalEntries()) {
    std::string_view key = entry->name;
    if (key.substr(0, 7) != "remote.") continue;
    const size_t last_dot = key.rfind('.');
    if (last_dot <= 7) continue;
    const std::string_view name = key.substr(7, last_dot - 7);
    Remote* remote = nullptr;
    for (Remote& r : remotes) {
      if (r.name == name) remote = &r;
    }
    if (remote == nullptr) remote = &remotes.emplace_back(Remote{std::string(name), {}});
    // Like git, the first url of a remote is the one it fetches from.
    if (key.substr(last_dot + 1) == "url" && remote->url.empty() && entry->has_value) {
      remote->url = entry->value;
    }
  }
  return remotes;
}

Upstream upstreamOf(const ConfigTable& config, std::string_view branch) {
  Upstream up;
  const std::string section = "branch." + std::string(branch);
  up.remote = config.LocalString(section + ".remote");
  // Of several merge values git takes the first as the upstream.
  const std::vector<std::string> merges = config.LocalValues(section + ".merge");
  if (up.remote.empty() || merges.empty() || merges.front().empty()) return up;
  const std::string& merge = merges.front();
  // With the remote ".", the upstream is a branch of this repository, named by `merge` itself.
  if (up.remote == ".") {
    up.ref = merge;
  } else {
    up.ref = mapThroughRefspecs(config.LocalValues("remote." + up.remote + ".fetch"), merge);
  }
  return up;
}

std::string withoutCredentials(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::string(url);
  for (size_t i = 0; i < scheme_end; ++i) {
    const char c = url[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && (i == 0 || !other)) return std::string(url);
  }
  // The user information ends at the last '@' before the path; a password may hold '?' or '#'
  // unescaped, so those do not end it.
  const size_t host = scheme_end + 3;
  size_t end = url.find('/', host);
  if (end == std::string_view::npos) end = url.size();
  const size_t at = url.substr(host, end - host).rfind('@');
  std::string out = at == std::string_view::npos
                        ? std::string(url)
                        : std::string(url.substr(0, host)) + std::string(url.substr(host + at + 1));
  // A query or a fragment may carry a token too ("?access_token=..."): both go.
  const size_t query = out.find_first_of("?#", host);
  if (query != std::string::npos) out.resize(query);
  return out;
}

}  // namespace korvane::gitmonitor
