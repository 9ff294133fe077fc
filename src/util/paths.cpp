/*
 * Cleans, joins and splits paths as text, and makes them absolute or relative to one another.
 * CleanPath is the common step that the joins, AbsPath, RelPath and DirPath build on, so RelPath
 * can compare two paths element by element without meeting doubled or trailing separators.
 * VolumeLength and IsAbsPath supply the platform's rules. Because ".." is resolved in the text
 * alone, a symbolic link before it is not followed.
 */
#include "util/paths.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace korvane::util {

std::string CleanPath(std::string_view original) {
  std::string vol(original.substr(0, VolumeLength(original)));
  std::string_view path = original.substr(vol.size());
  for (char& c : vol) c = IsSeparator(c) ? kSeparator : c;
  if (path.empty()) return vol + ".";
  const bool rooted = IsSeparator(path[0]);
  // These are views into the caller's text, so nothing is copied until the result is built.
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && IsSeparator(path[i])) ++i;
    size_t start = i;
    while (i < path.size() && !IsSeparator(path[i])) ++i;
    std::string_view elem = path.substr(start, i - start);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // Only a real name can be cancelled: "a/../../b" drops "a", keeps the second ".." and gives
      // "../b". On a rooted path the surplus ".." vanishes, so "/../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = vol;
  if (rooted) out += kSeparator;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += kSeparator;
    out += parts[k];
  }
  // Nothing is left of a relative path such as "a/..".
  if (out == vol) out += ".";
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  // Without this case CleanPath would turn the empty result into ".".
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined += kSeparator;
  joined += b;
  return CleanPath(joined);
}

std::string JoinPath(std::string_view a, std::string_view b, std::string_view c) {
  std::string ab = JoinPath(a, b);
  return JoinPath(ab, c);
}

Expected<std::string> AbsPath(std::string_view path) {
  if (IsAbsPath(path)) return CleanPath(path);
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return Error("getwd: " + ec.message());
  // UTF-8 on every platform (string() would give Windows' ANSI code page).
  const std::u8string text = cwd.u8string();
  return JoinPath(std::string(text.begin(), text.end()), path);
}

Expected<std::string> RelPath(std::string_view basepath, std::string_view targpath) {
  std::string base = CleanPath(basepath);
  std::string targ = CleanPath(targpath);
  if (targ == base) return std::string(".");
  // A base of "." must count as no elements, or it would be compared with the target's first name.
  if (base == ".") base.clear();
  const bool base_slashed = !base.empty() && IsSeparator(base[0]);
  const bool targ_slashed = !targ.empty() && IsSeparator(targ[0]);
  if (base_slashed != targ_slashed) {
    return Error("Rel: can't make " + std::string(targpath) + " relative to " +
                 std::string(basepath));
  }
  const size_t bl = base.size();
  const size_t tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  // Skips the shared leading elements; b0 and t0 end at the first that differ. The loop ends only
  // because equal paths have returned above: two used-up paths would match as empty elements
  // forever.
  while (true) {
    while (bi < bl && !IsSeparator(base[bi])) ++bi;
    while (ti < tl && !IsSeparator(targ[ti])) ++ti;
    if (targ.compare(t0, ti - t0, base, b0, bi - b0) != 0) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // The name of the directory that this ".." leaves is unknown, so no text can lead back into it.
  if (base.compare(b0, bi - b0, "..") == 0) {
    return Error("Rel: can't make " + std::string(targpath) + " relative to " +
                 std::string(basepath));
  }
  // One ".." for each base element left: from "a/b/c" to "a/d", "b/c" has one separator, which
  // gives "../../d".
  if (b0 != bl) {
    size_t seps = 0;
    for (size_t k = b0; k < bl; ++k) seps += IsSeparator(base[k]) ? 1 : 0;
    std::string out = "..";
    for (size_t k = 0; k < seps; ++k) {
      out += kSeparator;
      out += "..";
    }
    if (t0 != tl) {
      out += kSeparator;
      out += targ.substr(t0);
    }
    return out;
  }
  return targ.substr(t0);
}

std::string BasePath(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  path = path.substr(VolumeLength(path));
  size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1])) --i;
  path = path.substr(i);
  if (path.empty()) return std::string(1, kSeparator);
  return std::string(path);
}

std::string DirPath(std::string_view path) {
  size_t vol = VolumeLength(path);
  // Stops just after the last separator, so "a/b" gives "a" but "a/b/" gives "a/b".
  size_t i = path.size();
  while (i > vol && !IsSeparator(path[i - 1])) --i;
  std::string dir = CleanPath(path.substr(vol, i - vol));
  if (dir == "." && vol > 2) return std::string(path.substr(0, vol));
  return std::string(path.substr(0, vol)) + dir;
}

}  // namespace korvane::util
