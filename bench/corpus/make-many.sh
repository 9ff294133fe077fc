#!/usr/bin/env bash
# Makes N (default 10000) small repositories under DIR/repos, the same repositories and states as
# bench/corpus/make-corpus.sh (30 files, 21 commits, a remote with main and feature; states cycling
# through clean, dirty, ahead, behind, stashed, no remote, detached HEAD), and DIR/repos.ini
# naming them. Each state is prepared once with git; every repository is then a copy of its
# state's prepared directory in which the object files are hard links (they are never written),
# and finally every index is settled (`git update-index --refresh`), so that no program that
# reads the corpus has to hash a file whose stat data only looks changed.
#   bench/corpus/make-many.sh DIR [N]
# About a minute and a half for 10,000 on the shared two-core machine; 3.3 GB of disk space.
set -euo pipefail
dir=$1
n=${2:-10000}
rm -rf "$dir"
mkdir -p "$dir/repos" "$dir/remotes" "$dir/home" "$dir/states"
dir=$(cd "$dir" && pwd)
started=$SECONDS
# The template of bench/corpus/make-corpus.sh: a few dozen files and some history.
. "$(dirname "$0")/corpus-template.sh"
# The shared history in one pack, as a clone has it; what each state adds stays loose.
[ "${OBJECTS:-packed}" = loose ] || git -C "$tpl" repack -adq

# One prepared directory per state, made as bench/corpus/make-corpus.sh makes each repository; the
# state of repository i is i % 7, as there.
for s in 0 1 2 3 4 5 6; do
  r="$dir/states/$s"
  make_state "$r" "$s"
  mv "$r/.git/objects" "$dir/states/objects-$s"
done
rm -rf "$tpl"

# The copies: the working tree and the git directory copied, the object files hard-linked (git
# never writes an object file in place, so the links stay shared). Two copiers share the work,
# one taking the odd and one the even numbers.
width=${#n}
copy() {
  local i r s
  for ((i = $1; i <= n; i += 2)); do
    printf -v r '%s/repos/repo%0*d' "$dir" "$width" "$i"
    s=$((i % 7))
    cp -a "$dir/states/$s" "$r"
    cp -al "$dir/states/objects-$s" "$r/.git/objects"
  done
}
copy 1 &
odd=$!
copy 2 &
wait "$odd"
wait $!
echo "copied in $((SECONDS - started)) s" >&2

{
  echo "[projects]"
  for ((i = 1; i <= n; i++)); do
    printf 'repo%0*d = %s/repos/repo%0*d\n' "$width" "$i" "$dir" "$width" "$i"
  done
} >"$dir/repos.ini"

# Settled indexes: the copies' files have new inode and change times, which the index records.
# The index must be written in a later second than the files, or git keeps their entries
# racily clean and every reader hashes them again.
sleep 1
find "$dir/repos" -mindepth 1 -maxdepth 1 -type d -print0 |
  xargs -0 -P 2 -n 50 sh -c 'for r; do git -C "$r" update-index -q --refresh >/dev/null || true; done' sh
echo "$n repositories in $dir/repos, $((SECONDS - started)) s" >&2
