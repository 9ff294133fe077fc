/*
 * Parses ignore files into patterns and decides whether a path is ignored. Text handed to the
 * constructor or to push is split into lines, each line becomes a PathPattern, and the patterns of
 * one file form a Frame tied to a base directory. A query asks the pushed frames from the newest
 * back, then the two base frames; the first frame with a matching pattern settles it. Pushes and
 * pops therefore have to follow the directory walk, so that only the frames of enclosing
 * directories are present.
 */
#include "gitmonitor/status/ignorerules.h"

#include <cctype>
#include <cstring>

#include "gitmonitor/git/gitutil.h"
#include "gitmonitor/status/patternfiles.h"

namespace korvane::gitmonitor {
namespace {

bool inNamedClass(std::string_view name, unsigned char c) {
  if (name == "alnum") return std::isalnum(c);
  if (name == "alpha") return std::isalpha(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(c);
  if (name == "digit") return std::isdigit(c);
  if (name == "graph") return std::isgraph(c);
  if (name == "lower") return std::islower(c);
  if (name == "print") return std::isprint(c);
  if (name == "punct") return std::ispunct(c);
  if (name == "space") return std::isspace(c);
  if (name == "upper") return std::isupper(c);
  if (name == "xdigit") return std::isxdigit(c);
  return false;
}

// The bracket expression starting at p[pi] == '['. Returns false when it has no closing ']',
// in which case the '[' is an ordinary character; otherwise `end` is just past the ']'.
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// `matched` and `end` are written only on a true return. For "[a-c]x" and 'b', the range a to c is
// a hit, the loop stops at the ']' at index 4, and `end` is 5.
bool bracket(std::string_view p, size_t pi, unsigned char c, bool fold, bool& matched,
             size_t& end) {
  size_t j = pi + 1;
  bool negate = false;
  if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
    negate = true;
    ++j;
  }
  bool hit = false;
  // A ']' right after the opening or the negation is a member, so "[]a]" holds ']' and 'a'.
  bool first = true;
  while (j < p.size() && (p[j] != ']' || first)) {
    first = false;
    if (p[j] == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      const size_t close = p.find(":]", j + 2);
      if (close == std::string_view::npos) return false;
      const std::string_view name = p.substr(j + 2, close - j - 2);
      hit = hit || inNamedClass(name, c) ||
            (fold && (name == "upper" || name == "lower") && std::isalpha(c));
      j = close + 2;
      continue;
    }
    unsigned char lo = static_cast<unsigned char>(p[j]);
    if (lo == '\\' && j + 1 < p.size()) lo = static_cast<unsigned char>(p[++j]);
    ++j;
    // A '-' just before the closing ']' is no range: "[a-]" holds 'a' and '-'.
    if (j + 1 < p.size() && p[j] == '-' && p[j + 1] != ']') {
      size_t k = j + 1;
      if (p[k] == '\\' && k + 1 < p.size()) ++k;
      const auto hi = static_cast<unsigned char>(p[k]);
      // The range ends stay as written, so folding tries both cases of `c`: 'b' falls in "[A-C]"
      // through 'B'.
      hit = hit || (lo <= c && c <= hi) ||
            (fold && ((lo <= lower(c) && lower(c) <= hi) || (lo <= upper(c) && upper(c) <= hi)));
      j = k + 1;
    } else {
      hit = hit || c == lo || (fold && lower(c) == lower(lo));
    }
  }
  if (j >= p.size()) return false;
  matched = hit != negate;
  end = j + 1;
  return true;
}

// Succeeds only when pattern and text run out together. Recursion happens only at stars, to try
// each length they could take; everything else advances in the loop.
bool match(std::string_view p, size_t pi, std::string_view t, size_t ti, bool fold) {
  while (pi < p.size()) {
    if (p[pi] == '*') {
      size_t after = pi;
      while (after < p.size() && p[after] == '*') ++after;
      // Stars that share a segment with other characters, as in "a**b", act like a single '*'.
      const bool whole_segment = after - pi >= 2 && (pi == 0 || p[pi - 1] == '/') &&
                                 (after == p.size() || p[after] == '/');
      if (whole_segment) {
        if (after == p.size()) return true;
        // "**/" stands for no directory at all or for any number of them.
        const size_t rest = after + 1;
        if (match(p, rest, t, ti, fold)) return true;
        for (size_t k = ti; k < t.size(); ++k) {
          if (t[k] == '/' && match(p, rest, t, k + 1, fold)) return true;
        }
        return false;
      }
      pi = after;
      if (pi == p.size()) return t.find('/', ti) == std::string_view::npos;
      for (size_t k = ti;; ++k) {
        if (match(p, pi, t, k, fold)) return true;
        // Checked after the attempt at `k`, because the rest of the pattern may itself begin with
        // '/' or match the empty end of the text.
        if (k >= t.size() || t[k] == '/') return false;
      }
    }
    if (ti >= t.size()) return false;
    const auto c = static_cast<unsigned char>(t[ti]);
    if (p[pi] == '?') {
      if (c == '/') return false;
    } else if (p[pi] == '[') {
      bool matched = false;
      size_t end = 0;
      if (bracket(p, pi, c, fold, matched, end)) {
        // A negated class such as "[!a]" would otherwise accept '/'.
        if (!matched || c == '/') return false;
        pi = end;
        ++ti;
        continue;
      }
      if (c != '[') return false;
    } else {
      if (p[pi] == '\\' && pi + 1 < p.size()) ++pi;
      const auto pc = static_cast<unsigned char>(p[pi]);
      if (pc != c && !(fold && lower(pc) == lower(c))) return false;
    }
    ++pi;
    ++ti;
  }
  return ti == t.size();
}

}  // namespace

bool wildMatch(std::string_view pattern, std::string_view text, bool fold_case) {
  return match(pattern, 0, text, 0, fold_case);
}

bool samePath(std::string_view a, std::string_view b, bool fold_case) {
  if (a.size() != b.size()) return false;
  if (!fold_case) return a == b;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The trailing '/' goes before the search for a slash, so "build/" stays unanchored, while
// "!/build/" sets all three flags and leaves "build". `out` is untouched on false, as for "!" or
// "/".
bool PathPattern::Parse(std::string_view line, PathPattern* out) {
  PathPattern pattern;
  if (!line.empty() && line[0] == '!') {
    pattern.negated = true;
    line.remove_prefix(1);
  }
  if (!line.empty() && line.back() == '/') {
    pattern.dir_only = true;
    line.remove_suffix(1);
  }
  if (line.find('/') != std::string_view::npos) {
    pattern.anchored = true;
    if (line[0] == '/') line.remove_prefix(1);
  }
  if (line.empty()) return false;
  pattern.glob = std::string(line);
  *out = std::move(pattern);
  return true;
}

bool PathPattern::Matches(std::string_view rel, bool is_dir, bool fold_case) const {
  if (dir_only && !is_dir) return false;
  if (anchored) return wildMatch(glob, rel, fold_case);
  const size_t slash = rel.rfind('/');
  return wildMatch(glob, slash == std::string_view::npos ? rel : rel.substr(slash + 1), fold_case);
}

IgnoreRules::IgnoreRules(std::string_view info_exclude, std::string_view excludes_file,
                         bool fold_case)
    : fold_case_(fold_case) {
  // ignored() reads these front to back, so this order gives info/exclude precedence.
  base_.push_back(Frame{"", parse(info_exclude)});
  base_.push_back(Frame{"", parse(excludes_file)});
}

bool IgnoreRules::push(const std::string& base, std::string_view text) {
  std::vector<PathPattern> patterns = parse(text);
  // Pop only after a true return; otherwise the frame of another directory would go.
  if (patterns.empty()) return false;
  frames_.push_back(Frame{base, std::move(patterns)});
  return true;
}

// Parent directories are not consulted: "build/" ignores the directory "build" but not the file
// "build/x.o" asked about by itself.
bool IgnoreRules::ignored(std::string_view path, bool is_dir) const {
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    const int verdict = decide(*it, path, is_dir);
    if (verdict >= 0) return verdict == 1;
  }
  for (const Frame& frame : base_) {
    const int verdict = decide(frame, path, is_dir);
    if (verdict >= 0) return verdict == 1;
  }
  return false;
}

std::vector<PathPattern> IgnoreRules::parse(std::string_view text) {
  std::vector<PathPattern> patterns;
  forEachPatternLine(text, [&](std::string_view line) {
    // Goes first, since a '\r' would hide trailing spaces from the trimming below.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') return;
    // Trailing spaces go unless the last one is escaped.
    while (!line.empty() && line.back() == ' ' &&
           !(line.size() >= 2 && line[line.size() - 2] == '\\')) {
      line.remove_suffix(1);
    }
    PathPattern pattern;
    if (PathPattern::Parse(line, &pattern)) patterns.push_back(std::move(pattern));
  });
  return patterns;
}

int IgnoreRules::decide(const Frame& frame, std::string_view path, bool is_dir) const {
  if (path.size() < frame.base.size() ||
      !samePath(path.substr(0, frame.base.size()), frame.base, fold_case_)) {
    return -1;
  }
  const std::string_view rel = path.substr(frame.base.size());
  // Backwards, so the last matching line wins: after "*.log", a "!keep.log" yields 0 for
  // "keep.log".
  for (auto it = frame.patterns.rbegin(); it != frame.patterns.rend(); ++it) {
    if (it->Matches(rel, is_dir, fold_case_)) return it->negated ? 0 : 1;
  }
  return -1;
}

}  // namespace korvane::gitmonitor
