/*
 * Answers one pair at a time with a CommitCounter of its own, setting both results to 0 first so
 * that a failed count leaves them there.
 */
#include "gitmonitor/history/aheadbehind.h"

#include "gitmonitor/history/counts.h"

namespace korvane::gitmonitor {

Expected<void> AheadBehindCounter::Count(const git_oid& left, const git_oid& right, size_t* ahead,
                                         size_t* behind) {
  *ahead = *behind = 0;
  // Opened before the ids are compared, so a source that fails to open is an error even for two
  // equal commits.
  if (auto opened = source_.Open(); !opened) return opened;
  // The same commit on both sides: nothing to read.
  if (git_oid_equal(&left, &right)) return {};
  CommitCounter counter(source_);
  const size_t pair = counter.AddPair(left, right);
  if (auto counted = counter.Run(); !counted) return counted;
  *ahead = counter.Ahead(pair);
  *behind = counter.Behind(pair);
  return {};
}

Expected<void> countAheadBehind(git_repository* repo, const git_oid& left, const git_oid& right,
                                size_t* ahead, size_t* behind) {
  // The counter below keeps only a reference to this source, so it has to outlive the call to
  // Count.
  CommitSource source(repo);
  return AheadBehindCounter(source).Count(left, right, ahead, behind);
}

}  // namespace korvane::gitmonitor
