#!/usr/bin/env bash
# Builds the Debian package build/korvane_<version>_<arch>.deb with `dpkg-buildpackage -us -uc -b`
# from debian/. The build runs on a copy of the source tree (the files git knows, as they are in
# the working tree) in build-pkg/korvane-<version>/, without the tests (nocheck: scripts/test.sh
# runs them), and with SOURCE_DATE_EPOCH set to the time of the last commit, so that one commit
# always gives the same package, byte for byte (scripts/check-reproducible.sh checks that).
#   scripts/package.sh    the package, its path printed on the last line
# The build's output is in build-pkg/build.log; build-pkg/ also keeps the debugging symbols
# (korvane-dbgsym), the .buildinfo and the .changes. KORVANE_PACKAGE_TESTS=1 runs the tests'
# quick set inside the package build as well.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package
umask 022

version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg --print-architecture)
out=build-pkg
src=$out/korvane-$version
rm -rf "$out"
mkdir -p "$src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
  # Tracked and new files that are not ignored, without the build folder of a dpkg-buildpackage
  # run in this tree; a tracked file deleted from the disk stays out.
  git ls-files -z --cached --others --exclude-standard -x '/obj-*/' |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$src"
else
  # A tree without git (an unpacked source package): everything but the build folders, and
  # dpkg-buildpackage takes the time from debian/changelog.
  tar --exclude='./build*' --exclude='./obj-*' -cf - . | tar -xf - -C "$src"
fi

if [ "${KORVANE_PACKAGE_TESTS:-0}" != 1 ]; then
  export DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" DEB_BUILD_PROFILES="nocheck ${DEB_BUILD_PROFILES:-}"
fi
log=$out/build.log
start=$SECONDS
if ! (cd "$src" && dpkg-buildpackage -us -uc -b -J) >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "package: dpkg-buildpackage failed (the whole output is in $log)" >&2
  exit 1
fi
echo "package: dpkg-buildpackage took $((SECONDS - start))s (output in $log)" >&2

deb=build/korvane_${version}_${arch}.deb
mkdir -p build
cp "$out/korvane_${version}_${arch}.deb" "$deb"
echo "$deb"
