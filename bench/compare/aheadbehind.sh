#!/bin/sh
# Whole-history ahead/behind: korvane's own walk, libgit2's graph walk and
# `git rev-list --left-right --count` on one repository with a long history whose first half is
# dated 1970 (as imported histories often are), with branches that make every walk go deep.
# Usage: bench/compare/aheadbehind.sh [BUILD_DIR] [COMMITS]
set -eu
build=${1:-build}
commits=${2:-40000}
repo=/tmp/korvane-bench-history-$commits
bin=$build/bench/aheadbehind_bench
[ -x "$bin" ] || { echo "build $bin first (ninja -C $build aheadbehind_bench)" >&2; exit 1; }

if [ ! -d "$repo" ]; then
  git init -q -b main "$repo"
  # fast-import: a linear main; the first half dated 1970, the rest recent and a minute apart.
  # "old" forks off in the 1970 part with 50 commits of its own; "skew" forks off recently
  # and carries commits dated back in 1970 again.
  awk -v n="$commits" 'BEGIN {
    half = int(n / 2)
    for (i = 1; i <= n; i++) {
      t = (i <= half) ? 100000 + i : 1600000000 + i * 60
      printf "commit refs/heads/main\nmark :%d\ncommitter A <a@x> %d +0000\ndata 2\nc\n", i, t
      if (i > 1) printf "from :%d\n", i - 1
      printf "M 644 inline f%d\ndata 2\n%d\n\n", i % 100, i % 10
      if (i == int(half / 10)) fork_old = i
      if (i == n - 100) fork_skew = i
    }
    m = n
    for (j = 1; j <= 50; j++) {
      m++
      printf "commit refs/heads/old\nmark :%d\ncommitter A <a@x> %d +0000\ndata 2\no\n", m, 200000 + j
      printf "from :%d\nM 644 inline old\ndata 2\n%d\n\n", (j == 1) ? fork_old : m - 1, j % 10
    }
    for (j = 1; j <= 50; j++) {
      m++
      printf "commit refs/heads/skew\nmark :%d\ncommitter A <a@x> %d +0000\ndata 2\ns\n", m, 300000 + j
      printf "from :%d\nM 644 inline skew\ndata 2\n%d\n\n", (j == 1) ? fork_skew : m - 1, j % 10
    }
  }' | git -C "$repo" fast-import --quiet
  git -C "$repo" checkout -q main
  git -C "$repo" gc -q
fi

for pair in "old main" "skew main" "main~5 main"; do
  set -- $pair
  echo "== $1...$2: git $(git -C "$repo" rev-list --left-right --count "$1...$2" | tr '\t' ' ')," \
       "own $("$bin" own "$repo" "$1" "$2" | tr '\t' ' ')," \
       "libgit2 $("$bin" libgit2 "$repo" "$1" "$2" | tr '\t' ' ')"
  hyperfine -N -w 2 -r "${RUNS:-10}" \
    "git -C $repo rev-list --left-right --count $1...$2" \
    "$bin own $repo $1 $2" \
    "$bin libgit2 $repo $1 $2"
done
