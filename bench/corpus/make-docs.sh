#!/usr/bin/env bash
# Makes a repository of real documentation from this machine: the manual pages, the package
# documentation, the C headers and the editor's runtime files (about 41,000 files in 2,400
# directories of very different sizes on a Debian 12 development machine; the count depends on
# what is installed). It stands in for a clone of a large documentation project where the
# machine cannot reach one: real names, depths and file sizes, with history of several commits.
#   bench/corpus/make-docs.sh DIR
set -euo pipefail
repo=$1
rm -rf "$repo"
mkdir -p "$repo"
git -C "$repo" init -q -b main
git -C "$repo" config gc.auto 0
for src in /usr/share/man /usr/share/doc /usr/include /usr/share/vim; do
  [ -d "$src" ] || continue
  dest="$repo/${src#/usr/}"
  mkdir -p "$(dirname "$dest")"
  # Symbolic links stay links (git stores them); unreadable files are skipped.
  cp -a "$src" "$dest" 2>/dev/null || true
done
ident=(-c user.name=Bench -c user.email=bench@example.com)
git -C "$repo" add -A
git -C "$repo" "${ident[@]}" commit -q -m "import"
# A little history over the tree, as a real clone has.
for i in 1 2 3 4 5; do
  git -C "$repo" ls-files | awk -v k="$i" 'NR % 997 == k' | while read -r f; do
    [ -L "$repo/$f" ] || echo "edit $i" >>"$repo/$f"
  done
  git -C "$repo" "${ident[@]}" commit -q -am "edit $i"
done
git -C "$repo" gc -q
sleep 1
git -C "$repo" status --porcelain -uall >/dev/null
