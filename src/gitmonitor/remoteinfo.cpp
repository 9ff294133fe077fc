#include "gitmonitor/remoteinfo.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <queue>
#include <unordered_map>
#include <unordered_set>

#include "gitmonitor/branches.h"
#include "gitmonitor/gitutil.h"
#include "util/osfile.h"

namespace korvane::gitmonitor {
namespace {

// Steps taken past the point where only excluded commits are left and all of them are older
// than the last listed one: commit dates that go backwards can still lead to a listed commit.
constexpr int kSlop = 5;

// The listing walk of `git log HEAD..UPSTREAM`: commits leave a queue ordered by commit date
// (the earlier queued first among equal dates); those reached from HEAD are excluded, and the
// exclusion spreads to every ancestor already seen.
class IncomingWalk {
 public:
  IncomingWalk(git_repository* repo, OidSet shallow) : repo_(repo), shallow_(std::move(shallow)) {}

  Expected<std::vector<std::string>> Run(const git_oid& head, const git_oid& upstream,
                                         size_t limit) {
    const uint32_t h = node(head);
    const uint32_t u = node(upstream);
    if (auto s = parse(h); !s) return s.error();
    if (auto s = parse(u); !s) return s.error();
    excludeOne(h);
    // The starting points enter in date order, HEAD first among equal dates.
    if (nodes_[u].time > nodes_[h].time) {
      see(u);
      see(h);
    } else {
      see(h);
      see(u);
    }

    std::vector<uint32_t> listed;
    int64_t date = std::numeric_limits<int64_t>::max();
    int slop = kSlop;
    while (!queue_.empty()) {
      const uint32_t at = queue_.top().index;
      queue_.pop();
      Node& n = nodes_[at];
      n.queued = false;
      if (!n.excluded) --interesting_;
      if (auto s = processParents(at); !s) return s.error();
      if (nodes_[at].excluded) {
        excludeParents(at);
        slop = stillInteresting(date, slop);
        if (slop > 0) continue;
        break;
      }
      date = nodes_[at].time;
      listed.push_back(at);
    }

    std::vector<std::string> lines;
    for (uint32_t at : listed) {
      if (nodes_[at].excluded) continue;
      if (lines.size() == limit) break;
      git_commit* raw = nullptr;
      int rc = git_commit_lookup(&raw, repo_, &ids_[at]);
      if (rc < 0) return gitError(rc);
      CommitPtr commit(raw);
      const char* summary = git_commit_summary(raw);
      lines.push_back(oidHex(ids_[at]).substr(0, 7) + " " + (summary ? summary : ""));
    }
    return lines;
  }

 private:
  struct Node {
    int64_t time = 0;
    std::vector<uint32_t> parents;
    bool parsed = false;
    bool seen = false;
    bool queued = false;
    bool excluded = false;
  };
  struct Queued {
    int64_t time;
    uint64_t order;
    uint32_t index;
    bool operator<(const Queued& o) const {
      return time != o.time ? time < o.time : order > o.order;
    }
  };

  uint32_t node(const git_oid& id) {
    auto found = index_.find(id);
    if (found != index_.end()) return found->second;
    const auto at = static_cast<uint32_t>(nodes_.size());
    nodes_.emplace_back();
    ids_.push_back(id);
    index_.emplace(id, at);
    return at;
  }

  // Reads the commit's date and parents on first need.
  Expected<void> parse(uint32_t at) {
    if (nodes_[at].parsed) return {};
    git_commit* raw = nullptr;
    const git_oid id = ids_[at];
    int rc = git_commit_lookup(&raw, repo_, &id);
    if (rc < 0) return gitError(rc);
    CommitPtr commit(raw);
    std::vector<uint32_t> parents;
    if (shallow_.count(id) == 0) {
      const unsigned count = git_commit_parentcount(raw);
      for (unsigned i = 0; i < count; ++i) {
        const git_oid* parent = git_commit_parent_id(raw, i);
        if (parent != nullptr) parents.push_back(node(*parent));
      }
    }
    Node& n = nodes_[at];
    n.time = git_commit_time(raw);
    n.parents = std::move(parents);
    n.parsed = true;
    return {};
  }

  void see(uint32_t at) {
    Node& n = nodes_[at];
    n.seen = true;
    n.queued = true;
    if (!n.excluded) ++interesting_;
    queue_.push({n.time, order_++, at});
  }

  Expected<void> processParents(uint32_t at) {
    const std::vector<uint32_t> parents = nodes_[at].parents;
    if (nodes_[at].excluded) {
      for (uint32_t p : parents) {
        excludeOne(p);
        // A parent that cannot be read ends the excluded side there, as it would for git.
        if (!parse(p)) {
          git_error_clear();
          continue;
        }
        excludeParents(p);
        if (!nodes_[p].seen) see(p);
      }
      return {};
    }
    for (uint32_t p : parents) {
      if (auto s = parse(p); !s) return s;
      if (!nodes_[p].seen) see(p);
    }
    return {};
  }

  void excludeOne(uint32_t at) {
    Node& n = nodes_[at];
    if (n.excluded) return;
    n.excluded = true;
    if (n.queued) --interesting_;
  }

  // Excludes every known ancestor of `at`.
  void excludeParents(uint32_t at) {
    std::vector<uint32_t> pending(nodes_[at].parents);
    while (!pending.empty()) {
      const uint32_t p = pending.back();
      pending.pop_back();
      if (nodes_[p].excluded) continue;
      excludeOne(p);
      pending.insert(pending.end(), nodes_[p].parents.begin(), nodes_[p].parents.end());
    }
  }

  int stillInteresting(int64_t date, int slop) const {
    if (queue_.empty()) return 0;
    if (date <= queue_.top().time) return kSlop;
    if (interesting_ > 0) return kSlop;
    return slop - 1;
  }

  git_repository* repo_;
  OidSet shallow_;
  std::vector<Node> nodes_;
  std::vector<git_oid> ids_;
  std::unordered_map<git_oid, uint32_t, OidHash, OidEqual> index_;
  std::priority_queue<Queued> queue_;
  uint64_t order_ = 0;
  size_t interesting_ = 0;  // queued commits not excluded
};

const Remote* remoteWithURL(const std::vector<Remote>& remotes, std::string_view name) {
  for (const Remote& r : remotes) {
    if (r.name == name && !r.url.empty()) return &r;
  }
  return nullptr;
}

// A fetch refspec: "[+]src:dst", "^src" for one that excludes, '*' in a pattern on both sides.
struct Refspec {
  std::string src;
  std::string dst;
  bool negative = false;
  bool pattern = false;
};

bool parseRefspec(std::string_view text, Refspec* out) {
  Refspec spec;
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (!text.empty() && text[0] == '^') {
    spec.negative = true;
    text.remove_prefix(1);
  }
  const size_t colon = text.find(':');
  spec.src = std::string(text.substr(0, colon));
  if (colon != std::string_view::npos) spec.dst = std::string(text.substr(colon + 1));
  const size_t src_stars = std::count(spec.src.begin(), spec.src.end(), '*');
  const size_t dst_stars = std::count(spec.dst.begin(), spec.dst.end(), '*');
  if (src_stars > 1 || dst_stars > 1) return false;
  spec.pattern = src_stars == 1;
  // A pattern maps to a pattern; a negative refspec has no destination.
  if (spec.negative ? !spec.dst.empty() : (!spec.dst.empty() && src_stars != dst_stars))
    return false;
  *out = std::move(spec);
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

// The values of a multi-valued key in file order.
std::vector<std::string> configValues(git_config* config, const std::string& name) {
  std::vector<std::string> values;
  git_config_get_multivar_foreach(
      config, name.c_str(), nullptr,
      [](const git_config_entry* entry, void* payload) {
        if (entry->value != nullptr) {
          static_cast<std::vector<std::string>*>(payload)->emplace_back(entry->value);
        }
        return 0;
      },
      &values);
  git_error_clear();
  return values;
}

}  // namespace

std::string mapThroughRefspecs(const std::vector<std::string>& refspecs, std::string_view ref) {
  std::vector<Refspec> specs;
  for (const std::string& text : refspecs) {
    Refspec spec;
    if (parseRefspec(text, &spec)) specs.push_back(std::move(spec));
  }
  for (const Refspec& spec : specs) {
    if (!spec.negative) continue;
    if (spec.pattern ? matchPattern(spec.src, ref, "", nullptr) : spec.src == ref) return "";
  }
  for (const Refspec& spec : specs) {
    if (spec.negative || spec.dst.empty()) continue;
    std::string mapped;
    if (spec.pattern) {
      if (matchPattern(spec.src, ref, spec.dst, &mapped)) return mapped;
    } else if (spec.src == ref) {
      return spec.dst;
    }
  }
  return "";
}

std::string shortUnambiguousName(git_repository* repo, const std::string& full) {
  // The rules by which git expands a short name, in the order it tries them.
  static constexpr std::pair<std::string_view, std::string_view> kRules[] = {
      {"", ""},
      {"refs/", ""},
      {"refs/tags/", ""},
      {"refs/heads/", ""},
      {"refs/remotes/", ""},
      {"refs/remotes/", "/HEAD"}};
  constexpr size_t kCount = std::size(kRules);
  auto exists = [repo](const std::string& name) {
    git_oid id;
    const bool found = git_reference_name_to_id(&id, repo, name.c_str()) == 0;
    git_error_clear();
    return found;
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

Expected<std::vector<Remote>> listRemotes(git_config* config) {
  // A plain iterator rather than a pattern: libgit2 1.5 leaks a little memory for every entry
  // that a pattern does not match.
  git_config_iterator* it_raw = nullptr;
  int rc = git_config_iterator_new(&it_raw, config);
  if (rc < 0) return gitError(rc);
  ConfigIteratorPtr it(it_raw);
  std::vector<Remote> remotes;
  git_config_entry* entry = nullptr;
  while ((rc = git_config_next(&entry, it.get())) == 0) {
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
    if (key.substr(last_dot + 1) == "url" && remote->url.empty() && entry->value != nullptr) {
      remote->url = entry->value;
    }
  }
  if (rc != GIT_ITEROVER) return gitError(rc);
  return remotes;
}

Upstream upstreamOf(git_config* config, std::string_view branch) {
  Upstream up;
  const std::string section = "branch." + std::string(branch);
  up.remote = configString(config, section + ".remote");
  // Of several merge values git takes the first as the upstream.
  const std::vector<std::string> merges = configValues(config, section + ".merge");
  if (up.remote.empty() || merges.empty() || merges.front().empty()) return up;
  const std::string& merge = merges.front();
  // With the remote ".", the upstream is a branch of this repository, named by `merge` itself.
  if (up.remote == ".") {
    up.ref = merge;
  } else {
    up.ref = mapThroughRefspecs(configValues(config, "remote." + up.remote + ".fetch"), merge);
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

Expected<std::vector<std::string>> incomingCommits(git_repository* repo, const git_oid& head,
                                                   const git_oid& upstream, size_t limit) {
  auto shallow = readShallowCommits(repo);
  if (!shallow) return shallow.error();
  IncomingWalk walk(repo, std::move(*shallow));
  return walk.Run(head, upstream, limit);
}

void fillRemoteFacts(const ScanContext& context, const std::vector<Remote>& remotes,
                     report::RepoStatus& record) {
  git_repository* repo = context.repo;
  git_config* config = context.local_config.get();
  const std::string_view head_branch = context.head_branch;
  const bool on_branch = shortBranchName(head_branch).size() != head_branch.size();
  Upstream up;
  if (on_branch && config != nullptr) up = upstreamOf(config, shortBranchName(head_branch));

  const Remote* remote = nullptr;
  if (!up.remote.empty() && up.remote != ".") remote = remoteWithURL(remotes, up.remote);
  if (remote == nullptr) remote = remoteWithURL(remotes, "origin");
  for (size_t i = 0; remote == nullptr && i < remotes.size(); ++i) {
    if (!remotes[i].url.empty()) remote = &remotes[i];
  }
  record.RemoteURL = remote ? withoutCredentials(remote->url) : std::string();

  git_oid upstream_id;
  record.IsTracking =
      !up.ref.empty() && git_reference_name_to_id(&upstream_id, repo, up.ref.c_str()) == 0;
  git_error_clear();
  record.RemoteBranchName = record.IsTracking ? shortUnambiguousName(repo, up.ref) : "";

  // The current branch's counts are those of its entry among the local branches.
  record.Ahead = record.Behind = 0;
  bool counted = false;
  if (record.LocalBranches) {
    for (const report::BranchInfo& b : *record.LocalBranches) {
      if (b.IsHead) {
        record.Ahead = b.Ahead;
        record.Behind = b.Behind;
        counted = true;
      }
    }
  }
  const git_oid* head_id = context.head ? git_reference_target(context.head.get()) : nullptr;
  if (!counted && record.IsTracking && head_id != nullptr && context.head_commit) {
    AheadBehindCounter counter(repo);
    auto counts = getAheadBehindForBranch(counter, repo, config, context.head.get());
    if (counts) {
      record.Ahead = counts->ahead;
      record.Behind = counts->behind;
    }
    git_error_clear();
  }
  record.IsDiverged = record.Ahead > 0 && record.Behind > 0;

  record.IncomingCommits.reset();
  if (record.Behind > 0 && record.IsTracking && head_id != nullptr) {
    auto incoming = incomingCommits(repo, *head_id, upstream_id, kMaxIncoming);
    if (incoming) record.IncomingCommits = std::move(*incoming);
    git_error_clear();
  }

  record.HasRemoteUpdates = false;
  if (record.LocalBranches) {
    for (const report::BranchInfo& b : *record.LocalBranches) {
      record.HasRemoteUpdates = record.HasRemoteUpdates || b.Behind > 0;
    }
  }
}

}  // namespace korvane::gitmonitor
