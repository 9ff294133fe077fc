#include "discover/naming.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "util/paths.h"
#include "util/utf8.h"

namespace korvane::discover {

namespace {

// The characters that the configuration file reads as delimiters, section brackets or comment
// starters; each becomes a hyphen so that a name always reads back as the same key.
bool reserved(int32_t cp) {
  return cp == '=' || cp == ':' || cp == '[' || cp == ']' || cp == '#' || cp == ';';
}

// Characters a key cannot hold or that would steer a terminal: controls, bidirectional
// controls and bytes that are not UTF-8 (-1).
bool unnameable(int32_t cp) {
  return cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f) || (cp >= 0x202a && cp <= 0x202e) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

std::string_view trimSpace(std::string_view text) {
  size_t len = 0;
  while (!text.empty() && util::IsSpaceRune(util::DecodeRune(text, 0, len))) {
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    // Back up to the start of the last character.
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const int32_t cp = util::DecodeRune(text, start, len);
    if (start + len != text.size() || !util::IsSpaceRune(cp)) break;
    text.remove_suffix(len);
  }
  return text;
}

// The directory name as a key the configuration holds as it is: white space at the ends
// dropped, reserved and control characters as hyphens, no leading byte-order mark, and no
// back-quote beside a double quote (the name could not be quoted). Empty when nothing is left.
std::string keySafe(std::string_view raw) {
  std::string name;
  const std::string_view trimmed = trimSpace(raw);
  for (size_t pos = 0, len = 0; pos < trimmed.size(); pos += len) {
    const int32_t cp = util::DecodeRune(trimmed, pos, len);
    if (unnameable(cp) || reserved(cp)) {
      name += '-';
    } else {
      name.append(trimmed.substr(pos, len));
    }
  }
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (name.starts_with(kBom)) name = std::string(trimSpace(name.substr(kBom.size())));
  if (name.find('"') != std::string::npos) std::replace(name.begin(), name.end(), '`', '-');
  if (name == "-") name.clear();  // a lone hyphen reads back as an auto-numbered key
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
    std::string safe = keySafe(candidate);
    // A directory whose name leaves nothing is named after its parent.
    if (safe.empty()) safe = keySafe(util::BasePath(util::DirPath(p)));
    if (safe.empty()) safe = "repo";
    std::string name = uniqueName(safe, taken);
    taken.insert(name);
    repos.push_back({std::move(name), p});
  }
  return repos;
}

}  // namespace korvane::discover
