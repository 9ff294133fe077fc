#include "gitmonitor/repository/repository.h"

#include <git2/sys/repository.h>

#include <algorithm>
#include <atomic>

#include "gitmonitor/formats/looseodb.h"
#include "gitmonitor/git/configparse.h"
#include "util/identity.h"
#include "util/osfile.h"
#include "util/paths.h"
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

// Opens the repository at `path`, whose files are checked, with the library's own opener.
Expected<RepoPtr> openChecked(const std::string& path) {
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

bool holdsConditionalInclude(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("includeif") != std::string::npos;
}

// The entries of the configuration file `path` of text `text` at `level`: read here when the
// text is plain, else by the library, which follows includes. Nothing when the library cannot
// read it either, or when the text may hold a conditional include, which needs the library's
// own handle of the repository.
std::optional<std::vector<ConfigTable::Entry>> readLevel(const std::string& path,
                                                         const std::string& text, int level) {
  if (auto plain = ParsePlainConfig(text, level)) return plain;
  if (holdsConditionalInclude(text)) return std::nullopt;
  git_config* raw = nullptr;
  if (!gitOk(git_config_new(&raw))) return std::nullopt;
  ConfigPtr config(raw);
  if (!gitOk(git_config_add_file_ondisk(raw, path.c_str(), static_cast<git_config_level_t>(level),
                                        nullptr, 0))) {
    return std::nullopt;
  }
  auto table = ConfigTable::Read(raw);
  if (!table) return std::nullopt;
  return table->entries();
}

// Whether the configuration `table` passes the library's checks before it opens a repository,
// and leaves a working tree where the repository is: a format version it reads (core.
// repositoryformatversion at most 1, and then only extensions it knows), core.bare false or
// unset, no core.worktree. A value the library would refuse to read fails too: the library
// then says why.
bool plainLayout(const ConfigTable& table, const OpenShared& shared) {
  int32_t version = 0;
  if (const ConfigTable::Entry* e = table.Get("core.repositoryformatversion")) {
    if (!e->has_value || !gitOk(git_config_parse_int32(&version, e->value.c_str()))) return false;
    if (version > 1) return false;
  }
  if (version >= 1) {
    for (const ConfigTable::Entry& e : table.entries()) {
      if (e.name.starts_with("extensions.") &&
          std::find(shared.extensions.begin(), shared.extensions.end(), e.name) ==
              shared.extensions.end()) {
        return false;
      }
    }
  }
  if (const ConfigTable::Entry* e = table.Get("core.bare")) {
    int bare = 1;
    if (e->has_value && !gitOk(git_config_parse_bool(&bare, e->value.c_str()))) return false;
    if (bare != 0) return false;
  }
  return table.Get("core.worktree") == nullptr;
}

bool ownedByUser(uint32_t uid, const OpenShared& shared) {
  return std::find(shared.own_uids.begin(), shared.own_uids.end(), uid) != shared.own_uids.end();
}

// The common layout opened without the library's opener, which reads the configuration files
// again (the user's ones for every repository), parses them with a costly reader and checks
// the owner with calls of its own; everything it decides from them is decided here from what
// was already read. Nothing when the layout is another or a check does not pass: the library's
// opener then opens the repository, or tells why not.
std::optional<OpenedRepository> openCommonLayout(const std::string& path,
                                                 const util::FileStat& path_stat,
                                                 const OpenShared& shared, RepositoryFiles& files) {
  // A .git directory of the working tree, with the files and directories that make it a git
  // directory to the library: HEAD, objects/ and refs/.
  if (!shared.user.shared || !files.dot_git_directory || files.has_commondir || !files.head_found ||
      !files.objects_listed || !files.loose_refs_listed) {
    return std::nullopt;
  }
  // Where a status gives no owner (Windows), only the library's opener can check it. Another
  // user's repository is the library's to refuse, or to allow by safe.directory.
  if (shared.own_uids.empty() ||
      (shared.check_owner &&
       (!ownedByUser(path_stat.uid, shared) || !ownedByUser(files.dot_git_uid, shared)))) {
    return std::nullopt;
  }
  std::vector<ConfigTable::Entry> entries = shared.user.entries;
  if (files.config_found) {
    auto local = readLevel(files.common_dir + "config", files.config, GIT_CONFIG_LEVEL_LOCAL);
    if (!local) return std::nullopt;
    entries.insert(entries.end(), local->begin(), local->end());
  }
  ConfigTable table = ConfigTable::FromEntries(std::move(entries));
  if (!plainLayout(table, shared)) return std::nullopt;
  // With extensions.worktreeConfig, git reads config.worktree after the repository's config.
  if (files.worktree_config_found && table.Bool("extensions.worktreeconfig", false)) {
    auto worktree =
        readLevel(files.git_dir + "config.worktree", files.worktree_config, GIT_CONFIG_LEVEL_APP);
    if (!worktree) return std::nullopt;
    std::vector<ConfigTable::Entry> all = table.entries();
    all.insert(all.end(), worktree->begin(), worktree->end());
    table = ConfigTable::FromEntries(std::move(all));
  }
  // The library's handle holds the configuration and the objects only: the references are
  // read by korvane (RefSnapshot), the index and the working tree too, so it needs no git
  // directory of its own, which its opener resolves with a call for every element of the path.
  git_repository* raw = nullptr;
  if (!gitOk(git_repository_new(&raw))) return std::nullopt;
  RepoPtr repo(raw);
  auto config = table.ToLibraryConfig();
  if (!config || !gitOk(git_repository_set_config(repo.get(), config->get()))) return std::nullopt;
  if (!installObjectDatabase(repo.get(), files.common_dir + "objects/", files.has_alternates)) {
    return std::nullopt;
  }

  OpenedRepository opened;
  if (util::IsAbsPath(path)) {
    opened.workdir = path;
  } else if (auto abs = util::AbsPath(path)) {
    opened.workdir = *abs;
  } else {
    return std::nullopt;
  }
  if (opened.workdir.back() != '/') opened.workdir += '/';
  opened.repo = std::move(repo);
  opened.config = std::move(table);
  opened.files = std::move(files);
  opened.files_of_handle = true;
  return opened;
}

}  // namespace

Expected<RepoPtr> openRepository(const std::string& path, RepositoryFiles* files) {
  auto checked = checkRepositoryFiles(path);
  if (!checked) return checked.error();
  if (files != nullptr) *files = std::move(*checked);
  return openChecked(path);
}

OpenShared ReadOpenShared() {
  static std::atomic<uint64_t> runs{0};
  OpenShared shared;
  shared.run = ++runs;
  shared.user = ReadUserConfig();
  git_strarray names{};
  if (gitOk(git_libgit2_opts(GIT_OPT_GET_EXTENSIONS, &names))) {
    for (size_t i = 0; i < names.count; ++i) {
      shared.extensions.push_back(std::string("extensions.") + names.strings[i]);
    }
    git_strarray_dispose(&names);
  }
  int check = 1;
  if (gitOk(git_libgit2_opts(GIT_OPT_GET_OWNER_VALIDATION, &check))) shared.check_owner = check;
  shared.own_uids = util::OwnUserIds(util::ProcessEnv());
  return shared;
}

Expected<OpenedRepository> openForInspection(const std::string& path,
                                             const util::FileStat& path_stat,
                                             const OpenShared& shared) {
  auto checked = checkRepositoryFiles(path);
  if (!checked) return checked.error();
  if (auto opened = openCommonLayout(path, path_stat, shared, *checked)) {
    opened->run = shared.run;
    return std::move(*opened);
  }
  auto repo = openChecked(path);
  if (!repo) return repo.error();
  OpenedRepository opened;
  opened.run = shared.run;
  opened.repo = std::move(*repo);
  opened.files = std::move(*checked);
  if (const char* workdir = git_repository_workdir(opened.repo.get())) opened.workdir = workdir;
  opened.files_of_handle = opened.files.git_dir == git_repository_path(opened.repo.get());
  return opened;
}

}  // namespace korvane::gitmonitor
