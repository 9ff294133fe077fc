#include "discover/naming.h"

#include <fmt/format.h>

#include <array>
#include <map>

#include "util/paths.h"

namespace korvane::discover {

namespace {

// The characters that the configuration file reads as delimiters, section brackets or comment
// starters; each becomes a hyphen so that a name always reads back as the same key.
const std::array<char, 256>& keySafeTable() {
  static const std::array<char, 256> table = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = static_cast<char>(c);
    for (unsigned char c : std::string_view("=:[]#;")) t[c] = '-';
    return t;
  }();
  return table;
}

std::string keySafe(std::string name) {
  const auto& table = keySafeTable();
  for (char& c : name) c = table[static_cast<unsigned char>(c)];
  return name;
}

}  // namespace

std::string uniqueName(const std::string& name, const std::set<std::string>& taken) {
  if (taken.count(name) == 0) return name;
  for (int n = 2;; ++n) {
    std::string candidate = fmt::format("{}-{}", name, n);
    if (taken.count(candidate) == 0) return candidate;
  }
}

std::vector<Repo> nameRepos(const std::vector<std::string>& paths, std::set<std::string>& taken) {
  std::map<std::string, int> base_count;
  for (const auto& p : paths) ++base_count[util::BasePath(p)];

  std::vector<Repo> repos;
  repos.reserve(paths.size());
  for (const auto& p : paths) {
    std::string base = util::BasePath(p);
    std::string candidate = base;
    if (base_count[base] > 1) candidate = util::BasePath(util::DirPath(p)) + "-" + base;
    std::string name = uniqueName(keySafe(std::move(candidate)), taken);
    taken.insert(name);
    repos.push_back({std::move(name), p});
  }
  return repos;
}

}  // namespace korvane::discover
