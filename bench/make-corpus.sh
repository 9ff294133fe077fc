#!/usr/bin/env bash
# Makes N (default 200) small repositories in varied states under DIR, and DIR/repos.ini naming them.
#   bench/make-corpus.sh DIR [N]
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
    cp -r "$tpl" "$r"
    git -C "$r" remote add origin "$dir/remotes/template.git"
    git -C "$r" fetch -q origin
    git -C "$r" branch -q -u origin/main main
    case $((10#$i % 7)) in
      1) printf 'dirty\n' >>"$r/src/file2.txt"; printf 'new\n' >"$r/docs/new.md" ;;
      2) printf 'ahead\n' >>"$r/docs/file1.txt"; git -C "$r" commit -q -am ahead ;;
      3) git -C "$r" reset -q --hard HEAD~2 ;;
      4) printf 'stash\n' >>"$r/test/file3.txt"; git -C "$r" stash -q ;;
      5) git -C "$r" remote remove origin ;;
      6) git -C "$r" checkout -q HEAD~1 ;;
      *) ;;
    esac
    echo "repo$i = $r"
  done
} >"$dir/repos.ini"
rm -rf "$tpl"
echo "$n repositories in $dir/repos" >&2
