#include "gitmonitor/repository/operation.h"

#include <cstdint>
#include <string_view>

#include "util/osfile.h"

namespace korvane::gitmonitor {
namespace {

// The state files are a line or two; a sequencer's todo list holds a line per commit left.
// Nothing larger is read.
constexpr uint64_t kStateFileLimit = 64 * 1024;
// A step or a total longer than this is no count git wrote.
constexpr size_t kMaxCountDigits = 9;

// What a path of the git directory holds, as far as the prompt cares.
struct Entry {
  bool file = false;  // a regular file that reads
  bool dir = false;   // something that is there but does not read as a file
  std::string first_line;
};

// Reads the path without ever blocking: ReadWholeFile refuses named pipes and devices before
// reading from them. A directory opens and then fails to read (on Windows it fails to open), so
// whatever is there and gives no content stands for a directory; a missing path is neither.
Entry probe(const std::string& path) {
  Entry e;
  auto text = util::ReadWholeFile(path, nullptr, kStateFileLimit);
  if (!text) {
    e.dir = !text.error().not_found;
    return e;
  }
  e.file = true;
  std::string_view line(*text);
  e.first_line = std::string(line.substr(0, line.find_first_of("\r\n")));
  return e;
}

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

std::string operationInProgress(const std::string& git_dir) {
  const auto at = [&](std::string_view name) { return probe(git_dir + std::string(name)); };

  // The interactive and merge backends of rebase.
  if (at("rebase-merge").dir) {
    return withSteps("REBASE", at("rebase-merge/msgnum").first_line,
                     at("rebase-merge/end").first_line);
  }
  // The apply backend of rebase, and git am: both keep their state in rebase-apply/.
  if (at("rebase-apply").dir) {
    const std::string step = at("rebase-apply/next").first_line;
    const std::string total = at("rebase-apply/last").first_line;
    if (at("rebase-apply/rebasing").file) return withSteps("REBASE", step, total);
    if (at("rebase-apply/applying").file) return withSteps("AM", step, total);
    return withSteps("AM/REBASE", step, total);
  }
  if (at("MERGE_HEAD").file) return "MERGING";
  if (at("CHERRY_PICK_HEAD").file) return "CHERRY-PICKING";
  if (at("REVERT_HEAD").file) return "REVERTING";
  if (const Entry todo = at("sequencer/todo"); todo.file) {
    if (std::string name = sequencerOperation(todo.first_line); !name.empty()) return name;
  }
  if (at("BISECT_LOG").file) return "BISECTING";
  return "";
}

std::string operationInProgress(git_repository* repo) {
  const char* git_dir = git_repository_path(repo);
  if (git_dir == nullptr) return "";
  return operationInProgress(std::string(git_dir));
}

}  // namespace korvane::gitmonitor
