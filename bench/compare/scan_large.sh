#!/usr/bin/env bash
# One inspection of a 60,000-file repository against `git status --porcelain -uall` on the same
# repository, clean and then with a few hundred changes.
#   bench/compare/scan_large.sh [BUILD_DIR]
# Needs the scan_bench program (`ninja -C BUILD_DIR scan_bench`) and hyperfine.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
bench="$build/bench/scan_bench"
repo=${LARGE_REPO:-/tmp/korvane-bench-large}
export HOME=${BENCH_HOME:-/tmp/korvane-bench-home} GIT_CONFIG_NOSYSTEM=1 LC_ALL=C
mkdir -p "$HOME"

[ -f "$repo/.git/index" ] || bench/corpus/make-large.sh "$repo"
echo "files: $(git -C "$repo" ls-files | wc -l)"

run() {
  hyperfine --warmup 3 --min-runs 20 -N \
    --command-name "korvane scan ($1)" "$bench one $repo" \
    --command-name "korvane status only, one thread ($1)" "$bench status $repo" \
    --command-name "git status --porcelain -uall ($1)" "git -C $repo status --porcelain -uall" \
    --export-markdown "/tmp/korvane-scan-large-$1.md"
}

run clean
# A dirty state: 200 modified files, 100 deleted, 200 untracked (some ignored).
git -C "$repo" ls-files | awk 'NR % 300 == 1' | while read -r f; do echo changed >>"$repo/$f"; done
git -C "$repo" ls-files | awk 'NR % 600 == 2' | while read -r f; do rm "$repo/$f"; done
mkdir -p "$repo/new/deep" "$repo/build"
for i in $(seq 1 150); do echo n >"$repo/new/deep/n$i.txt"; done
for i in $(seq 1 50); do echo o >"$repo/new/x$i.o"; echo b >"$repo/build/b$i"; done
"$bench" one "$repo"
git -C "$repo" status --porcelain -uall | awk '{print $1}' | sort | uniq -c
run dirty
git -C "$repo" checkout -q -- .
rm -rf "$repo/new" "$repo/build"
