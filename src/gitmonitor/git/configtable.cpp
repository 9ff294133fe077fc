#include "gitmonitor/git/configtable.h"

#include "gitmonitor/git/gitutil.h"

namespace korvane::gitmonitor {

Expected<ConfigTable> ConfigTable::Read(git_config* config) {
  ConfigTable table;
  git_config_iterator* raw = nullptr;
  if (auto made = gitCall(git_config_iterator_new(&raw, config)); !made) return made.error();
  ConfigIteratorPtr it(raw);
  git_config_entry* entry = nullptr;
  int rc = 0;
  while ((rc = git_config_next(&entry, it.get())) == 0) {
    Entry e;
    e.name = entry->name;
    e.has_value = entry->value != nullptr;
    if (e.has_value) e.value = entry->value;
    e.level = static_cast<int>(entry->level);
    table.by_name_[e.name].push_back(table.entries_.size());
    table.entries_.push_back(std::move(e));
  }
  if (rc != GIT_ITEROVER) return gitError(rc);
  (void)gitOk(rc);
  return table;
}

const ConfigTable::Entry* ConfigTable::Get(std::string_view name) const {
  auto found = by_name_.find(std::string(name));
  if (found == by_name_.end()) return nullptr;
  const Entry* best = nullptr;
  for (size_t at : found->second) {
    const Entry& e = entries_[at];
    if (best == nullptr || e.level >= best->level) best = &e;
  }
  return best;
}

std::string ConfigTable::String(std::string_view name) const {
  const Entry* e = Get(name);
  return e ? e->value : std::string();
}

bool ConfigTable::Bool(std::string_view name, bool fallback) const {
  const Entry* e = Get(name);
  if (e == nullptr) return fallback;
  if (!e->has_value) return true;
  int value = 0;
  return gitOk(git_config_parse_bool(&value, e->value.c_str())) ? value != 0 : fallback;
}

std::string ConfigTable::Path(std::string_view name) const {
  const Entry* e = Get(name);
  if (e == nullptr || !e->has_value) return std::string();
  git_buf buf = GIT_BUF_INIT;
  std::string path;
  if (gitOk(git_config_parse_path(&buf, e->value.c_str()))) path.assign(buf.ptr, buf.size);
  git_buf_dispose(&buf);
  return path;
}

std::string ConfigTable::LocalString(std::string_view name) const {
  std::vector<std::string> values = LocalValues(name);
  return values.empty() ? std::string() : std::move(values.back());
}

std::vector<std::string> ConfigTable::LocalValues(std::string_view name) const {
  std::vector<std::string> values;
  auto found = by_name_.find(std::string(name));
  if (found == by_name_.end()) return values;
  for (size_t at : found->second) {
    const Entry& e = entries_[at];
    if (e.level == GIT_CONFIG_LEVEL_LOCAL && e.has_value) values.push_back(e.value);
  }
  return values;
}

std::vector<const ConfigTable::Entry*> ConfigTable::LocalEntries() const {
  std::vector<const Entry*> local;
  for (const Entry& e : entries_) {
    if (e.level == GIT_CONFIG_LEVEL_LOCAL) local.push_back(&e);
  }
  return local;
}

}  // namespace korvane::gitmonitor
