#include "gitmonitor/git/configparse.h"

#include <string>

namespace korvane::gitmonitor {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The blanks of a plain text: the library also counts form feeds and vertical tabs, and a text
// with those is not plain.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

size_t skipBlanks(std::string_view line, size_t at) {
  while (at < line.size() && blank(line[at])) ++at;
  return at;
}

// What may follow a section header on its line: nothing, or a comment.
bool onlyCommentFrom(std::string_view line, size_t at) {
  at = skipBlanks(line, at);
  return at == line.size() || line[at] == '#' || line[at] == ';';
}

// The section of a header line ("[core]", "[remote \"origin\"]") starting at `at`: the name in
// lower case, a subsection after a dot as written. False when the header is not plain.
bool parseHeader(std::string_view line, size_t at, std::string* section) {
  size_t end = at + 1;
  while (end < line.size() && (alnum(line[end]) || line[end] == '-' || line[end] == '.')) ++end;
  if (end == at + 1 || end == line.size()) return false;
  section->assign(line.substr(at + 1, end - at - 1));
  for (char& c : *section) c = lower(c);
  if (line[end] == ']') return onlyCommentFrom(line, end + 1);
  if (!blank(line[end])) return false;
  size_t quote = skipBlanks(line, end);
  if (quote == line.size() || line[quote] != '"') return false;
  const size_t close = line.find('"', quote + 1);
  if (close == std::string_view::npos || close + 1 >= line.size() || line[close + 1] != ']') {
    return false;
  }
  const std::string_view subsection = line.substr(quote + 1, close - quote - 1);
  // An escaped character is the library's to read.
  if (subsection.find_first_of("\\\n") != std::string_view::npos) return false;
  section->push_back('.');
  section->append(subsection);
  return onlyCommentFrom(line, close + 2);
}

// The part of a variable line before its comment, without the blanks that end it. Quotes
// protect a comment character; a plain line has no backslash to escape one.
std::string_view withoutComment(std::string_view line) {
  bool quoted = false;
  size_t end = 0;
  for (; end < line.size(); ++end) {
    const char c = line[end];
    if (c == '"') quoted = !quoted;
    if ((c == '#' || c == ';') && !quoted) break;
  }
  while (end > 0 && blank(line[end - 1])) --end;
  return line.substr(0, end);
}

// The entry of the variable line `line` (blanks at its start skipped) in `section`. False when
// the line is not plain.
bool parseVariable(std::string_view line, const std::string& section, int level,
                   ConfigTable::Entry* entry) {
  if (line.find('\\') != std::string_view::npos) return false;
  const std::string_view text = withoutComment(line);
  size_t end = 0;
  while (end < text.size() && (alnum(text[end]) || text[end] == '-')) ++end;
  if (end == 0) return false;
  entry->name.reserve(section.size() + 1 + end);
  entry->name.assign(section).push_back('.');
  const size_t key = entry->name.size();
  entry->name.append(text.substr(0, end));
  for (size_t i = key; i < entry->name.size(); ++i) entry->name[i] = lower(entry->name[i]);
  entry->level = level;
  entry->value.clear();
  size_t at = skipBlanks(text, end);
  if (at == text.size()) {
    entry->has_value = false;
    return true;
  }
  if (text[at] != '=') return false;
  entry->has_value = true;
  // Quotes only protect what they hold: they are not part of the value.
  at = skipBlanks(text, at + 1);
  while (at < text.size()) {
    size_t quote = text.find('"', at);
    if (quote == std::string_view::npos) quote = text.size();
    entry->value.append(text.substr(at, quote - at));
    at = quote + 1;
  }
  return true;
}

// Names the library follows to other files.
bool includes(const std::string& name) {
  return name == "include.path" || (name.starts_with("includeif.") && name.ends_with(".path"));
}

}  // namespace

std::optional<std::vector<ConfigTable::Entry>> ParsePlainConfig(std::string_view text, int level) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  if (text.find_first_of(std::string_view("\0\f\v", 3)) != std::string_view::npos) {
    return std::nullopt;
  }
  std::vector<ConfigTable::Entry> entries;
  std::string section;
  bool in_section = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(start, end - start);
    start = end;
    const size_t at = skipBlanks(line, 0);
    if (at == line.size() || line[at] == '#' || line[at] == ';') continue;
    if (line[at] == '[') {
      if (!parseHeader(line, at, &section)) return std::nullopt;
      in_section = true;
      continue;
    }
    // A variable before any section has no name git would give it.
    if (!in_section) return std::nullopt;
    ConfigTable::Entry entry;
    if (!parseVariable(line.substr(at), section, level, &entry) || includes(entry.name)) {
      return std::nullopt;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace korvane::gitmonitor
