#!/bin/sh
# Many branches along a long history: the unpushed and ahead/behind counts of one repository,
# timed as a whole `korvane -json` run, with and without a commit-graph file.
# Usage: bench/branches.sh KORVANE [BEFORE_KORVANE] [COMMITS] [BRANCHES]
# makes /tmp/korvane-bench-branches-COMMITS-BRANCHES with git fast-import: a linear main of
# COMMITS commits dated a minute apart, pushed (refs/remotes/origin/main is its tip), and
# BRANCHES branches forked at even steps along it. Every third branch has a commit of its own;
# odd branches track origin/main (ahead 0 or 1, behind up to COMMITS), even ones have no
# upstream (unpushed 0 or 1). A copy with a commit-graph file sits beside it (suffix -graph).
# With BEFORE_KORVANE, hyperfine runs both binaries side by side on each repository.
set -eu
new=$1
before=${2:-}
commits=${3:-100000}
branches=${4:-1000}
base=/tmp/korvane-bench-branches-$commits-$branches

if [ ! -d "$base" ]; then
  git init -q -b main "$base"
  awk -v n="$commits" -v b="$branches" 'BEGIN {
    for (i = 1; i <= n; i++) {
      printf "commit refs/heads/main\nmark :%d\ncommitter A <a@x> %d +0000\ndata 2\nc\n", i, 1600000000 + i * 60
      if (i > 1) printf "from :%d\n", i - 1
      printf "M 644 inline f%d\ndata 2\n%d\n\n", i % 100, i % 10
    }
    printf "reset refs/remotes/origin/main\nfrom :%d\n\n", n
    step = int(n / b)
    for (j = 1; j <= b; j++) {
      at = j * step
      if (at > n) at = n
      name = sprintf("b%04d", j)
      if (j % 3 == 0) {
        printf "commit refs/heads/%s\ncommitter A <a@x> %d +0000\ndata 2\nb\nfrom :%d\n", name, 1700000000 + j, at
        printf "M 644 inline own\ndata 2\n%d\n\n", j % 10
      } else {
        printf "reset refs/heads/%s\nfrom :%d\n\n", name, at
      }
    }
  }' | git -C "$base" fast-import --quiet
  {
    printf '[remote "origin"]\n\turl = /nonexistent/origin.git\n'
    printf '\tfetch = +refs/heads/*:refs/remotes/origin/*\n'
    j=1
    while [ "$j" -le "$branches" ]; do
      if [ $((j % 2)) -eq 1 ]; then
        printf '[branch "b%04d"]\n\tremote = origin\n\tmerge = refs/heads/main\n' "$j"
      fi
      j=$((j + 1))
    done
  } >> "$base/.git/config"
  git -C "$base" checkout -q main
  git -C "$base" repack -q -a -d
  rm -rf "$base-graph"
  cp -a "$base" "$base-graph"
  git -C "$base-graph" commit-graph write --reachable
fi

for repo in "$base" "$base-graph"; do
  printf '[projects]\nbench = %s\n' "$repo" > "$repo.ini"
  echo "== $repo ($(test -f "$repo/.git/objects/info/commit-graph" && echo with || echo without) a commit-graph)"
  if [ -n "$before" ]; then
    hyperfine -N -w 0 -r "${RUNS:-3}" "$before -config $repo.ini -json" "$new -config $repo.ini -json"
  else
    hyperfine -N -w 0 -r "${RUNS:-3}" "$new -config $repo.ini -json"
  fi
done
