#include "gitmonitor/repository/operation.h"

#include <cstdint>
#include <iterator>
#include <string_view>

#include "util/fsys.h"

namespace korvane::gitmonitor {
namespace {

// A step, a total or the command of a todo line is in the first bytes of its file: a state file
// is read only that far, however long it grew (a sequencer's todo list holds a line per commit
// left, a bisect log two lines per commit skipped).
constexpr size_t kFirstLineBytes = 64;
// A step or a total longer than this is no count git wrote.
constexpr size_t kMaxCountDigits = 9;

// What a path of the git directory is, as the prompt's `test -f` and `test -d` see it: links
// followed, anything else that is there neither.
enum class Kind { kMissing, kFile, kDir, kOther };

Kind kindOfType(util::FileType type) {
  switch (type) {
    case util::FileType::kRegular:
      return Kind::kFile;
    case util::FileType::kDirectory:
      return Kind::kDir;
    case util::FileType::kSymlink:
    case util::FileType::kOther:
      break;
  }
  return Kind::kOther;
}

Kind kindOf(const std::string& path) {
  auto st = util::Stat(path);
  return st ? kindOfType(st->type) : Kind::kMissing;
}

// The first line of a regular file, taken from its first bytes. A named pipe or a device opens
// without waiting and is refused by its status before anything is read; what cannot be read
// gives an empty line.
std::string firstLine(const std::string& path) {
  auto fd = util::OpenForReading(path);
  if (!fd) return "";
  auto st = util::StatOf(*fd);
  if (!st || !st->isRegular()) return "";
  char buffer[kFirstLineBytes];
  size_t got = 0;
  while (got < sizeof buffer) {
    auto n = util::Read(*fd, buffer + got, sizeof buffer - got);
    if (!n || *n == 0) break;
    got += *n;
  }
  const std::string_view text(buffer, got);
  return std::string(text.substr(0, text.find_first_of("\r\n")));
}

// The names of the git directory that tell an operation, from one listing of it: most are
// absent, and one listing answers for all of them where a probe each would fail one by one.
// Without a listing each name is asked of the file system.
class StateNames {
 public:
  static constexpr std::string_view kNames[] = {"rebase-merge",     "rebase-apply", "MERGE_HEAD",
                                                "CHERRY_PICK_HEAD", "REVERT_HEAD",  "sequencer",
                                                "BISECT_LOG"};

  StateNames(const std::string& git_dir, const DirListing* listed) : git_dir_(git_dir) {
    if (listed != nullptr && listed->listed) {
      for (const util::DirEntry& e : listed->entries) take(e);
      listed_ = true;
      return;
    }
    util::DirStream listing(git_dir);
    if (!listing.valid()) return;
    while (const util::DirEntry* e = listing.Next()) take(*e);
    listed_ = listing.error().code == 0;
  }

  void take(const util::DirEntry& e) {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      if (e.name != kNames[i]) continue;
      // A link, or a type the listing does not tell, is asked of the file itself.
      kinds_[i] = e.type_known && e.type != util::FileType::kSymlink ? kindOfType(e.type)
                                                                     : kindOf(git_dir_ + e.name);
    }
  }

  Kind kind(std::string_view name) const {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      if (kNames[i] == name) return listed_ ? kinds_[i] : kindOf(git_dir_ + std::string(name));
    }
    return kindOf(git_dir_ + std::string(name));
  }

 private:
  const std::string& git_dir_;
  bool listed_ = false;
  Kind kinds_[std::size(kNames)] = {};
};

bool isCount(std::string_view text) {
  if (text.empty() || text.size() > kMaxCountDigits) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "REBASE" with " 3/7" when both counts were read and are numbers.
std::string withSteps(std::string name, const std::string& step, const std::string& total) {
  if (isCount(step) && isCount(total)) name += " " + step + "/" + total;
  return name;
}

// The first line of a sequencer's todo list, as git's prompt reads it: a cherry-pick or revert
// of several commits that stopped between two of them. The prompt takes "p" alone only when
// the line ends right after its blank.
std::string sequencerOperation(std::string_view todo) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  const auto command = [&](std::string_view word) {
    return todo.size() > word.size() && todo.substr(0, word.size()) == word &&
           blank(todo[word.size()]);
  };
  if ((todo.size() == 2 && todo[0] == 'p' && blank(todo[1])) || command("pick")) {
    return "CHERRY-PICKING";
  }
  if (command("revert")) return "REVERTING";
  return "";
}

}  // namespace

std::string operationInProgress(const std::string& git_dir, const DirListing* listing) {
  const StateNames names(git_dir, listing);
  const auto is = [&](std::string_view name, Kind kind) { return names.kind(name) == kind; };
  const auto line = [&](std::string_view name) { return firstLine(git_dir + std::string(name)); };

  // The interactive and merge backends of rebase.
  if (is("rebase-merge", Kind::kDir)) {
    return withSteps("REBASE", line("rebase-merge/msgnum"), line("rebase-merge/end"));
  }
  // The apply backend of rebase, and git am: both keep their state in rebase-apply/.
  if (is("rebase-apply", Kind::kDir)) {
    const std::string step = line("rebase-apply/next");
    const std::string total = line("rebase-apply/last");
    if (kindOf(git_dir + "rebase-apply/rebasing") == Kind::kFile) {
      return withSteps("REBASE", step, total);
    }
    if (kindOf(git_dir + "rebase-apply/applying") == Kind::kFile) {
      return withSteps("AM", step, total);
    }
    return withSteps("AM/REBASE", step, total);
  }
  if (is("MERGE_HEAD", Kind::kFile)) return "MERGING";
  if (is("CHERRY_PICK_HEAD", Kind::kFile)) return "CHERRY-PICKING";
  if (is("REVERT_HEAD", Kind::kFile)) return "REVERTING";
  if (is("sequencer", Kind::kDir)) {
    if (std::string name = sequencerOperation(line("sequencer/todo")); !name.empty()) return name;
  }
  if (is("BISECT_LOG", Kind::kFile)) return "BISECTING";
  return "";
}

}  // namespace korvane::gitmonitor
