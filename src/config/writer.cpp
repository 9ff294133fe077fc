// What the init command needs from the configuration: the projects it already knows, and adding
// new ones.

#include <algorithm>
#include <cctype>

#include "config/config.h"
#include "config/groups.h"
#include "config/ini.h"
#include "util/fsys.h"
#include "util/glob.h"
#include "util/osfile.h"
#include "util/paths.h"
#include "util/termtext.h"

namespace korvane::config {

namespace {

// Whether `entry` is a temporary file of a save of `base`: ".<base>.tmp" and digits.
bool isSaveLeftover(std::string_view entry, const std::string& base) {
  const std::string prefix = "." + base + ".tmp";
  if (!entry.starts_with(prefix) || entry.size() == prefix.size()) return false;
  for (const char c : entry.substr(prefix.size())) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

// Removes the regular files that a save killed before its rename left in `dir`.
void removeSaveLeftovers(const std::string& dir, const std::string& base) {
  util::DirStream d(dir);
  if (!d.valid()) return;
  while (const util::DirEntry* e = d.Next()) {
    if (!isSaveLeftover(e->name, base)) continue;
    const std::string path = dir + "/" + e->name;
    if (auto st = util::LinkStat(path); st && st->isRegular()) (void)util::RemoveFile(path);
  }
}

}  // namespace

ini::Document newConfigFile(const std::string& home) {
  ini::Document doc;
  doc.GetSection("projects").comment =
      "# Repositories to watch: name = absolute path.\n"
      "# Add more with `korvane init <dir>` or by hand.";
  ini::Section& general = doc.GetSection("general");
  general.comment = "# Shorten paths in the output: replace_path_prefix is shown as replace_with.";
  if (!home.empty()) {
    general.GetKey("replace_path_prefix").value = home;
    general.GetKey("replace_with").value = "~";
  }
  ini::Section& settings = doc.GetSection("settings");
  settings.GetKey("column_name_width").value = "25";
  settings.GetKey("show_summary").value = "true";
  ini::Key& compact = settings.GetKey("compact_mode");
  compact.value = "false";
  compact.comment = "# true = only list repositories that need action";
  doc.GetSection("disabled_projects").comment =
      "# Move a project here to stop watching it without forgetting it.";
  return doc;
}

Expected<KnownProjects> Manager::Known() const {
  Expected<ini::Document> doc = ini::ReadFile(path_);
  if (!doc) {
    if (doc.error().not_found) return KnownProjects{};
    return doc.error().Wrap("load " + path_);
  }
  KnownProjects known;
  for (const char* name : {"projects", "disabled_projects"}) {
    const ini::Section* section = doc->FindSection(name);
    if (section == nullptr) continue;
    for (const ini::Key& key : section->keys()) {
      known.names.insert(key.name);
      std::string path = util::CleanPath(doc->Value(*section, key));
      known.name_of_path.emplace(path, key.name);
      known.paths.insert(std::move(path));
    }
  }
  if (const ini::Section* groups = doc->FindSection("groups")) {
    for (const ini::Key& key : groups->keys()) {
      known.groups[key.name] = util::SplitWords(doc->Value(*groups, key), kMemberSeparators);
    }
  }
  return known;
}

Expected<void> Manager::AddProjects(const std::vector<Project>& projects, const std::string& home,
                                    const GroupMembers& members) const {
  Expected<ini::Document> doc = ini::ReadFile(path_);
  if (!doc) {
    if (!doc.error().not_found) return doc.error().Wrap("load " + path_);
    doc = newConfigFile(home);
  }
  ini::Section& section = doc->GetSection("projects");
  for (const Project& project : projects) {
    section.GetKey(project.Name).value = util::CleanPath(project.Path);
  }
  // The groups are the user's own writing: the section keeps its layout unless it changes.
  if (ini::Section* groups = doc->FindSection("groups")) groups->keep_layout = true;
  if (!members.group.empty()) {
    ini::Key& group = doc->GetSection("groups").GetKey(members.group);
    // A name the group already lists (in its escaped form) is not added again.
    std::vector<std::string> present = util::SplitWords(group.value, kMemberSeparators);
    for (const std::string& name : members.names) {
      const std::string word = util::EscapeWord(name);
      if (std::find(present.begin(), present.end(), word) != present.end()) continue;
      present.push_back(word);
      if (!group.value.empty()) group.value += ' ';
      group.value += word;
    }
  }
  // Refuse before touching anything: a file that would read back differently is worse than
  // no change at all.
  if (auto problem = ini::CheckWritable(*doc); !problem)
    return problem.error().Wrap("save " + path_);

  if (auto made = util::MakeDirs(util::DirPath(path_), 0755); !made) {
    return made.error().Wrap("create config directory");
  }
  if (auto saved = util::SaveFileAtomic(path_, ini::Write(*doc)); !saved) {
    return saved.error().Wrap("save " + path_);
  }
  return {};
}

Expected<util::FileLock> Manager::LockForUpdate(std::chrono::milliseconds wait) const {
  // The lock sits beside the file that the save replaces, the link's target for a link.
  std::string target = path_;
  if (Expected<std::string> resolved = util::ResolveLinks(path_)) target = *resolved;
  const std::string dir = util::DirPath(target);
  const std::string base = util::BasePath(target);
  // Where no lock file can be made, no save can be made either: the save reports why.
  if (!util::MakeDirs(dir, 0755)) return util::FileLock();
  bool busy = false;
  Expected<util::FileLock> lock = util::FileLock::Acquire(dir + "/." + base + ".lock", wait, &busy);
  if (!lock) {
    if (busy) {
      return Error("another korvane init is saving " + util::Clip(path_) + "; try again");
    }
    return util::FileLock();
  }
  removeSaveLeftovers(dir, base);
  return lock;
}

}  // namespace korvane::config
