#pragma once
// The command-line flag parser shared by the main command and the init command.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "util/error.h"

namespace korvane::cli {

/// What parsing the flags asks for: a run, or the usage text alone (-h, -help, --help).
enum class ParseResult { kRun, kHelp };

class FlagSet {
 public:
  /// Messages and the usage text go to `err`.
  FlagSet(std::string name, std::ostream& err);
  ~FlagSet();
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  /// Register flags; the returned pointers stay valid for the life of the set.
  std::string* String(const std::string& name, std::string def, const std::string& usage);
  bool* Bool(const std::string& name, bool def, const std::string& usage);
  int64_t* Int(const std::string& name, int64_t def, const std::string& usage);

  /// Register a flag that sets `*target`, whose value now is the flag's default; `target` must
  /// outlive the set.
  void Bind(const std::string& name, std::string* target, const std::string& usage);
  void Bind(const std::string& name, bool* target, const std::string& usage);
  void Bind(const std::string& name, int64_t* target, const std::string& usage);
  /// A flag that may be given more than once: each value is appended to `*target`.
  void Bind(const std::string& name, std::vector<std::string>* target, const std::string& usage);

  /// Whether the flag was given on the command line (as -name or -name=value).
  bool Given(const std::string& name) const;

  /// Writes the usage text; by default "Usage of NAME:" and the flag listing.
  void SetUsage(std::function<void(std::ostream&)> usage);

  /// Parses the arguments after the program name or command word. A flag error writes its
  /// message and the usage text and returns the error; a help request writes the usage and
  /// returns kHelp.
  Expected<ParseResult> Parse(const std::vector<std::string>& args);

  /// The arguments left after the flags.
  const std::vector<std::string>& Args() const;

  /// The listing of every flag in byte order of names, as both usage texts print it.
  std::string Listing() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::cli
