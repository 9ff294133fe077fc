/*
 * Answers how a submodule path counts from a map that load() fills once, on the first ModeOf call
 * that needs it. The constructor settles the default mode and whether .gitmodules is conflicted; a
 * conflict makes ModeOf answer kAll without reading the file.
 */
#include "gitmonitor/status/submodules.h"

#include <vector>

#include "gitmonitor/git/gitutil.h"
#include "util/osfile.h"

namespace korvane::gitmonitor {
namespace {

// .gitmodules is small; a larger one is not read.
constexpr uint64_t kMaxGitmodulesSize = uint64_t{1} << 20;

}  // namespace

SubmoduleRules::SubmoduleRules(std::string workdir, const ConfigTable* config,
                               const StatusConfig& settings, SubmoduleIgnore fallback,
                               const IndexFile& index)
    : workdir_(std::move(workdir)),
      config_(config),
      default_(settings.has_diff_ignore_submodules ? settings.diff_ignore_submodules : fallback) {
  // While .gitmodules itself is conflicted, git leaves every submodule out.
  for (const IndexEntry& e : index.entries) {
    if (e.stage() != 0 && e.path == ".gitmodules") gitmodules_conflicted_ = true;
  }
}

void SubmoduleRules::load() {
  // Set before anything can fail: a missing or unreadable .gitmodules is not tried again, and
  // every path gets `default_`. The caller holds `mu_`.
  loaded_ = true;
  const std::string path = workdir_ + ".gitmodules";
  // Only a regular file of sensible size reaches the configuration parser.
  auto text = util::ReadWholeFile(path, nullptr, kMaxGitmodulesSize, false);
  if (!text) return;
  git_config* raw = nullptr;
  if (!gitOk(git_config_open_ondisk(&raw, path.c_str()))) return;
  ConfigPtr file(raw);
  // submodule.<name>.path and .ignore, by name.
  struct Found {
    std::string path;
    std::string ignore;
  };
  // An entry gives one field at a time, so path and ignore are gathered by name before either is
  // used.
  std::map<std::string, Found> by_name;
  git_config_iterator* it_raw = nullptr;
  if (!gitOk(git_config_iterator_new(&it_raw, file.get()))) return;
  ConfigIteratorPtr it(it_raw);
  git_config_entry* entry = nullptr;
  while (gitOk(git_config_next(&entry, it.get()))) {
    const std::string_view key = entry->name;
    if (key.substr(0, 10) != "submodule." || entry->value == nullptr) continue;
    // A name may hold dots itself, so the field starts after the last one: in "submodule.a.b.path"
    // that dot is at 13, which gives the name "a.b" and the field "path".
    const size_t dot = key.rfind('.');
    // Skips keys without a name: in "submodule.recurse" the last dot is at 9.
    if (dot <= 10) continue;
    const std::string name(key.substr(10, dot - 10));
    const std::string_view field = key.substr(dot + 1);
    if (field == "path") by_name[name].path = entry->value;
    if (field == "ignore") by_name[name].ignore = entry->value;
  }
  for (auto& [name, found] : by_name) {
    if (found.path.empty()) continue;
    // The repository's own setting wins over the one .gitmodules carries.
    std::string ignore = config_ != nullptr ? config_->String("submodule." + name + ".ignore") : "";
    if (ignore.empty()) ignore = found.ignore;
    SubmoduleIgnore mode = default_;
    // An unknown word in the repository's own setting gives `default_`; the value from .gitmodules
    // is not consulted again.
    if (!ignore.empty() && !parseSubmoduleIgnore(ignore, &mode)) mode = default_;
    // When two names share a path, emplace keeps the first in name order.
    modes_.emplace(found.path, mode);
  }
}

SubmoduleIgnore SubmoduleRules::ModeOf(std::string_view path) {
  // Needs no lock, as the flag changes only in the constructor.
  if (gitmodules_conflicted_) return SubmoduleIgnore::kAll;
  std::lock_guard lock(mu_);
  if (!loaded_) load();
  auto it = modes_.find(path);
  return it == modes_.end() ? default_ : it->second;
}

}  // namespace korvane::gitmonitor
