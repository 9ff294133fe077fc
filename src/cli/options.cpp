/*
 * Holds the flags of both commands as tables that tie a name and usage text to a member of an
 * options struct. The same rows drive registration with the parser and the descriptions returned
 * as FlagDoc records, so a flag added to a table appears in both. The member's type decides how
 * the flag parses and which kind it is described as.
 */
#include "cli/options.h"

namespace korvane::cli {

namespace {

using M = MainOptions;
using I = InitOptions;

// Rows are kept in name order: the listing sorts them anyway, and so do the readers of this
// table (the completions, the manual page).
const FlagRow<MainOptions> kMainFlags[] = {
    {"all", &M::all, "Show details for all local branches"},
    {"compact", &M::compact, "Only show repos needing action"},
    {"config", &M::config, "Path to the configuration file (repos.ini)", ValueHint::kFile},
    {"exit-code", &M::exit_code, "Exit with status 3 when a repository needs action or failed"},
    {"fetch", &M::fetch, "Run git fetch in each repository with a remote before scanning"},
    {"html", &M::html, "Output results in HTML format (suitable for email)"},
    {"jobs", &M::jobs, "Repositories to scan in parallel (default: one per CPU)",
     ValueHint::kNumber},
    {"json", &M::json, "Output results in JSON format"},
    {"mail", &M::mail,
     "Output a complete e-mail message (text and HTML) to KORVANE_MAIL_TO, for sendmail -t"},
    {"metrics", &M::metrics,
     "Output Prometheus metrics (text format, for node_exporter's textfile collector)"},
    {"no-color", &M::no_color, "Disable color output"},
    {"only", &M::only,
     "Scan only these repositories: comma-separated names, patterns (api-*) or groups",
     ValueHint::kName},
    {"output", &M::output, "Write the report to this file, replacing it atomically",
     ValueHint::kFile},
    {"progress", &M::progress, "Show scanning progress (TUI mode only)"},
    {"quiet", &M::quiet, "Print nothing when no repository needs action"},
    {"v", &M::v, "Show details for all local branches"},
    {"version", &M::version, "Print version information"},
};

const FlagRow<InitOptions> kInitFlags[] = {
    {"config", &I::config, "Config file to create or extend", ValueHint::kFile},
    {"depth", &I::depth, "How many directory levels to search", ValueHint::kNumber},
    {"dry-run", &I::dry_run, "Only list what would be added; write nothing"},
    {"group", &I::group, "Also add what is found to this group of [groups]"},
};

// Binds each row to its member in `options`. The flag set keeps those addresses, so `options` must
// outlive it and must not move. Values already in `options` become the listed defaults, which is
// why runInit fills in `config` before registering.
template <class Options>
void registerRows(FlagSet& flags, std::span<const FlagRow<Options>> rows, Options& options) {
  for (const FlagRow<Options>& row : rows) {
    const std::string name(row.name);
    const std::string usage(row.usage);
    // The visitor is instantiated for each member type the row can hold, and that type picks the
    // matching Bind overload.
    std::visit([&](auto field) { flags.Bind(name, &(options.*field), usage); }, row.field);
  }
}

// Appends one FlagDoc per row, in table order, labelled with `command`. A default of false, 0 or
// empty text leaves `default_text` empty, and a list flag gets no default text at all.
template <class Options>
void describeRows(std::vector<FlagDoc>& docs, const std::string& command,
                  std::span<const FlagRow<Options>> rows) {
  // Defaults come from a freshly built struct, so values set during a run do not leak into the
  // descriptions.
  const Options defaults{};
  for (const FlagRow<Options>& row : rows) {
    FlagDoc doc{command, std::string(row.name), "", "", std::string(row.usage), row.hint};
    std::visit(
        [&](auto field) {
          const auto& value = defaults.*field;
          using T = std::decay_t<decltype(value)>;
          // `value` is a const reference; the decay above strips both parts, without which none of
          // these type comparisons would match.
          if constexpr (std::is_same_v<T, bool>) {
            doc.kind = "bool";
            if (value) doc.default_text = "true";
          } else if constexpr (std::is_same_v<T, std::string>) {
            doc.kind = "string";
            doc.default_text = value;
          } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            doc.kind = "list";
          } else {
            doc.kind = "int";
            if (value != 0) doc.default_text = std::to_string(value);
          }
        },
        row.field);
    docs.push_back(std::move(doc));
  }
}

}  // namespace

std::span<const FlagRow<MainOptions>> MainFlags() { return kMainFlags; }

std::span<const FlagRow<InitOptions>> InitFlags() { return kInitFlags; }

void RegisterFlags(FlagSet& flags, std::span<const FlagRow<MainOptions>> rows,
                   MainOptions& options) {
  registerRows(flags, rows, options);
}

void RegisterFlags(FlagSet& flags, std::span<const FlagRow<InitOptions>> rows,
                   InitOptions& options) {
  registerRows(flags, rows, options);
}

// Finds a boolean flag's name by comparing member pointers, so callers need not repeat the
// spelling. Rows of other types give a null get_if and are passed over; a member without a row
// gives an empty name.
std::string_view MainFlagName(bool MainOptions::*field) {
  for (const FlagRow<MainOptions>& row : kMainFlags) {
    if (const auto* f = std::get_if<bool MainOptions::*>(&row.field); f && *f == field) {
      return row.name;
    }
  }
  return "";
}

std::vector<FlagDoc> DescribeFlags() {
  std::vector<FlagDoc> docs;
  // The options type is spelled out because a template parameter cannot be deduced through the
  // conversion from array to span.
  describeRows<MainOptions>(docs, "korvane", kMainFlags);
  describeRows<InitOptions>(docs, "init", kInitFlags);
  return docs;
}

}  // namespace korvane::cli
