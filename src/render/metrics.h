#pragma once
// The report as Prometheus metrics, in the text exposition format (version 0.0.4) that
// node_exporter's textfile collector reads: one gauge per fact and repository, labelled with
// the repository's name and path, and three gauges for the run.

#include <string>
#include <string_view>

#include "render/report.h"

namespace korvane::render {

/// Every family with its # HELP and # TYPE lines, then its samples, one line each. A failed
/// record gives its needs_action and error gauges alone: nothing else it recorded is trusted.
/// A repository without a commit has no last-commit sample, and one without an operation in
/// progress no operation sample.
std::string Metrics(const ReportInput& report);

/// Appends `text` as a label value between double quotes: backslash, double quote and line feed
/// escaped as the format asks (\\ \" \n), every other control character (C0, DEL, C1) and each
/// byte that is not valid UTF-8 replaced by U+FFFD, which the format has no escape for.
void appendLabelValue(std::string& out, std::string_view text);

}  // namespace korvane::render
