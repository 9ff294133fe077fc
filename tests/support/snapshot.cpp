/*
 * Turns a directory tree into a sorted map with one string per path, so two snapshots compare with
 * plain map equality. Snapshot starts Walk at the root with an empty relative path. Walk adds an
 * entry to the shared map, then calls itself for each child of a directory; links are recorded,
 * not entered.
 */
#include "support/snapshot.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "support/testutil.h"

namespace korvane::testing {
namespace {

constexpr uintmax_t kContentMax = uintmax_t{16} << 20;

uint64_t Fnv1a(const std::string& data) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : data) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string LinkTarget(const std::string& path) {
  std::string target(4096, '\0');
  const ssize_t n = readlink(path.c_str(), target.data(), target.size());
  // readlink adds no terminating null, so its result sets the length; a failure gives an empty
  // target.
  target.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return target;
}

void Walk(const std::string& root, const std::string& rel,
          std::map<std::string, std::string>& out) {
  const std::string full = rel.empty() ? root : root + "/" + rel;
  struct stat st;
  if (lstat(full.c_str(), &st) != 0) {
    out[rel] = "unreadable";
    return;
  }
  std::string digest = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                       std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  if (S_ISREG(st.st_mode) && static_cast<uintmax_t>(st.st_size) <= kContentMax) {
    digest += " " + std::to_string(Fnv1a(ReadFile(full)));
  } else if (S_ISLNK(st.st_mode)) {
    digest += " -> " + LinkTarget(full);
  }
  out[rel] = digest;
  if (!S_ISDIR(st.st_mode)) return;
  DIR* d = opendir(full.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // Closed before the recursion, so only one directory stream is open at a time, however deep the
  // tree is.
  closedir(d);
  for (const auto& name : names) Walk(root, rel.empty() ? name : rel + "/" + name, out);
}

}  // namespace

std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  Walk(root, "", out);
  return out;
}

}  // namespace korvane::testing
