#!/usr/bin/env bash
# One inspection of a repository whose working tree nests 3,000 untracked directories, against
# `git status --porcelain -uall` on the same tree. Paths below about depth 2,000 are longer
# than PATH_MAX, so both stop there; what counts is that the walk costs one step per directory.
#   bench/compare/deep_tree.sh [BUILD_DIR] [DEPTH]
# Needs the scan_bench program (`ninja -C BUILD_DIR scan_bench`) and hyperfine.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
depth=${2:-3000}
bench="$build/tests/scan_bench"
repo=${DEEP_REPO:-/tmp/korvane-bench-deep-$depth}
export HOME=${BENCH_HOME:-/tmp/korvane-bench-home} GIT_CONFIG_NOSYSTEM=1 LC_ALL=C
mkdir -p "$HOME"

if [ ! -f "$repo/.git/index" ]; then
  rm -rf "$repo"
  mkdir -p "$repo"
  git -C "$repo" init -q -b main
  printf '*.log\n' >"$repo/.gitignore"
  git -C "$repo" add .gitignore
  git -C "$repo" -c user.name=Bench -c user.email=bench@example.com commit -q -m initial
  # One directory per level, an untracked and an ignored file every 100 levels.
  python3 - "$repo" "$depth" <<'PY'
import os, sys
os.chdir(sys.argv[1])
for level in range(int(sys.argv[2])):
    os.mkdir("d")
    os.chdir("d")
    if level % 100 == 0:
        try:
            open("note.txt", "w").write("x\n")
            open("run.log", "w").write("x\n")
        except OSError:
            pass  # beyond PATH_MAX the files cannot be made either
PY
fi
echo "untracked per git: $(git -C "$repo" status --porcelain -uall 2>/dev/null | wc -l)"
echo "untracked per korvane: $("$bench" one "$repo" | grep -o 'untracked=[0-9]*' || true)"

hyperfine --warmup 1 --min-runs 5 -N \
  --command-name "korvane scan (depth $depth)" "$bench one $repo" \
  --command-name "git status --porcelain -uall (depth $depth)" \
  "git -C $repo status --porcelain -uall" \
  --export-markdown "/tmp/korvane-deep-$depth.md"
