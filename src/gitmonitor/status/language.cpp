#include "gitmonitor/status/language.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "util/slottable.h"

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

// An extension of up to eight bytes, lower-cased, packed into one number; 0 when it is too long.
// The bytes are loaded at once and lower-cased eight at a time: this runs once per tracked path.
uint64_t extensionKey(std::string_view extension) {
  if (extension.empty() || extension.size() > kLongestExtension) return 0;
  uint64_t key = 0;
  std::memcpy(&key, extension.data(), extension.size());
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  // Each byte's top bit is set in `upper` exactly where the byte is 'A' to 'Z'.
  const uint64_t low7 = key & ~kHigh;
  const uint64_t at_least_a = low7 + (0x80 - 'A') * kOnes;
  const uint64_t above_z = low7 + (0x80 - 'Z' - 1) * kOnes;
  const uint64_t upper = (at_least_a ^ above_z) & ~key & kHigh;
  return key | (upper >> 2);  // 0x80 >> 2 is the case bit 0x20
}

// The table's extensions by their keys in a small array of slots (open addressing), each with
// the index of its language among the distinct language names in name order, so that counting
// is an array increment.
struct Lookup {
  static constexpr size_t kSlots = 256;  // more than twice the table's size
  struct Slot {
    uint64_t key = 0;
    uint8_t language = 0;
  };
  std::vector<std::string_view> languages;  // distinct names, sorted
  std::array<Slot, kSlots> slots{};

  static size_t slotOf(uint64_t key) { return (key * util::kGoldenRatio64) >> 56; }

  Lookup() {
    for (const auto& [extension, language] : kExtensions) languages.push_back(language);
    std::sort(languages.begin(), languages.end());
    languages.erase(std::unique(languages.begin(), languages.end()), languages.end());
    for (const auto& [extension, language] : kExtensions) {
      const auto at = std::lower_bound(languages.begin(), languages.end(), language);
      const uint64_t key = extensionKey(extension);
      size_t i = slotOf(key);
      while (slots[i].key != 0) i = (i + 1) % kSlots;
      slots[i] = {key, static_cast<uint8_t>(at - languages.begin())};
    }
  }

  // The language index of an extension, or -1.
  int find(std::string_view extension) const {
    const uint64_t key = extensionKey(extension);
    if (key == 0) return -1;
    for (size_t i = slotOf(key);; i = (i + 1) % kSlots) {
      if (slots[i].key == key) return slots[i].language;
      if (slots[i].key == 0) return -1;
    }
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
