#include "gitmonitor/status/language.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace korvane::gitmonitor {
namespace {

// The table the README shows; keep the two in step. Extensions are lower case.
constexpr std::array<std::pair<std::string_view, std::string_view>, 87> kExtensions = {{
    {".asm", "Assembly"},
    {".s", "Assembly"},
    {".c", "C"},
    {".h", "C"},
    {".cs", "C#"},
    {".c++", "C++"},
    {".cc", "C++"},
    {".cpp", "C++"},
    {".cxx", "C++"},
    {".h++", "C++"},
    {".hh", "C++"},
    {".hpp", "C++"},
    {".hxx", "C++"},
    {".ipp", "C++"},
    {".clj", "Clojure"},
    {".cljc", "Clojure"},
    {".cljs", "Clojure"},
    {".cmake", "CMake"},
    {".css", "CSS"},
    {".less", "CSS"},
    {".sass", "CSS"},
    {".scss", "CSS"},
    {".d", "D"},
    {".dart", "Dart"},
    {".ex", "Elixir"},
    {".exs", "Elixir"},
    {".el", "Emacs Lisp"},
    {".erl", "Erlang"},
    {".hrl", "Erlang"},
    {".fs", "F#"},
    {".fsx", "F#"},
    {".f", "Fortran"},
    {".f90", "Fortran"},
    {".f95", "Fortran"},
    {".go", "Go"},
    {".gradle", "Groovy"},
    {".groovy", "Groovy"},
    {".hs", "Haskell"},
    {".htm", "HTML"},
    {".html", "HTML"},
    {".java", "Java"},
    {".cjs", "JavaScript"},
    {".js", "JavaScript"},
    {".jsx", "JavaScript"},
    {".mjs", "JavaScript"},
    {".jl", "Julia"},
    {".kt", "Kotlin"},
    {".kts", "Kotlin"},
    {".lua", "Lua"},
    {".nim", "Nim"},
    {".m", "Objective-C"},
    {".mm", "Objective-C"},
    {".ml", "OCaml"},
    {".mli", "OCaml"},
    {".pas", "Pascal"},
    {".pl", "Perl"},
    {".pm", "Perl"},
    {".php", "PHP"},
    {".ps1", "PowerShell"},
    {".psm1", "PowerShell"},
    {".py", "Python"},
    {".pyi", "Python"},
    {".r", "R"},
    {".rb", "Ruby"},
    {".rs", "Rust"},
    {".scala", "Scala"},
    {".bash", "Shell"},
    {".sh", "Shell"},
    {".zsh", "Shell"},
    {".sql", "SQL"},
    {".svelte", "Svelte"},
    {".swift", "Swift"},
    {".tcl", "Tcl"},
    {".cts", "TypeScript"},
    {".mts", "TypeScript"},
    {".ts", "TypeScript"},
    {".tsx", "TypeScript"},
    {".vb", "Visual Basic"},
    {".vim", "Vim Script"},
    {".vue", "Vue"},
    {".zig", "Zig"},
    {".erb", "Ruby"},
    {".cu", "CUDA"},
    {".cuh", "CUDA"},
    {".v", "Verilog"},
    {".sv", "Verilog"},
    {".vhd", "VHDL"},
}};

// Longer than every extension of the table.
constexpr size_t kLongestExtension = 8;

// An extension of up to eight bytes, lower-cased, packed into one number (first byte highest, so
// the numbers sort like the strings); 0 when it is too long.
uint64_t extensionKey(std::string_view extension) {
  if (extension.size() > kLongestExtension) return 0;
  uint64_t key = 0;
  for (size_t i = 0; i < kLongestExtension; ++i) {
    unsigned char c = i < extension.size() ? static_cast<unsigned char>(extension[i]) : 0;
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    key = (key << 8) | c;
  }
  return key;
}

// The table as numbers in order, each with the index of its language among the distinct
// language names in name order, so that counting is an array increment.
struct Lookup {
  std::vector<std::string_view> languages;  // distinct names, sorted
  std::vector<std::pair<uint64_t, uint8_t>> keys;

  Lookup() {
    for (const auto& [extension, language] : kExtensions) languages.push_back(language);
    std::sort(languages.begin(), languages.end());
    languages.erase(std::unique(languages.begin(), languages.end()), languages.end());
    for (const auto& [extension, language] : kExtensions) {
      const auto at = std::lower_bound(languages.begin(), languages.end(), language);
      keys.emplace_back(extensionKey(extension), static_cast<uint8_t>(at - languages.begin()));
    }
    std::sort(keys.begin(), keys.end());
  }

  // The language index of an extension, or -1.
  int find(std::string_view extension) const {
    const uint64_t key = extensionKey(extension);
    if (key == 0) return -1;
    const auto at = std::lower_bound(keys.begin(), keys.end(), std::make_pair(key, uint8_t{0}));
    return at != keys.end() && at->first == key ? at->second : -1;
  }
};

const Lookup& lookup() {
  static const Lookup table;
  return table;
}

}  // namespace

std::string_view languageOfExtension(std::string_view extension) {
  const Lookup& table = lookup();
  const int found = table.find(extension);
  return found < 0 ? std::string_view() : table.languages[static_cast<size_t>(found)];
}

void LanguageCount::Add(std::string_view path) {
  // The last dot of the last component, looking back no further than the longest extension.
  const size_t end = path.size();
  size_t dot = end;
  for (size_t i = end; i > 0 && end - i <= kLongestExtension; --i) {
    const char c = path[i - 1];
    if (c == '/') return;
    if (c == '.') {
      dot = i - 1;
      break;
    }
  }
  // A name starting with its only dot (".bashrc") has no extension.
  if (dot == end || dot == 0 || path[dot - 1] == '/') return;
  const Lookup& table = lookup();
  const int found = table.find(path.substr(dot));
  if (found < 0) return;
  if (counts_.empty()) counts_.resize(table.languages.size());
  ++counts_[static_cast<size_t>(found)];
}

std::string LanguageCount::Main() const {
  const Lookup& table = lookup();
  std::string_view best;
  int64_t most = 0;
  // The languages are in name order, so a later name wins only with strictly more paths.
  for (size_t i = 0; i < counts_.size(); ++i) {
    if (counts_[i] > most) {
      best = table.languages[i];
      most = counts_[i];
    }
  }
  return std::string(best);
}

}  // namespace korvane::gitmonitor
