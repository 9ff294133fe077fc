/*
 * Keeps configuration entries in reading order, with a map from each name to its positions, and
 * answers lookups without going back to the library. Get picks the winner for a name, and String,
 * Bool and Path build on it, while the Local methods see the repository's own level alone.
 * ToLibraryConfig goes the other way: it copies the table into a constant block behind a read-only
 * library backend. That backend, its snapshots, its iterators and the entries fetched from it each
 * hold a share of the block, which lives until the last of them is freed.
 */
#include "gitmonitor/git/configtable.h"

#include <git2/sys/config.h>

#include <deque>
#include <memory>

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
    // The library's entry is good only until the next step of the iterator, so its strings are
    // copied.
    Entry e;
    e.name = entry->name;
    // A key with no "=" has a null value, which is not the same as an empty one: Bool reads the
    // former as true.
    e.has_value = entry->value != nullptr;
    if (e.has_value) e.value = entry->value;
    e.level = static_cast<int>(entry->level);
    // The size before the push is the position the new entry is about to get.
    table.by_name_[e.name].push_back(table.entries_.size());
    table.entries_.push_back(std::move(e));
  }
  // The loop stops at any nonzero code, and only GIT_ITEROVER means that everything was read.
  if (rc != GIT_ITEROVER) return gitError(rc);
  (void)gitOk(rc);
  return table;
}

// Positions are added in ascending order, which Get needs for a later entry to win over an earlier
// one of the same level.
ConfigTable ConfigTable::FromEntries(std::vector<Entry> entries) {
  ConfigTable table;
  table.entries_ = std::move(entries);
  for (size_t i = 0; i < table.entries_.size(); ++i) {
    table.by_name_[table.entries_[i].name].push_back(i);
  }
  return table;
}

// The name is matched byte for byte, so it must be written as the entries have it. The pointer
// returned points into the table and must not outlive it.
const ConfigTable::Entry* ConfigTable::Get(std::string_view name) const {
  auto found = by_name_.find(std::string(name));
  if (found == by_name_.end()) return nullptr;
  const Entry* best = nullptr;
  for (size_t at : found->second) {
    const Entry& e = entries_[at];
    // With ">=" the later of two equals wins: levels 4, 5, 5, 4 at positions 0 to 3 give position
    // 2.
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
  // A value that is not a boolean gives the fallback, just as a missing name does.
  return gitOk(git_config_parse_bool(&value, e->value.c_str())) ? value != 0 : fallback;
}

std::string ConfigTable::Path(std::string_view name) const {
  const Entry* e = Get(name);
  if (e == nullptr || !e->has_value) return std::string();
  git_buf buf = GIT_BUF_INIT;
  std::string path;
  // The library expands a leading "~/" to the home directory; if it fails, the path stays empty.
  // The buffer is disposed of either way.
  if (gitOk(git_config_parse_path(&buf, e->value.c_str()))) path.assign(buf.ptr, buf.size);
  git_buf_dispose(&buf);
  return path;
}

// The last value wins, as it does in Get among entries of one level.
std::string ConfigTable::LocalString(std::string_view name) const {
  std::vector<std::string> values = LocalValues(name);
  return values.empty() ? std::string() : std::move(values.back());
}

// Values come in reading order, for keys that may be given several times; entries without a value
// are passed over.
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

// The pointers are into the table's own entries, including those without a value.
std::vector<const ConfigTable::Entry*> ConfigTable::LocalEntries() const {
  std::vector<const Entry*> local;
  for (const Entry& e : entries_) {
    if (e.level == GIT_CONFIG_LEVEL_LOCAL) local.push_back(&e);
  }
  return local;
}

namespace {

// The entries a library configuration made from a table answers with, in the table's order,
// and for each name the one that wins (the last of the strongest level).
struct LibraryEntries {
  std::deque<std::string> text;  // the names and values the entries point into; never moves
  std::vector<git_config_entry> entries;
  std::unordered_map<std::string_view, size_t> winners;
};

using SharedEntries = std::shared_ptr<const LibraryEntries>;

// The library's backend interface is C: these structs begin with the library's own, so that
// the pointers it hands back are these.
struct TableBackend {
  git_config_backend parent;
  SharedEntries data;
};

struct TableIterator {
  git_config_iterator parent;
  SharedEntries data;
  size_t next = 0;
};

// An entry the library asked for with `get`: a copy that keeps the entries alive until the
// library frees it, whatever it does with the configuration meanwhile.
struct GotEntry {
  git_config_entry entry;
  SharedEntries data;
};

// The library knows only the inner entry. It is the first member of GotEntry, so the cast recovers
// the whole object, and deleting it drops its share of the entries.
void freeGot(git_config_entry* entry) { delete reinterpret_cast<GotEntry*>(entry); }

int readOnly() {
  git_error_set_str(GIT_ERROR_CONFIG, "the configuration is read-only");
  return -1;
}

// The library opens a backend when it is added; the entries are already in place, so there is
// nothing to load.
int tableOpen(git_config_backend*, git_config_level_t, const git_repository*) { return 0; }

int tableGet(git_config_backend* backend, const char* key, git_config_entry** out) {
  const SharedEntries& data = reinterpret_cast<TableBackend*>(backend)->data;
  auto found = data->winners.find(key);
  if (found == data->winners.end()) return GIT_ENOTFOUND;
  auto* got = new GotEntry{data->entries[found->second], data};
  // The copied entry has a null `free`, so without this the library could not release the
  // GotEntry.
  got->entry.free = freeGot;
  *out = &got->entry;
  return 0;
}

int tableSet(git_config_backend*, const char*, const char*) { return readOnly(); }
int tableSetMultivar(git_config_backend*, const char*, const char*, const char*) {
  return readOnly();
}
int tableDel(git_config_backend*, const char*) { return readOnly(); }
int tableDelMultivar(git_config_backend*, const char*, const char*) { return readOnly(); }
// Locking is refused as well, so a transaction fails at its start and not at its first write.
int tableLock(git_config_backend*) { return readOnly(); }
int tableUnlock(git_config_backend*, int) { return readOnly(); }

int iteratorNext(git_config_entry** out, git_config_iterator* it) {
  auto* iterator = reinterpret_cast<TableIterator*>(it);
  if (iterator->next >= iterator->data->entries.size()) return GIT_ITEROVER;
  // The memory stays the iterator's, as the library expects of a backend's iterator.
  *out = const_cast<git_config_entry*>(&iterator->data->entries[iterator->next++]);
  return 0;
}

void iteratorFree(git_config_iterator* it) { delete reinterpret_cast<TableIterator*>(it); }

int tableIterator(git_config_iterator** out, git_config_backend* backend) {
  auto* iterator = new TableIterator{};
  iterator->parent.backend = backend;
  iterator->parent.next = iteratorNext;
  iterator->parent.free = iteratorFree;
  // Each iterator has its own share and its own position, so several can run over one backend
  // independently.
  iterator->data = reinterpret_cast<TableBackend*>(backend)->data;
  *out = &iterator->parent;
  return 0;
}

void tableFree(git_config_backend* backend) { delete reinterpret_cast<TableBackend*>(backend); }

// Declared ahead because newTableBackend and tableSnapshot refer to each other.
int tableSnapshot(git_config_backend** out, git_config_backend* backend);

git_config_backend* newTableBackend(SharedEntries data) {
  auto* backend = new TableBackend{};
  git_config_backend& b = backend->parent;
  b.version = GIT_CONFIG_BACKEND_VERSION;
  b.readonly = 1;
  b.open = tableOpen;
  b.get = tableGet;
  b.set = tableSet;
  b.set_multivar = tableSetMultivar;
  b.del = tableDel;
  b.del_multivar = tableDelMultivar;
  b.iterator = tableIterator;
  b.snapshot = tableSnapshot;
  b.lock = tableLock;
  b.unlock = tableUnlock;
  b.free = tableFree;
  backend->data = std::move(data);
  return &backend->parent;
}

// A snapshot of entries that never change is the same entries.
int tableSnapshot(git_config_backend** out, git_config_backend* backend) {
  *out = newTableBackend(reinterpret_cast<TableBackend*>(backend)->data);
  return 0;
}

}  // namespace

Expected<ConfigPtr> ConfigTable::ToLibraryConfig() const {
  auto data = std::make_shared<LibraryEntries>();
  data->entries.reserve(entries_.size());
  for (const Entry& e : entries_) {
    git_config_entry entry{};
    // Growing a deque at its end leaves its elements where they are, so these pointers hold; in a
    // growing vector, the characters of a short string could move with it.
    entry.name = data->text.emplace_back(e.name).c_str();
    // A null value is passed on as null, so the library too can tell a bare key from an empty
    // value.
    entry.value = e.has_value ? data->text.emplace_back(e.value).c_str() : nullptr;
    entry.level = static_cast<git_config_level_t>(e.level);
    entry.free = nullptr;  // entries of an iterator are not freed by the library
    data->entries.push_back(entry);
  }
  for (const auto& [name, indices] : by_name_) {
    const Entry* best = Get(name);
    // Both lists have the same numbering, so the winner's distance from the start of `entries_` is
    // its position in the copy. The key views the copied name, not the table's, since the block
    // may outlive the table.
    data->winners.emplace(std::string_view(data->entries[best - entries_.data()].name),
                          static_cast<size_t>(best - entries_.data()));
  }
  git_config* raw = nullptr;
  if (auto made = gitCall(git_config_new(&raw)); !made) return made.error();
  ConfigPtr config(raw);
  git_config_backend* backend = newTableBackend(std::move(data));
  // Once added, the backend belongs to the configuration. It is the only one there, so its level
  // competes with no other, and the entries keep their own levels.
  if (auto added =
          gitCall(git_config_add_backend(config.get(), backend, GIT_CONFIG_LEVEL_APP, nullptr, 0));
      !added) {
    // A backend that was not added is still ours to free.
    backend->free(backend);
    return added.error();
  }
  return config;
}

}  // namespace korvane::gitmonitor
