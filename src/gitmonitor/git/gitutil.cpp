#include "gitmonitor/git/gitutil.h"

#include <optional>

#include "util/termtext.h"

namespace korvane::gitmonitor {

namespace {

// The library's messages quote what it read (a reference name, a path, a configuration value)
// whole; a quoted megabyte must not become a record's error.
constexpr size_t kMaxMessageBytes = 2 * util::kClipBytes;

Error describe(int code) {
  const git_error* last = git_error_last();
  const int klass = last ? last->klass : GIT_ERROR_NONE;
  if (code == GIT_EBAREREPO) return Error("worktree not available in a bare repository");
  if (code == GIT_ENOTFOUND || code == GIT_EUNBORNBRANCH) {
    switch (klass) {
      case GIT_ERROR_REPOSITORY:
        return Error("repository does not exist");
      case GIT_ERROR_REFERENCE:
        return Error("reference not found");
      case GIT_ERROR_ODB:
      case GIT_ERROR_OBJECT:
        return Error("object not found");
      default:
        break;
    }
    if (code == GIT_EUNBORNBRANCH) return Error("reference not found");
  }
  if (last && last->message && *last->message) {
    return Error(util::Clip(last->message, kMaxMessageBytes));
  }
  return Error("git error " + std::to_string(code));
}

}  // namespace

Error gitError(int code) {
  Error error = describe(code);
  git_error_clear();
  return error;
}

Expected<void> gitCall(int code) {
  if (code >= 0) return {};
  return gitError(code);
}

bool gitOk(int code) {
  if (code >= 0) return true;
  git_error_clear();
  return false;
}

std::string oidHex(const git_oid& oid) {
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, &oid);
  return std::string(buf);
}

std::string_view shortBranchName(std::string_view full_name) {
  constexpr std::string_view kHeads = "refs/heads/";
  if (full_name.substr(0, kHeads.size()) == kHeads) full_name.remove_prefix(kHeads.size());
  return full_name;
}

std::string configString(git_config* config, const std::string& name) {
  git_buf buf = GIT_BUF_INIT;
  std::string value;
  if (gitOk(git_config_get_string_buf(&buf, config, name.c_str()))) value.assign(buf.ptr, buf.size);
  git_buf_dispose(&buf);
  return value;
}

std::vector<std::string> searchPath(int level) {
  git_buf buf = GIT_BUF_INIT;
  std::string list;
  if (gitOk(git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &buf))) list.assign(buf.ptr, buf.size);
  git_buf_dispose(&buf);
  std::vector<std::string> dirs;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find(GIT_PATH_LIST_SEPARATOR, pos);
    if (end == std::string::npos) end = list.size();
    if (end > pos) dirs.push_back(list.substr(pos, end - pos));
    pos = end + 1;
  }
  return dirs;
}

namespace {

// The system search path before applyGitEnvironment emptied it; unset while it has not.
std::optional<std::vector<std::string>>& savedSystemDirectories() {
  static std::optional<std::vector<std::string>> dirs;
  return dirs;
}

}  // namespace

void applyGitEnvironment(const util::Env& env) {
  const std::optional<std::string> nosystem = env.Get("GIT_CONFIG_NOSYSTEM");
  int off = 0;
  if (!nosystem || !gitOk(git_config_parse_bool(&off, nosystem->c_str())) || off == 0) return;
  // The library opens the system file from its search path: an empty path leaves it out,
  // without a look for the file either.
  if (!savedSystemDirectories()) savedSystemDirectories() = searchPath(GIT_CONFIG_LEVEL_SYSTEM);
  (void)git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_SYSTEM, "");
}

std::vector<std::string> systemDirectories() {
  if (savedSystemDirectories()) return *savedSystemDirectories();
  return searchPath(GIT_CONFIG_LEVEL_SYSTEM);
}

}  // namespace korvane::gitmonitor
