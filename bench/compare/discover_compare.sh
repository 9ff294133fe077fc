#!/usr/bin/env bash
# Times one discovery walk over a generated tree of about 100,000 directories, four levels
# deep, against `find -maxdepth 4 -type d` on the same tree, and, when the korvane binary is
# built, `korvane init -dry-run` over it.
#   bench/compare/discover_compare.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
tree=${TREE:-/tmp/korvane-bench-tree}
[ -d "$tree/a9/b9/c19/48" ] || bench/corpus/discover_tree.sh "$tree"
[ -x "$build/bench/discover_bench" ] || ninja -C "$build" discover_bench
commands=(
  --command-name "Find (discover_bench, depth 4)" "$build/bench/discover_bench $tree 4"
  --command-name "find -maxdepth 4 -type d" "find $tree -maxdepth 4 -type d"
)
if [ -x "$build/korvane" ]; then
  commands+=(--command-name "korvane init -dry-run" \
    "$build/korvane init -dry-run -config /tmp/korvane-bench-absent/repos.ini $tree")
fi
hyperfine --warmup 3 --min-runs 20 -N "${commands[@]}" --export-markdown /tmp/korvane-discover.md
