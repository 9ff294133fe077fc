#!/bin/sh
# Builds the discovery benchmark tree: 10 x 10 x 20 x 49 directories below ROOT, 100,110
# directories in all, four levels deep. The first leaf of every third-level directory holds an
# empty .git directory, which makes 2,000 repositories at depth 4.
# Usage: discover_tree.sh [ROOT]   (default /tmp/korvane-bench-tree; ROOT is replaced)
set -eu
root=${1:-/tmp/korvane-bench-tree}
rm -rf "$root"
mkdir -p "$root"
cd "$root"
leaves=$(seq -s ' ' 0 48)
for a in $(seq 0 9); do
  for b in $(seq 0 9); do
    for c in $(seq 0 19); do
      dir="a$a/b$b/c$c"
      mkdir -p "$dir"
      (cd "$dir" && mkdir $leaves && mkdir 0/.git)
    done
  done
done
find "$root" -mindepth 1 -maxdepth 4 -type d | wc -l | sed 's/$/ directories below the root/'
