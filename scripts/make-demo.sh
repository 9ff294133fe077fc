#!/usr/bin/env bash
# Makes demo repositories in varied states under DIR (default build/demo) and DIR/repos.ini.
# Everything is made anew on each run; nothing outside DIR is touched.
set -euo pipefail
dir=${1:-build/demo}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
rm -rf "$dir/repos" "$dir/remotes" "$dir/home" "$dir/repos.ini"
mkdir -p "$dir/repos" "$dir/remotes" "$dir/home"

export HOME="$dir/home" GIT_CONFIG_NOSYSTEM=1 LC_ALL=C
export GIT_AUTHOR_NAME="Demo User" GIT_AUTHOR_EMAIL="demo@example.com"
export GIT_COMMITTER_NAME="Demo User" GIT_COMMITTER_EMAIL="demo@example.com"
git config --global init.defaultBranch main
git config --global advice.detachedHead false

at() {  # at "N days ago" git ARGS...: run git with author and committer dates N days in the past
  local when; when=$(date -d "$1" '+%Y-%m-%dT%H:%M:%S')
  shift
  GIT_AUTHOR_DATE="$when" GIT_COMMITTER_DATE="$when" git "$@"
}
commit() {  # commit REPO "WHEN" FILE CONTENT MESSAGE
  printf '%s\n' "$4" >"$1/$3"
  git -C "$1" add "$3"
  at "$2" -C "$1" commit -q -m "$5"
}
with_remote() {  # with_remote NAME: a repository cloned from a bare remote of the same name
  git init -q --bare "$dir/remotes/$1.git"
  git clone -q "$dir/remotes/$1.git" "$dir/repos/$1" 2>/dev/null
  commit "$dir/repos/$1" "20 days ago" README.md "# $1" "Start $1"
  git -C "$dir/repos/$1" push -q -u origin main
}

# api: clean and in sync with its upstream.
with_remote api
commit "$dir/repos/api" "2 days ago" server.go "package main" "Add server"
git -C "$dir/repos/api" push -q

# web-shop: uncommitted changes and two commits not yet pushed.
with_remote web-shop
commit "$dir/repos/web-shop" "3 hours ago" app.js "console.log(1)" "Add app"
commit "$dir/repos/web-shop" "1 hours ago" style.css "body {}" "Add style"
printf 'console.log(2)\n' >"$dir/repos/web-shop/app.js"
printf 'new\n' >"$dir/repos/web-shop/notes.md"
printf 'x\n' >"$dir/repos/web-shop/Makefile"

# docs: a colleague pushed a commit that was fetched but not merged.
with_remote docs
git clone -q "$dir/remotes/docs.git" "$dir/colleague-docs"
commit "$dir/colleague-docs" "5 hours ago" guide.md "Guide" "Write guide"
git -C "$dir/colleague-docs" push -q
git -C "$dir/repos/docs" fetch -q
rm -rf "$dir/colleague-docs"

# notebook: local only, with a stash and an old branch nobody touched for two months.
mkdir -p "$dir/repos/notebook"
git -C "$dir/repos/notebook" init -q
commit "$dir/repos/notebook" "70 days ago" ideas.txt "ideas" "First ideas"
git -C "$dir/repos/notebook" branch old-experiment
commit "$dir/repos/notebook" "1 days ago" ideas.txt "more ideas" "More ideas"
printf 'draft\n' >>"$dir/repos/notebook/ideas.txt"
git -C "$dir/repos/notebook" stash -q

# infra: detached HEAD on an older commit, otherwise clean.
with_remote infra
commit "$dir/repos/infra" "4 days ago" main.tf "terraform {}" "Add terraform"
git -C "$dir/repos/infra" push -q
git -C "$dir/repos/infra" checkout -q HEAD~1

cat >"$dir/repos.ini" <<INI
# Demo repositories made by scripts/make-demo.sh
[projects]
api      = $dir/repos/api
web-shop = $dir/repos/web-shop
docs     = $dir/repos/docs
notebook = $dir/repos/notebook
infra    = $dir/repos/infra
archive  = $dir/repos/archive-moved-away

[general]
replace_path_prefix = $dir/repos
replace_with        = demo

[settings]
show_summary = true
INI
echo "demo repositories in $dir/repos, configuration in $dir/repos.ini"
