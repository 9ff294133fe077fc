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
export HOME="$dir/home" GIT_CONFIG_NOSYSTEM=1 LC_ALL=C
export GIT_AUTHOR_NAME=Bench GIT_AUTHOR_EMAIL=bench@example.com
export GIT_COMMITTER_NAME=Bench GIT_COMMITTER_EMAIL=bench@example.com
export GIT_AUTHOR_DATE=2024-01-02T03:04:05Z GIT_COMMITTER_DATE=2024-01-02T03:04:05Z
git config --global init.defaultBranch main
git config --global advice.detachedHead false

# One template repository with a few dozen files and some history, copied for every entry.
tpl="$dir/template"
git init -q "$tpl"
for d in src docs test; do
  mkdir -p "$tpl/$d"
  for f in $(seq 1 10); do printf 'line %s\n' "$f" >"$tpl/$d/file$f.txt"; done
done
git -C "$tpl" add -A && git -C "$tpl" commit -q -m initial
for c in $(seq 1 20); do
  printf 'change %s\n' "$c" >>"$tpl/src/file1.txt"
  git -C "$tpl" commit -q -am "change $c"
done
git -C "$tpl" branch feature
git init -q --bare "$dir/remotes/template.git"
git -C "$tpl" push -q "$dir/remotes/template.git" main feature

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
