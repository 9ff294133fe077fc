// The document model, value substitution, and the integer and boolean syntax.

#include "config/ini.h"
#include "util/numparse.h"
#include "util/utf8.h"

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

bool SurroundedBy(std::string_view text, char quote) {
  return text.size() >= 2 && text.front() == quote && text.back() == quote &&
         text.find(quote, 1) == text.size() - 1;
}

std::string_view TrimLeftSpace(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t len = 1;
    if (!util::IsSpaceRune(util::DecodeRune(text, i, len))) break;
    i += len;
  }
  return text.substr(i);
}

std::string_view TrimRightSpace(std::string_view text) {
  while (!text.empty()) {
    size_t len = 1;
    if (!util::IsSpaceRune(LastRune(text, len))) break;
    text.remove_suffix(len);
  }
  return text;
}

std::string_view TrimSpace(std::string_view text) { return TrimRightSpace(TrimLeftSpace(text)); }

std::optional<int64_t> ParseInt(std::string_view s) {
  // One integer grammar for the whole program; the dialect does not tell a syntax error from an
  // overflow.
  Expected<int64_t> n = util::ParseInt(s);
  if (!n) return std::nullopt;
  return *n;
}

std::optional<bool> ParseBool(std::string_view text) {
  // The program's own boolean words, then the dialect's yes/no and on/off.
  if (Expected<bool> b = util::ParseBool(text)) return *b;
  static constexpr std::string_view kTrue[] = {"YES", "yes", "Yes", "y", "ON", "on", "On"};
  static constexpr std::string_view kFalse[] = {"NO", "no", "No", "n", "OFF", "off", "Off"};
  for (std::string_view word : kTrue) {
    if (text == word) return true;
  }
  for (std::string_view word : kFalse) {
    if (text == word) return false;
  }
  return std::nullopt;
}

}  // namespace korvane::config::ini
