#pragma once
// The output formats as one table: which flag asks for each, what writes it, and whether it is
// the terminal table. Choosing a format is a lookup in it.

#include <span>
#include <string>

#include "cli/options.h"
#include "render/report.h"
#include "util/env.h"
#include "util/error.h"

namespace korvane::cli {

enum class OutputFormat { kTable, kJSON, kHTML, kMail, kMetrics };

struct OutputRow {
  OutputFormat format;
  /// The flag that asks for it; null for the table, which is what a run writes unasked.
  bool MainOptions::*flag;
  std::string (*write)(const render::ReportInput&);
  /// The terminal table: the progress line may be shown and the terminal's colours apply.
  bool terminal;
  /// Work that must succeed before the scan (reading and checking settings the writer needs);
  /// null when there is none.
  Expected<void> (*prepare)(const util::Env&, render::ReportInput&) = nullptr;
};

/// Every format, the table first.
std::span<const OutputRow> Outputs();

/// The one format the options ask for; an error naming the flags when they ask for more than
/// one ("-html and -json cannot be used together").
Expected<const OutputRow*> ChooseOutput(const MainOptions& options);

}  // namespace korvane::cli
