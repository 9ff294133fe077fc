#include "gitmonitor/repository/repository.h"

#include <git2/sys/repository.h>

#include "gitmonitor/formats/looseodb.h"
#include "gitmonitor/formats/preflight.h"
#include "gitmonitor/git/configtable.h"
#include "util/fsys.h"
#include "util/osfile.h"
#include "util/termtext.h"

namespace korvane::gitmonitor {
namespace {

// With extensions.worktreeConfig, git reads config.worktree of the working tree's own git
// directory after the repository's config (a sparse checkout keeps its settings there); the
// library does not, so the file joins the repository's configuration as its strongest level.
// False when there is none to add.
bool addWorktreeConfig(git_repository* repo, git_config* config) {
  const std::string path = std::string(git_repository_path(repo)) + "config.worktree";
  if (auto st = util::Stat(path); !st || !st->isRegular()) return false;
  return gitOk(git_config_add_file_ondisk(config, path.c_str(), GIT_CONFIG_LEVEL_APP, repo, 0));
}

// extensions.objectFormat of the configuration file at `path`; empty when unset or unreadable.
std::string objectFormatOf(const std::string& path) {
  if (!util::ReadWholeFile(path, nullptr, uint64_t{16} << 20)) return "";
  git_config* raw = nullptr;
  if (!gitOk(git_config_open_ondisk(&raw, path.c_str()))) return "";
  ConfigPtr config(raw);
  return configString(config.get(), "extensions.objectformat");
}

}  // namespace

Expected<RepoPtr> openRepository(const std::string& path, RepositoryFiles* files) {
  auto checked = checkRepositoryFiles(path);
  if (!checked) return checked.error();
  if (files != nullptr) *files = std::move(*checked);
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
  // The library asks its configuration a question now and then (core.* for the object and
  // reference databases, ...), and each question on the live files checks every level's file
  // for changes first: three status calls apiece. An inspection is a moment: the configuration
  // is read once into a table here, and the repository answers from that table from now on.
  git_config* live = nullptr;
  if (gitOk(git_repository_config(&live, repo))) {
    ConfigPtr owned(live);
    auto table = ConfigTable::Read(live);
    if (table && table->Bool("extensions.worktreeconfig", false) && addWorktreeConfig(repo, live)) {
      table = ConfigTable::Read(live);
    }
    if (table) {
      if (auto config = table->ToLibraryConfig()) git_repository_set_config(repo, config->get());
    }
  }
  // Loose objects are read by korvane's own reader, which ends on damage instead of looping,
  // and no object past its size cap is read whole (objectcap.h). Without an object database
  // there is nothing to read, and the library reports that later.
  (void)installObjectReaders(repo);
  return owner;
}

}  // namespace korvane::gitmonitor
