#pragma once
// The ignore rules of a working tree as a stack that follows a walk down its directories:
// the user's excludes file and info/exclude at the bottom, then one .gitignore per directory.
// A question costs one pass over the rules in force, whatever the depth of the path.

#include <git2.h>

#include <string>
#include <string_view>
#include <vector>

#include "gitmonitor/git/configtable.h"
#include "util/error.h"

namespace korvane::gitmonitor {

/// Whether `text` matches the ignore pattern `pattern`: '*' and '?' never match '/', "**"
/// between slashes (or at either end) matches any number of directories, and [...] classes,
/// ranges, [:name:] classes and backslash escapes work as in .gitignore files. With
/// `fold_case`, ASCII letters match either case (core.ignoreCase).
bool wildMatch(std::string_view pattern, std::string_view text, bool fold_case = false);

/// One pattern of an ignore or attributes file, parsed as git parses both.
struct PathPattern {
  std::string glob;
  bool negated = false;   ///< a leading '!'
  bool dir_only = false;  ///< a trailing '/': matches directories only
  bool anchored = false;  ///< holds a '/': matched against the whole path below the file's
                          ///< directory, not against the last element

  /// Parses `text`, a pattern whose surrounding blanks are gone; false when nothing is left.
  static bool Parse(std::string_view text, PathPattern* out);

  /// Whether `rel`, a path below the directory of the pattern's file, matches; `is_dir` tells
  /// whether it names a directory.
  bool Matches(std::string_view rel, bool is_dir, bool fold_case) const;
};

/// Whether `a` and `b` are the same bytes, or, with `fold_case`, the same but for the case of
/// ASCII letters.
bool samePath(std::string_view a, std::string_view b, bool fold_case);

class IgnoreRules {
 public:
  IgnoreRules() = default;
  /// The rules below every directory, from the texts of the repository's info/exclude and of
  /// the user's excludes file (core.excludesFile, else git/ignore in the user's configuration
  /// directory). With `fold_case`, patterns match paths whatever the case of their letters.
  IgnoreRules(std::string_view info_exclude, std::string_view excludes_file,
              bool fold_case = false);

  /// Adds the rules of `text`, a .gitignore file of the directory `base` ("" for the top,
  /// otherwise ending in '/'); false when it holds none, in which case nothing was added.
  bool push(const std::string& base, std::string_view text);
  void pop() { frames_.pop_back(); }

  /// Whether `path` (relative to the top of the working tree) is ignored by the rules in
  /// force; `is_dir` tells whether it names a directory.
  bool ignored(std::string_view path, bool is_dir) const;

 private:
  struct Frame {
    std::string base;
    std::vector<PathPattern> patterns;
  };

  static std::vector<PathPattern> parse(std::string_view text);
  /// 1 when ignored, 0 when a negated rule re-includes it, -1 when no rule matches.
  int decide(const Frame& frame, std::string_view path, bool is_dir) const;

  std::vector<Frame> base_;  ///< info/exclude first, then the user's excludes file
  std::vector<Frame> frames_;
  bool fold_case_ = false;
};

}  // namespace korvane::gitmonitor
