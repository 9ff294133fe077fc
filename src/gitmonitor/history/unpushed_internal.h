#pragma once
// One unpushed count in a repository of its own, for tests.

#include <git2.h>

#include <cstddef>

#include "gitmonitor/history/unpushed.h"

namespace korvane::gitmonitor {

/// The count of UnpushedCounter::Count for one tip, through a commit source of its own.
Expected<size_t> countUnpushed(git_repository* repo, const git_oid& tip);

}  // namespace korvane::gitmonitor
