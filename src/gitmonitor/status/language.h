#pragma once
// The main programming language of a repository: the language with the most tracked files,
// recognised by file extension. Prose, data and configuration files count for none.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::gitmonitor {

/// The language a file extension (with its dot, in any letter case) marks; empty when none.
std::string_view languageOfExtension(std::string_view extension);

/// Counts tracked paths by language.
class LanguageCount {
 public:
  /// Counts one tracked path by the extension of its last component.
  void Add(std::string_view path);

  /// The language with the most paths; among equal counts the name that sorts first; empty
  /// when no path matched.
  std::string Main() const;

 private:
  std::vector<int64_t> counts_;  ///< by language, in name order; empty until a path counts
};

}  // namespace korvane::gitmonitor
