#include "util/subprocess.h"

#include <algorithm>
#include <cctype>

namespace korvane::util {

namespace {

bool sameName(std::string_view a, std::string_view b, bool ignore_case) {
  if (!ignore_case) return a == b;
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The name part of "NAME=value". Windows keeps per-drive directories as "=C:=C:\dir", whose
// name starts with the '='.
std::string_view entryName(std::string_view entry) {
  const size_t eq = entry.find('=', 1);
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

}  // namespace

std::vector<std::string> ApplyEnvChanges(std::vector<std::string> entries,
                                         const std::vector<EnvChange>& changes, bool ignore_case) {
  for (const EnvChange& change : changes) {
    std::erase_if(entries, [&](const std::string& entry) {
      return sameName(entryName(entry), change.name, ignore_case);
    });
    if (change.value) entries.push_back(change.name + "=" + *change.value);
  }
  return entries;
}

void AppendCapped(std::string& out, std::string_view data, size_t limit) {
  if (out.size() >= limit) return;
  out.append(data.substr(0, limit - out.size()));
}

void OutputCollector::Append(std::string_view data) {
  if (kept_ == KeptOutput::kFirst) {
    const size_t before = kept_bytes_.size();
    AppendCapped(kept_bytes_, data, limit_);
    dropped_ += data.size() - (kept_bytes_.size() - before);
    return;
  }
  // The end: what is kept may grow to twice the limit before its beginning is dropped, so
  // that each byte is moved at most once however long the child writes.
  kept_bytes_.append(data);
  if (kept_bytes_.size() > 2 * limit_) trimToLimit();
}

void OutputCollector::trimToLimit() {
  if (kept_bytes_.size() <= limit_) return;
  const size_t excess = kept_bytes_.size() - limit_;
  kept_bytes_.erase(0, excess);
  dropped_ += excess;
}

std::string OutputCollector::Take(uint64_t& dropped) {
  trimToLimit();
  dropped = dropped_;
  return std::move(kept_bytes_);
}

std::string WindowsCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (i > 0) line += ' ';
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += arg;
      continue;
    }
    // Inside quotes, backslashes are literal unless a quote follows them: then each of them is
    // doubled and the quote escaped, and before the closing quote they are doubled.
    line += '"';
    size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        line.append(2 * backslashes + 1, '\\');
      } else {
        line.append(backslashes, '\\');
      }
      backslashes = 0;
      line += c;
    }
    line.append(2 * backslashes, '\\');
    line += '"';
  }
  return line;
}

}  // namespace korvane::util
