#pragma once
// The remote facts of a record: the remote's URL, the current branch's upstream, its counts and
// the commits it brings, and whether any branch has updates to pull.

#include <vector>

#include "gitmonitor/history/remotes.h"
#include "gitmonitor/history/walker.h"
#include "gitmonitor/repository/context.h"
#include "report/records.h"
#include "util/error.h"

namespace korvane::gitmonitor {

/// Fills the remote and upstream fields of `record` (URL, upstream name, tracking, the current
/// branch's counts, divergence, incoming commits, remote updates). Expects `remotes` from the
/// repository's configuration and the record's local branches already collected; reads
/// commits through `commits`. A count or a list of incoming commits that cannot be made is the
/// error (the fields set up to then stay).
Expected<void> fillRemoteFacts(const ScanContext& context, CommitSource& commits,
                               const std::vector<Remote>& remotes, report::RepoStatus& record);

}  // namespace korvane::gitmonitor
