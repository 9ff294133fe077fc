#include "gitmonitor/gitutil.h"

#include "gitmonitor/looseodb.h"
#include "gitmonitor/preflight.h"
#include "util/osfile.h"
#include "util/termtext.h"

namespace korvane::gitmonitor {

Error gitError(int code) {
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
  if (last && last->message && *last->message) return Error(last->message);
  return Error("git error " + std::to_string(code));
}

namespace {

// extensions.objectFormat of the configuration file at `path`; empty when unset or unreadable.
std::string objectFormatOf(const std::string& path) {
  if (!util::ReadWholeFile(path, nullptr, uint64_t{16} << 20)) return "";
  git_config* raw = nullptr;
  if (git_config_open_ondisk(&raw, path.c_str()) < 0) {
    git_error_clear();
    return "";
  }
  ConfigPtr config(raw);
  std::string format = configString(config.get(), "extensions.objectformat");
  git_error_clear();
  return format;
}

}  // namespace

Expected<RepoPtr> openRepository(const std::string& path) {
  if (Status s = checkRepositoryFiles(path)) return *s;
  git_repository* repo = nullptr;
  int rc = git_repository_open_ext(&repo, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  if (rc < 0) {
    Error error = gitError(rc);
    git_error_clear();
    // The Git library reads SHA-1 repositories only; it refuses the others with a message
    // about an unknown extension, which would not tell the user why.
    const std::string format = objectFormatOf(gitDirectoryOf(path) + "config");
    if (!format.empty() && format != "sha1") {
      return Error("object format " + util::TerminalSafe(util::Clip(format)) +
                   " is not supported yet");
    }
    return error;
  }
  RepoPtr owner(repo);
  // Loose objects are read by korvane's own reader, which ends on damage instead of looping.
  // Without an object database there is nothing to read, and the library reports that later.
  if (installLooseReader(repo)) git_error_clear();
  return owner;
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
  if (git_config_get_string_buf(&buf, config, name.c_str()) == 0) value.assign(buf.ptr, buf.size);
  git_buf_dispose(&buf);
  return value;
}

Expected<OidSet> readShallowCommits(git_repository* repo) {
  auto text = util::ReadWholeFile(std::string(git_repository_commondir(repo)) + "shallow");
  if (!text) {
    if (text.error().not_found) return OidSet{};
    return text.error();
  }
  return parseShallow(*text);
}

OidSet parseShallow(std::string_view text) {
  OidSet ids;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    git_oid id;
    if (end - pos >= GIT_OID_HEXSZ &&
        git_oid_fromstrn(&id, text.data() + pos, GIT_OID_HEXSZ) == 0) {
      ids.insert(id);
    }
    pos = end + 1;
  }
  return ids;
}

}  // namespace korvane::gitmonitor
