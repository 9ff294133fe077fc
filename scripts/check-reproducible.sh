#!/usr/bin/env bash
# Checks that the Debian package is reproducible: builds the last commit twice with
# `dpkg-buildpackage -us -uc -b`, each time in a fresh clone in its own folder (the second deeper,
# with another name, its files dated years before the commit as in an old tarball), at different
# times, with another time zone, locale and umask, and SOURCE_DATE_EPOCH the time of the commit,
# then compares the .deb files byte for byte. On a
# difference, diffoscope shows it (or, without diffoscope, a listing of the packages and of the
# files that differ).
#   scripts/check-reproducible.sh [WORK_DIR]   WORK_DIR (default: a temporary folder) keeps the
#                                              clones, the packages and the build logs
# The tests are not part of these builds (nocheck): they do not change the package.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package
root=$PWD

if [ $# -gt 0 ]; then
  work=$1
  rm -rf "$work"
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
commit=$(git rev-parse HEAD)
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "check-reproducible: the working tree has changes; building the last commit ($commit) without them" >&2

# build NAME DIR FILE_DATE: clones the commit into DIR, dates its files FILE_DATE unless that is
# empty, and builds it there; the packages go to $work/NAME/. The rest of the arguments are
# environment settings for the build.
build() {
  local name=$1 dir=$2 file_date=$3
  shift 3
  mkdir -p "$(dirname "$dir")" "$work/$name"
  git clone -q --no-local "$root" "$dir"
  git -C "$dir" checkout -q "$commit"
  if [ -n "$file_date" ]; then
    find "$dir" -path "$dir/.git" -prune -o -exec touch -h -d "$file_date" {} +
  fi
  local epoch start=$SECONDS
  epoch=$(git -C "$dir" log -1 --format=%ct)
  if ! (cd "$dir" && env "$@" SOURCE_DATE_EPOCH="$epoch" DEB_BUILD_OPTIONS=nocheck \
    DEB_BUILD_PROFILES=nocheck dpkg-buildpackage -us -uc -b -J) >"$work/$name/build.log" 2>&1; then
    tail -n 40 "$work/$name/build.log" >&2
    echo "check-reproducible: build $name failed (log in $work/$name/build.log)" >&2
    exit 1
  fi
  mv "$(dirname "$dir")"/*.deb "$work/$name/"
  echo "check-reproducible: build $name in $dir took $((SECONDS - start))s" >&2
}

build first "$work/a/korvane" "" TZ=UTC LC_ALL=C.UTF-8
# A second later at the least, so that no file time of the two clones can agree by chance.
sleep 1
(umask 002 && build second "$work/second/build/area/korvane-source" "2001-02-03 04:05:06" \
  TZ=Pacific/Kiritimati LC_ALL=C)

status=0
for deb in "$work"/first/*.deb; do
  name=$(basename "$deb")
  other=$work/second/$name
  if [ ! -e "$other" ]; then
    echo "DIFFERENT: $name was built only the first time"
    status=1
  elif cmp -s "$deb" "$other"; then
    echo "identical: $name ($(stat -c %s "$deb") bytes, sha256 $(sha256sum "$deb" | cut -c1-16))"
  else
    echo "DIFFERENT: $name"
    status=1
    if command -v diffoscope >/dev/null; then
      diffoscope --text - "$deb" "$other" | head -n 200 || true
    else
      diff <(dpkg-deb -c "$deb") <(dpkg-deb -c "$other") || true
      mkdir -p "$work/x1/$name" "$work/x2/$name"
      dpkg-deb -R "$deb" "$work/x1/$name"
      dpkg-deb -R "$other" "$work/x2/$name"
      diff -rq "$work/x1/$name" "$work/x2/$name" || true
    fi
  fi
done
for deb in "$work"/second/*.deb; do
  [ -e "$work/first/$(basename "$deb")" ] || {
    echo "DIFFERENT: $(basename "$deb") was built only the second time"
    status=1
  }
done
[ "$status" -eq 0 ] && echo "check-reproducible: the two builds of $commit are byte-identical"
exit "$status"
