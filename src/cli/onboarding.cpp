/*
 * Loads the configuration for a status run or explains why there is nothing to work with. The
 * checks run from the earliest obstacle to the latest: no path found, named file missing, file
 * unreadable, no projects in it. Each writes its own advice and yields nullopt, so a returned
 * configuration has at least one project.
 */
#include "cli/onboarding.h"

#include <ostream>

#include "cli/lookup.h"
#include "util/fsys.h"
#include "util/termtext.h"

namespace korvane::cli {

void explainNoConfig(std::ostream& out, const util::Env& env) {
  const std::string shown = tildePath(defaultConfigPath(env), env.HomeDir());
  out << "Welcome to Korvane!\n"
         "\n"
         "Korvane shows which of your local Git repositories need attention:\n"
         "uncommitted changes, unpushed commits, stashes and stale branches.\n"
         "It needs to know which repositories to watch \u2014 there is no config yet.\n"
         "\n"
         "Quickest start: let korvane find your repositories.\n"
         "\n"
         "  korvane init ~/code        search ~/code and save what it finds\n"
         "  korvane                    show the status\n"
         "\n"
         "Or write the config by hand: "
      << util::TerminalSafe(shown)
      << "\n"
         "\n"
         "  [projects]\n"
         "  myapp = /path/to/myapp\n"
         "\n"
         "Config lookup order: --config, $KORVANE_CONFIG, ./config/repos.ini, "
         "~/.korvane/repos.ini\n";
}

std::optional<config::Config> loadConfigOrExplain(const std::string& flag_value, std::ostream& err,
                                                  const util::Env& env, std::string* path_out) {
  const std::string path = findConfig(flag_value, env);
  // Set before the checks, so the caller learns the path even when loading fails, and gets an
  // empty string when the search found none.
  if (path_out != nullptr) *path_out = path;
  if (path.empty()) {
    explainNoConfig(err, env);
    return std::nullopt;
  }
  // Escaped and clipped for messages only; the file is opened through the full `path`.
  const std::string shown = util::TerminalSafe(util::Clip(path));
  // Only a missing file gets the advice to create one. Other Stat failures go on to LoadConfig,
  // whose own error is then shown.
  if (auto st = util::Stat(path); !st && st.error().notFound()) {
    err << "Config file not found: " << shown << "\n\n"
        << "Create it with:\n  korvane init --config " << shown << " <DIR>\n";
    return std::nullopt;
  }
  auto loaded = config::LoadConfig(path, err);
  if (!loaded) {
    // A message quoting a line of the file ends with that line's break.
    std::string_view message = loaded.error().message;
    // The break is taken off before TerminalSafe would escape it, and written back afterwards with
    // a blank line.
    const bool line_break = !message.empty() && message.back() == '\n';
    if (line_break) message.remove_suffix(1);
    err << "Cannot read config " << shown << ": " << util::TerminalSafe(message)
        << (line_break ? "\n\n" : "\n");
    return std::nullopt;
  }
  if (loaded->Projects.empty()) {
    err << "No repositories configured in " << shown << ".\n\n"
        << "Add some with:\n  korvane init <DIR>     e.g. korvane init ~/code\n";
    return std::nullopt;
  }
  return std::move(*loaded);
}

}  // namespace korvane::cli
