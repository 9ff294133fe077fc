/*
 * Loads a repository's replace references and grafts into two hash maps, which later lookups
 * search without reading the repository again. Replacements come from reference names and their
 * targets, grafts from the text that parseGrafts splits up. Malformed entries are skipped one by
 * one, while a failure to list the references ends the read.
 */
#include "gitmonitor/history/rewrites.h"

#include <string>

#include "gitmonitor/history/branches.h"
#include "gitmonitor/repository/refsnapshot.h"
#include "util/osfile.h"

namespace korvane::gitmonitor {
namespace {

// A grafts file lists a commit and its parents per line, about 41 bytes an id.
constexpr uint64_t kMaxGraftsFileSize = uint64_t{64} << 20;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The length is checked first, since git_oid_fromstrn is told to read 40 characters whatever the
// view holds.
bool parseId(std::string_view text, git_oid* out) {
  return text.size() == GIT_OID_HEXSZ && git_oid_fromstrn(out, text.data(), GIT_OID_HEXSZ) == 0;
}

}  // namespace

std::unordered_map<git_oid, std::vector<git_oid>, OidHash, OidEqual> parseGrafts(
    std::string_view text) {
  std::unordered_map<git_oid, std::vector<git_oid>, OidHash, OidEqual> grafts;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // Advances before any `continue` below, so a skipped line cannot stall the loop.
    pos = end + 1;
    // Trailing white space goes, as git trims each line.
    while (!line.empty() && isSpace(line.back())) line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    // "<commit>( <parent>)*": every id takes 40 digits, every parent one white-space character
    // before it.
    if ((line.size() + 1) % (GIT_OID_HEXSZ + 1) != 0) continue;
    git_oid commit;
    if (!parseId(line.substr(0, GIT_OID_HEXSZ), &commit)) continue;
    std::vector<git_oid> parents;
    bool ok = true;
    // `at` stands on the separator before each parent. A line with one parent has 81 characters:
    // the loop runs once, at 40, and reads the id from 41 on. A lone commit has 40, so the loop
    // does not run.
    for (size_t at = GIT_OID_HEXSZ; ok && at < line.size(); at += GIT_OID_HEXSZ + 1) {
      git_oid parent;
      ok = isSpace(line[at]) && parseId(line.substr(at + 1, GIT_OID_HEXSZ), &parent);
      if (ok) parents.push_back(parent);
    }
    // One bad parent drops the whole line. An empty list is stored as well: it grafts the commit
    // to have no parents.
    if (ok) grafts.emplace(commit, std::move(parents));
  }
  return grafts;
}

Expected<CommitRewrites> CommitRewrites::Read(git_repository* repo, const ConfigTable* config,
                                              const util::Env& env, const RefSnapshot* refs) {
  CommitRewrites rewrites;
  const bool use_replace = !env.Get("GIT_NO_REPLACE_OBJECTS").has_value() &&
                           (config == nullptr || config->Bool("core.usereplacerefs", true));
  if (use_replace) {
    std::string base = env.Get("GIT_REPLACE_REF_BASE").value_or("refs/replace/");
    // With the slash in place, the id starts exactly at base.size() in each listed name:
    // "refs/replace" becomes "refs/replace/", so at 13.
    if (base.empty() || base.back() != '/') base += '/';
    auto names = listReferenceNames(repo, base, refs);
    if (!names) return names.error().Wrap("list replace references");
    for (const std::string& name : *names) {
      git_oid original, replacement;
      // git takes the object id the name starts with.
      const std::string_view id = std::string_view(name).substr(base.size());
      if (id.size() < GIT_OID_HEXSZ || !parseId(id.substr(0, GIT_OID_HEXSZ), &original)) continue;
      if (!resolveReference(repo, refs, name, &replacement)) continue;
      rewrites.replace_.emplace(original, replacement);
    }
  }
  const std::string path =
      env.Get("GIT_GRAFT_FILE").value_or(commonDirectory(repo, refs) + "info/grafts");
  if (auto text = util::ReadWholeFile(path, nullptr, kMaxGraftsFileSize)) {
    rewrites.grafts_ = parseGrafts(*text);
  }
  return rewrites;
}

// An id is returned once a lookup finds no replacement for it, within five lookups. A chain of
// four replacements therefore yields its last id, while a chain of five, or a cycle, gives the
// error.
Expected<git_oid> CommitRewrites::Replacement(const git_oid& id) const {
  git_oid at = id;
  for (int depth = 0; depth < kMaxReplaceDepth; ++depth) {
    auto found = replace_.find(at);
    if (found == replace_.end()) return at;
    at = found->second;
  }
  return Error("replace depth too high for object " + oidHex(id));
}

// The pointer leads into the map and lasts no longer than this object. A non-null pointer to an
// empty vector means a graft without parents, unlike null.
const std::vector<git_oid>* CommitRewrites::GraftedParents(const git_oid& id) const {
  auto found = grafts_.find(id);
  return found == grafts_.end() ? nullptr : &found->second;
}

}  // namespace korvane::gitmonitor
