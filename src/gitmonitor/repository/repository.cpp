#include "gitmonitor/repository/repository.h"

#include "gitmonitor/formats/looseodb.h"
#include "gitmonitor/formats/preflight.h"
#include "util/osfile.h"
#include "util/termtext.h"

namespace korvane::gitmonitor {
namespace {

// extensions.objectFormat of the configuration file at `path`; empty when unset or unreadable.
std::string objectFormatOf(const std::string& path) {
  if (!util::ReadWholeFile(path, nullptr, uint64_t{16} << 20)) return "";
  git_config* raw = nullptr;
  if (!gitOk(git_config_open_ondisk(&raw, path.c_str()))) return "";
  ConfigPtr config(raw);
  return configString(config.get(), "extensions.objectformat");
}

}  // namespace

Expected<RepoPtr> openRepository(const std::string& path) {
  if (auto s = checkRepositoryFiles(path); !s) return s.error();
  git_repository* repo = nullptr;
  int rc = git_repository_open_ext(&repo, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  if (rc < 0) {
    Error error = gitError(rc);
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
  // Loose objects are read by korvane's own reader, which ends on damage instead of looping,
  // and no object past its size cap is read whole (objectcap.h). Without an object database
  // there is nothing to read, and the library reports that later.
  (void)installObjectReaders(repo);
  return owner;
}

}  // namespace korvane::gitmonitor
