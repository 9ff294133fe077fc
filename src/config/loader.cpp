// Loading the configuration for a status run.

#include <ostream>

#include "config/config.h"
#include "config/groups.h"
#include "config/ini.h"
#include "util/glob.h"
#include "util/paths.h"
#include "util/termtext.h"

namespace korvane::config {

namespace {

constexpr std::string_view kGitSuffix = ".git";

// The length test comes first because the subtraction would wrap around for a path shorter than
// the suffix.
bool EndsWithGit(const std::string& path) {
  return path.size() >= kGitSuffix.size() &&
         path.compare(path.size() - kGitSuffix.size(), kGitSuffix.size(), kGitSuffix) == 0;
}

// A missing, empty or unreadable setting keeps the default without a word.
template <typename T, typename Parse>
void ApplySetting(const ini::Document& doc, std::string_view name, Parse parse, T& field) {
  const ini::Section* section = doc.FindSection("settings");
  // A missing section and a missing key both end as a null key, so one test covers them.
  const ini::Key* key = section != nullptr ? section->Find(name) : nullptr;
  if (key == nullptr) return;
  // The field is assigned only when parsing succeeds, so a bad number leaves it as it was.
  if (auto parsed = parse(doc.Value(*section, *key))) field = *parsed;
}

}  // namespace

Manager NewManager(std::string path) { return Manager(std::move(path)); }

Expected<Config> LoadConfig(const std::string& path, std::ostream& warnings) {
  return NewManager(path).Load(warnings);
}

// Fails only when the file cannot be read or parsed. A missing file is an error here, whereas
// Known answers it with an empty result.
Expected<Config> Manager::Load(std::ostream& warnings) const {
  Expected<ini::Document> doc = ini::ReadFile(path_);
  if (!doc) return doc.error().Wrap("failed to load ini file");

  Config config;
  if (const ini::Section* projects = doc->FindSection("projects")) {
    for (const ini::Key& key : projects->keys()) {
      std::string path = util::CleanPath(doc->Value(*projects, key));
      // A path to the .git directory itself (or to a "name.git" folder) means the work tree
      // around it.
      if (EndsWithGit(path)) {
        // Both /src/app/.git and /src/app.git match the suffix; they become /src/app and /src.
        std::string parent = util::DirPath(path);
        warnings << "Warning: Project '" << util::TerminalSafe(util::Clip(key.name))
                 << "' path ends in '.git'. Using parent directory: "
                 << util::TerminalSafe(util::Clip(parent)) << "\n";
        // Moved only after the warning has printed it. The change stays in memory; the file keeps
        // the path as written.
        path = std::move(parent);
      }
      config.Projects[key.name] = std::move(path);
    }
  }

  if (const ini::Section* disabled = doc->FindSection("disabled_projects")) {
    // Only the names count here, the values are ignored. A name that is also under "projects"
    // stays in Projects as well.
    for (const ini::Key& key : disabled->keys()) config.Disabled.insert(key.name);
  }
  if (const ini::Section* groups = doc->FindSection("groups")) {
    for (const ini::Key& key : groups->keys()) {
      // Split with the same separators that AddProjects uses to find the members already present,
      // so both see the same words.
      config.Groups[key.name] = util::SplitWords(doc->Value(*groups, key), kMemberSeparators);
    }
  }

  Settings& settings = config.settings;
  ApplySetting(*doc, "column_name_width", ini::ParseInt, settings.ColumnNameWidth);
  ApplySetting(*doc, "show_summary", ini::ParseBool, settings.ShowSummary);
  ApplySetting(*doc, "compact_mode", ini::ParseBool, settings.CompactMode);
  // Unlike the settings above, these two are assigned unconditionally, with no default kept.
  settings.ReplacePathPrefix = doc->Value("general", "replace_path_prefix");
  settings.ReplaceWith = doc->Value("general", "replace_with");
  return config;
}

}  // namespace korvane::config
