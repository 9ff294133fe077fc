// The document model, value substitution, and the integer and boolean syntax.

#include <limits>

#include "config/ini.h"
#include "util/quote.h"

namespace korvane::config::ini {

namespace {

// A value that grows past this size through substitution is not expanded further; no
// configuration value comes near it, and it keeps a self-doubling reference bounded.
constexpr size_t kMaxExpandedSize = size_t{1} << 16;

// Decodes the last character of `text` the way a UTF-8 reader scanning backwards does: an
// invalid or truncated sequence counts as one undecodable byte.
int32_t LastRune(std::string_view text, size_t& len) {
  const size_t end = text.size();
  const auto last = static_cast<unsigned char>(text[end - 1]);
  len = 1;
  if (last < 0x80) return last;
  size_t start = end - 1;
  const size_t limit = end >= 4 ? end - 4 : 0;
  while (start > limit && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  size_t n = 1;
  int32_t rune = util::DecodeRune(text, start, n);
  if (rune < 0 || start + n != end) return -1;
  len = n;
  return rune;
}

struct Reference {
  size_t pos = 0;
  size_t len = 0;
  std::string_view name;
};

// The leftmost "%(name)s" with a non-empty name free of ")".
std::optional<Reference> FindReference(std::string_view value) {
  for (size_t i = value.find("%("); i != std::string_view::npos; i = value.find("%(", i + 1)) {
    const size_t close = value.find(')', i + 2);
    if (close == std::string_view::npos) return std::nullopt;
    if (close > i + 2 && close + 1 < value.size() && value[close + 1] == 's') {
      return Reference{i, close + 2 - i, value.substr(i + 2, close - i - 2)};
    }
  }
  return std::nullopt;
}

// Replaces every occurrence of `from`; fails instead of growing past kMaxExpandedSize.
bool ReplaceAll(std::string& value, std::string_view from, std::string_view to) {
  size_t count = 0;
  for (size_t i = value.find(from); i != std::string::npos; i = value.find(from, i + from.size())) {
    ++count;
  }
  if (to.size() > from.size() &&
      value.size() + count * (to.size() - from.size()) > std::max(kMaxExpandedSize, value.size())) {
    return false;
  }
  std::string out;
  out.reserve(value.size() + count * to.size());
  size_t start = 0;
  for (size_t i = value.find(from); i != std::string::npos; i = value.find(from, start)) {
    out.append(value, start, i - start);
    out.append(to);
    start = i + from.size();
  }
  out.append(value, start);
  value = std::move(out);
  return true;
}

// One budget of replacements is shared by a value and every value it pulls in, so that a
// reference cycle ends after kMaxReplacements steps and nesting never goes deeper than that.
std::string Expand(const Document& doc, const Section& section, const Key& key, int& budget) {
  std::string value = key.value;
  if (value.find('%') == std::string::npos) return value;
  while (budget > 0) {
    std::optional<Reference> ref = FindReference(value);
    if (!ref) break;
    const Section* owner = &section;
    const Key* target = section.Find(ref->name);
    if (target == nullptr || target == &key) {
      owner = &doc.Default();
      target = owner->Find(ref->name);
      if (target == nullptr) break;
    }
    --budget;
    const std::string text(value.substr(ref->pos, ref->len));
    const std::string replacement = Expand(doc, *owner, *target, budget);
    if (!ReplaceAll(value, text, replacement)) break;
  }
  return value;
}

}  // namespace

const Key* Section::Find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &keys_[it->second];
}

Key* Section::Find(std::string_view name) {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &keys_[it->second];
}

Key& Section::GetKey(const std::string& name) {
  if (Key* key = Find(name)) return *key;
  index_.emplace(name, keys_.size());
  keys_.push_back(Key{name, "", "", false});
  return keys_.back();
}

Document::Document() {
  sections_.emplace_back(std::string(kDefaultSection));
  index_.emplace(std::string(kDefaultSection), 0);
}

const Section* Document::FindSection(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &sections_[it->second];
}

Section* Document::FindSection(std::string_view name) {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &sections_[it->second];
}

Section& Document::GetSection(const std::string& name) {
  if (Section* section = FindSection(name)) return *section;
  index_.emplace(name, sections_.size());
  sections_.emplace_back(name);
  return sections_.back();
}

std::string Document::Value(const Section& section, const Key& key) const {
  int budget = kMaxReplacements;
  return Expand(*this, section, key, budget);
}

std::string Document::Value(std::string_view section, std::string_view name) const {
  const Section* s = FindSection(section);
  const Key* key = s != nullptr ? s->Find(name) : nullptr;
  return key != nullptr ? Value(*s, *key) : std::string();
}

bool IsSpaceRune(int32_t rune) {
  switch (rune) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

std::string_view TrimLeftSpace(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t len = 1;
    if (!IsSpaceRune(util::DecodeRune(text, i, len))) break;
    i += len;
  }
  return text.substr(i);
}

std::string_view TrimRightSpace(std::string_view text) {
  while (!text.empty()) {
    size_t len = 1;
    if (!IsSpaceRune(LastRune(text, len))) break;
    text.remove_suffix(len);
  }
  return text;
}

std::string_view TrimSpace(std::string_view text) { return TrimRightSpace(TrimLeftSpace(text)); }

std::optional<int64_t> ParseInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  auto lower = [](char c) { return static_cast<char>(c | 0x20); };
  int base = 10;
  bool after_prefix = false;  // a base prefix counts as a digit for underscore placement
  if (s[0] == '0') {
    base = 8;  // a leading zero alone means octal; the zero itself is a harmless digit
    const char mark = s.size() >= 3 ? lower(s[1]) : '\0';
    if (mark == 'x' || mark == 'o' || mark == 'b') {
      base = mark == 'x' ? 16 : mark == 'o' ? 8 : 2;
      s.remove_prefix(2);
      after_prefix = true;
    }
  }
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  bool saw_digit = after_prefix;
  bool last_underscore = false;
  bool any_digit = false;
  for (char c : s) {
    if (c == '_') {
      if (!saw_digit || last_underscore) return std::nullopt;
      last_underscore = true;
      continue;
    }
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      digit = lower(c) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    if (digit >= base) return std::nullopt;
    saw_digit = true;
    last_underscore = false;
    any_digit = true;
    if (magnitude > (limit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) {
      return std::nullopt;
    }
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  if (last_underscore || !any_digit) return std::nullopt;
  if (negative) {
    return magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                            : -static_cast<int64_t>(magnitude);
  }
  return static_cast<int64_t>(magnitude);
}

std::optional<bool> ParseBool(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1",   "t",   "T", "TRUE", "true", "True", "YES",
                                               "yes", "Yes", "y", "ON",   "on",   "On"};
  static constexpr std::string_view kFalse[] = {"0",  "f",  "F", "FALSE", "false", "False", "NO",
                                                "no", "No", "n", "OFF",   "off",   "Off"};
  for (std::string_view word : kTrue) {
    if (text == word) return true;
  }
  for (std::string_view word : kFalse) {
    if (text == word) return false;
  }
  return std::nullopt;
}

}  // namespace korvane::config::ini
