#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets that read git's binary files: small repositories
# built with the git CLI in a temporary directory, whose files are copied to
# fuzz/corpus/<target>/ (index, splitindex, looseobject, commitgraph, shallow). Existing seeds
# of those targets are replaced; fuzz/corpus/ini is left alone.
# Usage: fuzz/make-seeds.sh
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A repeatable git: no user or system configuration, fixed identity and dates, and nothing
# packed or collected behind the script's back.
export HOME="$work/home" GIT_CONFIG_NOSYSTEM=1 LC_ALL=C TZ=UTC
export GIT_AUTHOR_NAME=Seed GIT_AUTHOR_EMAIL=seed@example.com
export GIT_COMMITTER_NAME=Seed GIT_COMMITTER_EMAIL=seed@example.com
mkdir -p "$HOME"
git config --global init.defaultBranch main
git config --global gc.auto 0
git config --global maintenance.auto false
git config --global fetch.writeCommitGraph false
git config --global core.commitGraph true
git config --global protocol.file.allow always

tick=1700000000
commit() {  # commit <repo> <message> [git commit options...]
  local repo="$1" message="$2"
  shift 2
  tick=$((tick + 3600))
  GIT_AUTHOR_DATE="@$tick +0000" GIT_COMMITTER_DATE="@$tick +0000" \
    git -C "$repo" commit -q --allow-empty -m "$message" "$@"
}

out_dir() {  # out_dir <target>: the emptied corpus folder of a target
  rm -rf "${here:?}/corpus/$1"
  mkdir -p "$here/corpus/$1"
}

# The payload of the index extension `sig` in `file` (after its 8-byte header), on stdout.
extension() {
  local file="$1" sig="$2" at size
  at="$(grep -obUa -- "$sig" "$file" | tail -n 1 | cut -d: -f1)"
  [ -n "$at" ] || return 1
  size="$(od -An -tu1 -j $((at + 4)) -N4 "$file" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}')"
  tail -c +$((at + 9)) "$file" | head -c "$size"
}

# ---------------------------------------------------------------- index
out_dir index
r="$work/plain"
git init -q "$r"
mkdir -p "$r/src/lib" "$r/doc"
printf 'one\n' >"$r/a.txt"
printf 'two\n' >"$r/src/main.c"
printf 'three\n' >"$r/src/lib/util.c"
printf 'four\n' >"$r/doc/readme"
printf '#!/bin/sh\n' >"$r/run.sh"
chmod +x "$r/run.sh"
ln -s a.txt "$r/alias"
git -C "$r" add -A
# A submodule's commit, recorded without a submodule checkout.
git -C "$r" update-index --add --cacheinfo 160000,1111111111111111111111111111111111111111,sub
commit "$r" first
git -C "$r" update-index --index-version 2
cp "$r/.git/index" "$here/corpus/index/v2-tree"
git -C "$r" update-index --index-version 4
cp "$r/.git/index" "$here/corpus/index/v4"
git -C "$r" update-index --index-version 2
# Intent-to-add sets an extended flag, which makes the index version 3.
printf 'new\n' >"$r/src/new.c"
git -C "$r" add -N src/new.c
cp "$r/.git/index" "$here/corpus/index/v3-intent-to-add"
git -C "$r" update-index --index-version 4
cp "$r/.git/index" "$here/corpus/index/v4-intent-to-add"
git -C "$r" update-index --index-version 2
git -C "$r" rm -q --cached src/new.c
# The untracked cache, and the end-of-entries and offset-table extensions.
git -C "$r" config core.untrackedCache true
git -C "$r" update-index --untracked-cache
git -C "$r" status -uall >/dev/null
cp "$r/.git/index" "$here/corpus/index/untracked-cache"
git -C "$r" config index.recordEndOfIndexEntries true
git -C "$r" config index.recordOffsetTable true
git -C "$r" config index.threads 2
git -C "$r" update-index --force-write-index
cp "$r/.git/index" "$here/corpus/index/offset-table"
# An empty index, and one whose cache-tree is invalidated.
e="$work/empty"
git init -q "$e"
git -C "$e" update-index --force-write-index
cp "$e/.git/index" "$here/corpus/index/empty"
printf 'changed\n' >"$r/src/lib/util.c"
git -C "$r" -c index.recordOffsetTable=false -c index.recordEndOfIndexEntries=false \
  add src/lib/util.c
cp "$r/.git/index" "$here/corpus/index/tree-invalidated"

# Conflicts: every stage, and the resolve-undo record once one is resolved.
c="$work/conflict"
git init -q "$c"
printf 'base\n' >"$c/both"
printf 'base\n' >"$c/ours-deleted"
printf 'keep\n' >"$c/keep"
git -C "$c" add -A
commit "$c" base
git -C "$c" checkout -q -b side
printf 'side\n' >"$c/both"
printf 'side\n' >"$c/ours-deleted"
printf 'side added\n' >"$c/added"
git -C "$c" add -A
commit "$c" side
git -C "$c" checkout -q main
printf 'main\n' >"$c/both"
git -C "$c" rm -q ours-deleted
printf 'main added\n' >"$c/added"
git -C "$c" add -A
commit "$c" main
git -C "$c" merge -q side >/dev/null 2>&1 || true
cp "$c/.git/index" "$here/corpus/index/conflicts"
printf 'resolved\n' >"$c/both"
git -C "$c" add both
cp "$c/.git/index" "$here/corpus/index/resolve-undo"

# A sparse checkout: skip-worktree entries, then a sparse index with sparse-directory entries.
s="$work/sparse"
git init -q "$s"
mkdir -p "$s/in/deep" "$s/out/deep" "$s/out2"
for f in in/a in/deep/b out/c out/deep/d out2/e top; do printf '%s\n' "$f" >"$s/$f"; done
git -C "$s" add -A
commit "$s" tree
git -C "$s" sparse-checkout set --cone in
cp "$s/.git/index" "$here/corpus/index/skip-worktree"
git -C "$s" sparse-checkout init --cone --sparse-index
git -C "$s" sparse-checkout set in
cp "$s/.git/index" "$here/corpus/index/sparse-index"
git -C "$s" update-index --index-version 4
cp "$s/.git/index" "$here/corpus/index/sparse-index-v4"

# ---------------------------------------------------------------- split index
out_dir splitindex
p="$work/split"
git init -q "$p"
for i in 1 2 3 4 5 6 7 8 9 10; do printf '%s\n' "$i" >"$p/f$i"; done
git -C "$p" add -A
commit "$p" files
git -C "$p" config splitIndex.maxPercentChange 100
git -C "$p" update-index --split-index
split_seed() {  # split_seed <name>: the split index of $p followed by the shared index it names
  local shared
  shared="sharedindex.$(extension "$p/.git/index" link | head -c 20 | od -An -tx1 | tr -d ' \n')"
  cat "$p/.git/index" "$p/.git/$shared" >"$here/corpus/splitindex/$1"
  # The link's bitmaps on their own, for the bitmap decoder: the delete bitmap (8 bytes of
  # lengths, its words, a 4-byte marker position), then the replace bitmap.
  extension "$p/.git/index" link | tail -c +21 >"$work/bitmaps"
  [ -s "$work/bitmaps" ] || return 0
  local words
  words="$(od -An -tu1 -j4 -N4 "$work/bitmaps" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}')"
  head -c $((12 + 8 * words)) "$work/bitmaps" >"$here/corpus/splitindex/$1.delete.ewah"
  tail -c +$((13 + 8 * words)) "$work/bitmaps" >"$here/corpus/splitindex/$1.replace.ewah"
}
split_seed unchanged
printf 'changed\n' >"$p/f3"
printf 'changed\n' >"$p/f7"
git -C "$p" add f3 f7
split_seed replaced
git -C "$p" rm -q --cached f5 f9
split_seed replaced-deleted
printf 'new\n' >"$p/f0" && printf 'new\n' >"$p/g"
git -C "$p" add f0 g
split_seed replaced-deleted-added
# Larger bitmaps, with runs of ones and literal words, in an index of version 4.
q="$work/split-large"
git init -q "$q"
for i in $(seq 1 300); do printf '%s\n' "$i" >"$q/f$i"; done
git -C "$q" add -A
commit "$q" files
git -C "$q" config splitIndex.maxPercentChange 100
git -C "$q" update-index --index-version 4
git -C "$q" update-index --split-index
git -C "$q" rm -q --cached $(seq -f 'f%g' 1 150)
for i in $(seq 200 3 290); do printf 'x\n' >"$q/f$i"; git -C "$q" add "f$i"; done
p="$q"
split_seed large-runs

# ---------------------------------------------------------------- loose objects
out_dir looseobject
o="$work/objects"
git init -q "$o"
copy_object() {  # copy_object <name> <id>
  cp "$o/.git/objects/${2:0:2}/${2:2}" "$here/corpus/looseobject/$1"
}
copy_object blob-empty "$(git -C "$o" hash-object -w --stdin </dev/null)"
copy_object blob "$(printf 'hello\n' | git -C "$o" hash-object -w --stdin)"
copy_object blob-binary "$(head -c 3000 /dev/urandom | git -C "$o" hash-object -w --stdin)"
copy_object blob-repetitive "$(seq 1 2000 | git -C "$o" hash-object -w --stdin)"
# Level 0 stores the deflate blocks uncompressed: the header text stands in the file as is.
copy_object blob-stored "$(printf 'stored\n' | git -C "$o" -c core.looseCompression=0 hash-object -w --stdin)"
mkdir -p "$o/dir"
printf 'x\n' >"$o/dir/x" && printf 'y\n' >"$o/y"
git -C "$o" add -A
copy_object tree "$(git -C "$o" write-tree)"
copy_object tree-nested "$(git -C "$o" rev-parse "$(git -C "$o" write-tree):dir")"
commit "$o" "a commit"
copy_object commit "$(git -C "$o" rev-parse HEAD)"
commit "$o" "a second commit" -m "with a body"
copy_object commit-parent "$(git -C "$o" rev-parse HEAD)"
GIT_COMMITTER_DATE="@$tick +0000" git -C "$o" tag -a -m "a tag" v1
copy_object tag "$(git -C "$o" rev-parse v1)"
GIT_COMMITTER_DATE="@$tick +0000" git -C "$o" -c core.looseCompression=0 tag -a -m stored v2
copy_object tag-stored "$(git -C "$o" rev-parse v2)"

# ---------------------------------------------------------------- commit-graph
out_dir commitgraph
g="$work/graph"
git init -q "$g"
commit "$g" root
root="$(git -C "$g" rev-parse HEAD)"
for b in b1 b2 b3; do
  git -C "$g" checkout -q -b "$b" "$root"
  commit "$g" "$b"
done
git -C "$g" checkout -q main
# An octopus merge of four parents needs the extra-edge chunk.
GIT_AUTHOR_DATE="@$((tick + 1)) +0000" GIT_COMMITTER_DATE="@$((tick + 1)) +0000" \
  git -C "$g" merge -q --no-edit b1 b2 b3 >/dev/null
for i in 1 2 3; do commit "$g" "after $i"; done
graph_file() { cp "$g/.git/objects/info/commit-graph" "$here/corpus/commitgraph/$1"; }
git -C "$g" commit-graph write --reachable
graph_file generation-data
git -C "$g" -c commitGraph.generationVersion=1 commit-graph write --reachable
graph_file topological-levels
git -C "$g" commit-graph write --reachable --changed-paths
graph_file changed-paths
# A commit dated long before its parent: the distance of its corrected date from its own
# date does not fit 31 bits, so it goes to the generation-data overflow chunk.
GIT_AUTHOR_DATE="@4000000000 +0000" GIT_COMMITTER_DATE="@4000000000 +0000" \
  git -C "$g" commit -q --allow-empty -m "far future"
GIT_AUTHOR_DATE="@1700000000 +0000" GIT_COMMITTER_DATE="@1700000000 +0000" \
  git -C "$g" commit -q --allow-empty -m "back to the present"
git -C "$g" commit-graph write --reachable
graph_file generation-overflow
# A chain of layers: each split write adds one on top of those before it.
rm -f "$g/.git/objects/info/commit-graph"
git -C "$g" reset -q --hard b1
git -C "$g" commit-graph write --reachable --split=no-merge
for step in 1 2 3; do
  commit "$g" "layer $step"
  [ "$step" = 2 ] && git -C "$g" merge -q --no-edit b2 b3 >/dev/null
  git -C "$g" commit-graph write --reachable --split=no-merge
done
chain="$g/.git/objects/info/commit-graphs"
layers=()
while read -r hash; do layers+=("$chain/graph-$hash.graph"); done <"$chain/commit-graph-chain"
cat "${layers[@]}" >"$here/corpus/commitgraph/chain-${#layers[@]}-layers"
cp "${layers[0]}" "$here/corpus/commitgraph/chain-base"

# ---------------------------------------------------------------- shallow
out_dir shallow
h="$work/history"
git init -q "$h"
commit "$h" one
for b in x y; do
  git -C "$h" checkout -q -b "$b"
  commit "$h" "$b 1"
  commit "$h" "$b 2"
  git -C "$h" checkout -q main
done
commit "$h" two
GIT_AUTHOR_DATE="@$((tick + 1)) +0000" GIT_COMMITTER_DATE="@$((tick + 1)) +0000" \
  git -C "$h" merge -q --no-edit x y >/dev/null
clone_shallow() {  # clone_shallow <name> <clone options...>
  local name="$1"
  shift
  rm -rf "$work/clone"
  git clone -q "$@" "file://$h" "$work/clone" 2>/dev/null
  cp "$work/clone/.git/shallow" "$here/corpus/shallow/$name"
}
clone_shallow depth-1 --depth 1
clone_shallow depth-2-all-branches --depth 2 --no-single-branch
clone_shallow since --shallow-since="@$((tick - 2 * 3600))" --no-single-branch
# Without the final newline, and with upper-case digits and junk lines between the ids.
head -c -1 "$here/corpus/shallow/depth-2-all-branches" >"$here/corpus/shallow/no-final-newline"
{
  tr 'a-f' 'A-F' <"$here/corpus/shallow/depth-1"
  printf 'not an id\n\n'
  sed 's/$/ trailing text/' "$here/corpus/shallow/depth-2-all-branches"
} >"$here/corpus/shallow/mixed"

for target in index splitindex looseobject commitgraph shallow; do
  printf '%-12s %3d files %8d bytes\n' "$target" "$(ls "$here/corpus/$target" | wc -l)" \
    "$(cat "$here/corpus/$target"/* | wc -c)"
done
