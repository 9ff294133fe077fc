#pragma once
// The terminal table: a heading, one row per repository, optional branch details and a summary.

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "render/status.h"
#include "report/records.h"
#include "styles/style.h"
#include "util/timepoint.h"

namespace korvane::render {

/// The terminal style of each kind of status fragment (copies taken at start-up).
extern const std::map<partKind, styles::Style> partStyles;

/// The record's status fragments, each in its kind's style, joined by single spaces; and
/// whether the repository needs action.
std::pair<std::string, bool> statusCell(const report::RepoStatus& record);

/// Writes the table of the records to `out`. In compact mode only records that need action get
/// a row; `details` adds each record's stash count and local branches; the clock dates the
/// branches' last commits.
void TUI(std::ostream& out, const std::vector<report::RepoStatus>& records,
         const report::Summary& summary, const config::Config& config, bool details,
         const util::Clock& clock);

}  // namespace korvane::render
