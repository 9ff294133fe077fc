#pragma once
// The flags of both commands as one table each: parsing, the usage texts, the completions and
// the manual page all follow from these rows.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/flags.h"

namespace korvane::cli {

/// The values of the main command's flags; each default is the member's initial value.
struct MainOptions {
  bool all = false;
  bool compact = false;
  std::string config;
  bool exit_code = false;
  bool fetch = false;
  bool html = false;
  int64_t jobs = 0;
  bool json = false;
  bool mail = false;
  bool metrics = false;
  bool no_color = false;
  std::vector<std::string> only;  ///< each -only value as given, commas and all
  std::string output;
  bool progress = false;
  bool quiet = false;
  bool v = false;
  bool version = false;
};

/// The values of the init command's flags.
struct InitOptions {
  std::string config;  ///< starts as the main command's -config
  int64_t depth = 4;
  bool dry_run = false;
  std::string group;
};

/// What a flag's value is, for the shells' completion; kName is a configured repository or
/// group.
enum class ValueHint { kNone, kFile, kDirectory, kNumber, kName };

/// One flag: its name without hyphens, the option it sets (whose type is the flag's kind), its
/// usage text and what its value completes to.
template <class Options>
struct FlagRow {
  std::string_view name;
  std::variant<bool Options::*, std::string Options::*, int64_t Options::*,
               std::vector<std::string> Options::*>
      field;
  std::string_view usage;
  ValueHint hint = ValueHint::kNone;
};

/// The main command's flags, in the byte order of their names.
std::span<const FlagRow<MainOptions>> MainFlags();

/// The init command's flags, in the byte order of their names.
std::span<const FlagRow<InitOptions>> InitFlags();

/// Registers every row on `flags`, bound to the members of `options`; each flag's default is
/// the member's value at the time of the call.
void RegisterFlags(FlagSet& flags, std::span<const FlagRow<MainOptions>> rows,
                   MainOptions& options);
void RegisterFlags(FlagSet& flags, std::span<const FlagRow<InitOptions>> rows,
                   InitOptions& options);

/// The name of the main flag that sets `field` ("json" for &MainOptions::json).
std::string_view MainFlagName(bool MainOptions::*field);

/// A flag as the documentation and the completions describe it.
struct FlagDoc {
  std::string command;  ///< "korvane" or "init"
  std::string name;
  std::string kind;          ///< "bool", "string", "int" or "list" (a string that may repeat)
  std::string default_text;  ///< empty for the zero value of the kind
  std::string usage;
  ValueHint hint = ValueHint::kNone;
};

/// Every flag of both commands, main command first, each in name order.
std::vector<FlagDoc> DescribeFlags();

}  // namespace korvane::cli
