#!/usr/bin/env bash
# Builds the Debian package build/korvane_<version>_<arch>.deb: a release build in build-pkg/
# with Debian's hardening flags, installed under /usr into a staging tree, stripped, with
# Depends computed from the libraries the binary links.
#   scripts/package.sh                 the package, its path printed on the last line
# KORVANE_MAINTAINER overrides the maintainer field ("Name <address>").
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package
umask 022

builddir=build-pkg
maintainer=${KORVANE_MAINTAINER:-Korvane developers <maintainers@korvane.dev>}

# The flags Debian builds its packages with: every hardening option, fortified functions, full
# RELRO with immediate binding.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$builddir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr "${launcher[@]}" \
  -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$builddir" --target korvane

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$builddir/CMakeCache.txt")
arch=$(dpkg --print-architecture)
[ -n "$version" ] || { echo "package: no version in $builddir/CMakeCache.txt" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root="$stage/root"
DESTDIR="$root" cmake --install "$builddir" >/dev/null

strip --remove-section=.comment --remove-section=.note --strip-unneeded "$root/usr/bin/korvane"
gzip -9n "$root/usr/share/man/man1/korvane.1"

doc="$root/usr/share/doc/korvane"
gzip -9n "$doc/README.md"
# Debian keeps the licence in the machine-readable copyright file, not as a file of its own.
{
  echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
  echo "Upstream-Name: korvane"
  echo "Source: https://korvane.dev/products/korvane/"
  echo
  echo "Files: *"
  echo "Copyright: $(sed -n 's/^Copyright (c) //p' LICENSE)"
  echo "License: Expat"
  sed -n '/^Permission is hereby granted/,$p' LICENSE | sed 's/^$/./; s/^/ /'
} >"$doc/copyright"
rm "$doc/LICENSE"
{
  echo "korvane ($version) unstable; urgency=medium"
  echo
  echo "  * Package built from the korvane source tree."
  echo
  echo " -- $maintainer  $(LC_ALL=C date -R -d "@$(git log -1 --format=%ct 2>/dev/null || date +%s)")"
} | gzip -9n >"$doc/changelog.gz"

# Depends from the shared libraries the binary links; dpkg-shlibdeps reads a debian/control.
mkdir -p "$stage/src/debian" "$root/DEBIAN"
printf 'Source: korvane\n\nPackage: korvane\nArchitecture: any\n' >"$stage/src/debian/control"
depends=$(cd "$stage/src" && dpkg-shlibdeps -O "$root/usr/bin/korvane" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

installed_size=$(du -sk --apparent-size --exclude=DEBIAN "$root" | cut -f1)
cat >"$root/DEBIAN/control" <<CONTROL
Package: korvane
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $installed_size
Depends: $depends
Section: vcs
Priority: optional
Homepage: https://korvane.dev/products/korvane/
Description: report which local Git repositories need attention
 korvane reads the list of repositories to watch from repos.ini, inspects
 them all in parallel without changing anything, and reports uncommitted
 changes, commits to push or pull, stashes, stale branches and repositories
 without a remote.
 .
 The report is a coloured terminal table, a JSON document for scripts, or a
 self-contained HTML document for e-mail; an example script mails it from
 cron when something needs attention.
CONTROL
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p build
deb="build/korvane_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
