#include "discover/discover.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "util/fsys.h"
#include "util/osfile.h"
#include "util/paths.h"
#include "util/termtext.h"

namespace korvane::discover {

namespace {

// Dependency folders never hold the user's own repositories, and walking them is what makes a
// search slow; hidden directories are skipped by their leading dot.
const std::set<std::string_view>& skippedNames() {
  static const std::set<std::string_view> names = {"node_modules", "vendor"};
  return names;
}

bool isSkipped(std::string_view name) {
  return name.front() == '.' || skippedNames().count(name) > 0;
}

// Names never hold a separator and are neither "." nor "..", so appending is a join.
std::string childPath(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || !util::IsSeparator(out.back())) out += util::kSeparator;
  out += name;
  return out;
}

struct Entry {
  std::string name;
  bool type_known;  // the listing told the type
  util::FileType type;
};

struct Pending {
  std::string path;
  int64_t level;
};

// The walk state of one Find call. Each directory is read completely and closed before any of
// its subdirectories is opened, so the number of open descriptors stays at one however deep
// the tree is.
class Walker {
 public:
  explicit Walker(int64_t max_depth) : max_depth_(max_depth) {}

  // Reads the directory at `path` and handles its entries: repositories are recorded, other
  // subdirectories within the depth limit are queued. A directory that cannot be read, fully,
  // contributes nothing and its error is returned.
  Expected<void> scan(const std::string& path, int64_t level, bool follow_link) {
    util::DirStream dir(path, follow_link);
    if (!dir.valid()) return util::OsError("open", util::Clip(path), dir.error().code);
    std::vector<Entry> entries;
    for (;;) {
      const util::DirEntry* de = dir.Next();
      if (de == nullptr) {
        if (dir.error().code != 0) {
          return util::OsError("readdirent", util::Clip(path), dir.error().code);
        }
        break;
      }
      if (de->name == "." || de->name == "..") continue;
      entries.push_back({de->name, de->type_known, de->type});
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });

    std::vector<std::string> enter;
    for (const Entry& e : entries) {
      if (!isDirectory(dir, e)) continue;
      if (isSkipped(e.name)) continue;
      std::string child = childPath(path, e.name);
      if (hasGitEntry(dir, e.name)) {
        found_.push_back(std::move(child));
        continue;
      }
      // Each entry adds one level below the root.
      if (level + 1 < max_depth_) enter.push_back(std::move(child));
    }
    for (auto it = enter.rbegin(); it != enter.rend(); ++it) {
      pending_.push_back({std::move(*it), level + 1});
    }
    return {};
  }

  // Walks everything queued so far, depth first; unreadable directories are skipped.
  void drain() {
    while (!pending_.empty()) {
      Pending next = std::move(pending_.back());
      pending_.pop_back();
      (void)scan(next.path, next.level, false);
    }
  }

  std::vector<std::string> takeFound() {
    std::sort(found_.begin(), found_.end());
    return std::move(found_);
  }

 private:
  // A link is never a directory for the walk, even when it points to one.
  static bool isDirectory(const util::DirStream& dir, const Entry& e) {
    if (e.type_known) return e.type == util::FileType::kDirectory;
    auto st = dir.StatAt(e.name, false);
    return st && st->isDir();
  }

  // isRepo relative to the open parent, which spares resolving the whole path again.
  static bool hasGitEntry(const util::DirStream& dir, const std::string& name) {
    std::string git = name + "/.git";
    return dir.StatAt(git, true).ok();
  }

  int64_t max_depth_;
  std::vector<std::string> found_;
  std::vector<Pending> pending_;
};

}  // namespace

Expected<std::vector<std::string>> Find(const std::string& root, int64_t maxDepth) {
  auto abs = util::AbsPath(root);
  if (!abs) return abs.error().Wrap("resolve " + root);
  auto st = util::Stat(*abs);
  if (!st) {
    return util::OsError("stat", util::Clip(*abs), st.error().code)
        .Wrap("open " + util::Clip(root));
  }
  if (!st->isDir()) return Error(util::Clip(root) + " is not a directory");

  // The root is the directory the user named: it is never skipped for its name, and when it
  // is a link to a directory the link is followed, as the stat above did.
  if (isRepo(*abs)) return std::vector<std::string>{*abs};
  if (maxDepth <= 0) return std::vector<std::string>{};
  Walker walker(maxDepth);
  if (auto scanned = walker.scan(*abs, 0, true); !scanned) {
    return scanned.error().Wrap("scan " + root);
  }
  walker.drain();
  return walker.takeFound();
}

bool isRepo(const std::string& dir) { return util::Stat(util::JoinPath(dir, ".git")).ok(); }

}  // namespace korvane::discover
