#!/usr/bin/env bash
# Makes N (default 200) small repositories in varied states under DIR, and DIR/repos.ini naming them.
#   bench/corpus/make-corpus.sh DIR [N]
# States cycle through: clean and in sync, dirty, ahead, behind, stashed, no remote, detached HEAD.
set -euo pipefail
dir=$1
n=${2:-200}
rm -rf "$dir"
mkdir -p "$dir/repos" "$dir/remotes" "$dir/home"
dir=$(cd "$dir" && pwd)
# One template repository with a few dozen files and some history, copied for every entry.
. "$(dirname "$0")/corpus-template.sh"

{
  echo "[projects]"
  for i in $(seq -w 1 "$n"); do
    r="$dir/repos/repo$i"
    make_state "$r" $((10#$i % 7))
    echo "repo$i = $r"
  done
} >"$dir/repos.ini"
rm -rf "$tpl"
echo "$n repositories in $dir/repos" >&2
