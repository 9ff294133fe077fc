#include "gitmonitor/git/userconfig.h"

#include <git2.h>

namespace korvane::gitmonitor {

UserConfig ReadUserConfig() {
  UserConfig user;
  git_config* raw = nullptr;
  if (!gitOk(git_config_new(&raw))) return user;
  ConfigPtr config(raw);
  // The files the library adds beside a repository's own, at the same levels.
  const struct {
    int (*find)(git_buf*);
    git_config_level_t level;
  } levels[] = {
      {git_config_find_global, GIT_CONFIG_LEVEL_GLOBAL},
      {git_config_find_xdg, GIT_CONFIG_LEVEL_XDG},
      {git_config_find_system, GIT_CONFIG_LEVEL_SYSTEM},
      {git_config_find_programdata, GIT_CONFIG_LEVEL_PROGRAMDATA},
  };
  for (const auto& level : levels) {
    git_buf path = GIT_BUF_INIT;
    const bool found = gitOk(level.find(&path));
    const int rc =
        found ? git_config_add_file_ondisk(config.get(), path.ptr, level.level, nullptr, 0) : 0;
    git_buf_dispose(&path);
    if (rc < 0 && rc != GIT_ENOTFOUND) {
      (void)gitOk(rc);
      return user;
    }
  }
  auto table = ConfigTable::Read(config.get());
  if (!table) return user;
  for (const ConfigTable::Entry& e : table->entries()) {
    // Whether it applies depends on the repository's directory or branch.
    if (e.name.starts_with("includeif.")) return user;
  }
  user.entries = table->entries();
  user.shared = true;
  return user;
}

}  // namespace korvane::gitmonitor
