/*
 * Finds the main programming language of a set of paths by their file extensions. Add cuts the
 * extension from a path, looks its language up in a fixed table and counts it; Main then picks the
 * language with the highest count. Paths whose extension is not in the table leave the counts as
 * they are.
 */
#include "gitmonitor/language.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <utility>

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

}  // namespace

// The result views a string literal of the table, so it outlives the argument; it is empty for an
// unknown extension.
std::string_view languageOfExtension(std::string_view extension) {
  // Keeps the loop below inside `lower`. Eight characters still fit, and anything longer cannot be
  // in the table.
  if (extension.size() > kLongestExtension) return {};
  char lower[kLongestExtension];
  for (size_t i = 0; i < extension.size(); ++i) {
    const char c = extension[i];
    // Only ASCII letters change, whatever the locale: ".CPP" becomes ".cpp", and other bytes pass
    // as they are.
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // Built on the first call and kept for later ones.
  static const std::unordered_map<std::string_view, std::string_view> table(kExtensions.begin(),
                                                                            kExtensions.end());
  // The key views the local buffer, which is enough for the lookup; the value returned comes from
  // the table.
  const auto found = table.find(std::string_view(lower, extension.size()));
  return found == table.end() ? std::string_view() : found->second;
}

void LanguageCount::Add(std::string_view path) {
  const size_t slash = path.rfind('/');
  // The directories go first, so that a dot in one of them is not taken for an extension:
  // "lib.d/Makefile" has none.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // A name starting with its only dot (".bashrc") has no extension.
  if (dot == std::string_view::npos || dot == 0) return;
  // Only the last dot counts: "src/a.test.TS" gives ".TS", which is TypeScript.
  const std::string_view language = languageOfExtension(name.substr(dot));
  if (!language.empty()) ++counts_[language];
}

// Empty when nothing was counted. With 3 paths each for C and C++, C is returned, being first in
// name order.
std::string LanguageCount::Main() const {
  std::string_view best;
  int64_t most = 0;
  // The map is in name order, so a later name wins only with strictly more paths.
  for (const auto& [language, count] : counts_) {
    if (count > most) {
      best = language;
      most = count;
    }
  }
  return std::string(best);
}

}  // namespace korvane::gitmonitor
