#pragma once
// The terminal table: a heading, one row per repository, optional branch details and a summary.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "render/report.h"
#include "render/status.h"
#include "report/records.h"
#include "styles/styles.h"

namespace korvane::render {

/// The terminal style of a status fragment of this kind.
const styles::Style& partStyle(partKind kind);

/// The record's status fragments, each in its kind's style, joined by single spaces; and
/// whether the repository needs action.
std::pair<std::string, bool> statusCell(const report::RepoStatus& record,
                                        const styles::Palette& palette);

/// The table of the records. In compact mode only records that need action get a row; with
/// `details` each record adds its stash count and local branches, dated by the report's clock.
std::string TUI(const ReportInput& report);

}  // namespace korvane::render
