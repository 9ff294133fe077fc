#include "gitmonitor/repository/workbranch.h"

#include <cstdint>
#include <string_view>

#include "util/osfile.h"

namespace korvane::gitmonitor {
namespace {

// head-name and BISECT_START hold one reference name; git refuses names far shorter.
constexpr uint64_t kNameFileLimit = 4096;
constexpr std::string_view kBranchPrefix = "refs/heads/";

// The first line of the file, or nothing when it does not read as a regular file.
std::string firstLine(const std::string& path) {
  auto text = util::ReadWholeFile(path, nullptr, kNameFileLimit);
  if (!text) return "";
  const std::string_view all(*text);
  return std::string(all.substr(0, all.find_first_of("\r\n")));
}

// A full object name: what BISECT_START holds when the bisect began on a detached HEAD.
bool isObjectName(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// "main" from "refs/heads/main"; a rebase of a detached HEAD writes "detached HEAD".
std::string branchOfHeadName(const std::string& head_name) {
  if (!head_name.starts_with(kBranchPrefix) || head_name.size() == kBranchPrefix.size()) return "";
  return head_name.substr(kBranchPrefix.size());
}

// Whether a directory is at the path: something that is there but does not read as a file,
// as the operation in progress is told.
bool isDirectory(const std::string& path) {
  auto text = util::ReadWholeFile(path, nullptr, kNameFileLimit);
  return !text && !text.error().not_found;
}

}  // namespace

std::string branchInOperation(const std::string& git_dir) {
  // The backends of rebase, in the order the operation itself is named.
  for (const char* dir : {"rebase-merge", "rebase-apply"}) {
    if (isDirectory(git_dir + dir))
      return branchOfHeadName(firstLine(git_dir + dir + "/head-name"));
  }
  std::string start = firstLine(git_dir + "BISECT_START");
  if (isObjectName(start)) return "";
  if (start.starts_with(kBranchPrefix)) return branchOfHeadName(start);
  return start;
}

}  // namespace korvane::gitmonitor
