#pragma once

namespace korvane::cli {

/// The process's exit statuses, kept in one place.
enum ExitStatus : int {
  kExitSuccess = 0,  ///< a run, -version, a help request
  kExitFailure = 1,  ///< any failure of a run, init errors and bad init flags included
  kExitUsage = 2,    ///< a bad flag of the main command
  /// With -exit-code: the report was written and some repository needs action or could not be
  /// inspected.
  kExitNeedsAction = 3,
};

}  // namespace korvane::cli
