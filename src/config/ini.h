#pragma once
// The INI dialect of repos.ini: a document model, its reader and its writer. Users edit these
// files by hand, so reading is forgiving and writing lays the content out anew in one fixed form.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "korvane/platform.h"
#include "util/error.h"

namespace korvane::config::ini {

/// The name of the section that holds the keys above the first header.
inline constexpr std::string_view kDefaultSection = "DEFAULT";

/// The line break of the files written: the platform's own, so that its editors keep it.
inline constexpr std::string_view kLineBreak = platform::kLineBreak;

/// Expanding one value performs at most this many replacements, nested ones included.
inline constexpr int kMaxReplacements = 99;

struct Key {
  std::string name;
  std::string value;  ///< raw: as read after quoting, references to other keys unexpanded
  std::string comment;
  bool auto_numbered = false;  ///< written as "-" and named "#<n>" when read
};

class Section {
 public:
  explicit Section(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  const std::deque<Key>& keys() const { return keys_; }

  const Key* Find(std::string_view name) const;
  Key* Find(std::string_view name);
  /// The key named `name`, created with an empty value at the end when missing.
  Key& GetKey(const std::string& name);

  std::string comment;

  /// The text the section was read from: from the comment lines above its header (or the
  /// header) to the end of its last key line, with everything between as it stood. Empty for a
  /// section made in memory, the default section, and a section whose header the file repeats.
  std::string source;
  /// Write the section as its source text, byte for byte, as long as that still reads as the
  /// section's comment and keys; otherwise in the writer's own layout.
  bool keep_layout = false;

 private:
  std::string name_;
  std::deque<Key> keys_;
  std::map<std::string, size_t, std::less<>> index_;
};

class Document {
 public:
  /// A document holding only the empty default section.
  Document();

  const std::deque<Section>& sections() const { return sections_; }
  const Section& Default() const { return sections_.front(); }
  Section& Default() { return sections_.front(); }

  const Section* FindSection(std::string_view name) const;
  Section* FindSection(std::string_view name);
  /// The section named `name`, created empty at the end when missing.
  Section& GetSection(const std::string& name);

  /// The value of `key`, which belongs to `section`, with its references "%(name)s" to other
  /// keys of the section (or of the default section) expanded.
  std::string Value(const Section& section, const Key& key) const;
  /// The expanded value of `section`'s key `name`; empty when either is missing.
  std::string Value(std::string_view section, std::string_view name) const;

  /// Comment lines that stand after the last header or key; written at the end of the file.
  std::string trailing_comment;

 private:
  std::deque<Section> sections_;
  std::map<std::string, size_t, std::less<>> index_;
};

/// Reads a document from the text of a file.
Expected<Document> Parse(std::string_view text);
/// Reads a file; a file that does not exist gives an error with not_found set.
Expected<Document> ReadFile(const std::string& path);

/// The text of the file that holds `doc`. Check it with CheckWritable first: a document that
/// fails the check would not read back the same.
std::string Write(const Document& doc, std::string_view line_break = kLineBreak);

/// Fails, naming the section or key, when some name or value of `doc` cannot be written in a
/// form that reads back the same.
Expected<void> CheckWritable(const Document& doc);

/// Why a value would not read back as itself once written, or nullptr when it would.
const char* UnwritableValue(std::string_view value);

/// Integer syntax: optional sign, digits in decimal, 0x hex, 0o or leading-0 octal, 0b binary,
/// single underscores between digits; fails outside the signed 64-bit range.
std::optional<int64_t> ParseInt(std::string_view text);
/// The words 1/t/true/yes/y/on and 0/f/false/no/n/off in their accepted spellings.
std::optional<bool> ParseBool(std::string_view text);

/// Whether `text` is `quote`, anything free of `quote`, then `quote` again.
bool SurroundedBy(std::string_view text, char quote);

std::string_view TrimLeftSpace(std::string_view text);
std::string_view TrimRightSpace(std::string_view text);
std::string_view TrimSpace(std::string_view text);

}  // namespace korvane::config::ini
