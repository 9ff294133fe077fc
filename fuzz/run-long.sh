#!/usr/bin/env bash
# A long fuzzing session of one target, at the lowest priority:
#   fuzz/run-long.sh <target> [seconds] [build-dir]   (default 600 seconds, build-fuzz)
# Build the targets first (fuzz/run-seeds.sh does). New inputs go to a work corpus in
# $TMPDIR/korvane-fuzz/<target> (kept between sessions), read together with the seeds; a crash
# is written to fuzz/crashes/<target>/. libFuzzer's last lines give the executions, the
# coverage (cov:, ft:) and the corpus size.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
target="${1:?usage: fuzz/run-long.sh <target> [seconds] [build-dir]}"
seconds="${2:-600}"
build="${3:-build-fuzz}"
[ -d "$here/corpus/$target" ] || { echo "no seed corpus $here/corpus/$target" >&2; exit 1; }

work="${TMPDIR:-/tmp}/korvane-fuzz/$target"
crashes="$here/crashes/$target"
mkdir -p "$work" "$crashes"
dict="$here/$target.dict"
[ "$target" = splitindex ] && dict="$here/index.dict"
[ -f "$dict" ] || dict=""

nice -n 19 "$build/fuzz/${target}_fuzz" ${dict:+"-dict=$dict"} -max_total_time="$seconds" \
  -rss_limit_mb=2048 -timeout=30 -print_final_stats=1 -artifact_prefix="$crashes/" \
  "$work" "$here/corpus/$target"
