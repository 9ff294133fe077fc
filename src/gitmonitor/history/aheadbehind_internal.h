#pragma once
// One ahead/behind count in a repository of its own, for tests and benchmarks.

#include <git2.h>

#include <cstddef>

#include "gitmonitor/history/aheadbehind.h"

namespace korvane::gitmonitor {

/// The counts of AheadBehindCounter::Count for one pair, through a commit source of their own.
Expected<void> countAheadBehind(git_repository* repo, const git_oid& left, const git_oid& right,
                                size_t* ahead, size_t* behind);

}  // namespace korvane::gitmonitor
