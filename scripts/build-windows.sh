#!/usr/bin/env bash
# Cross-compiles korvane's dependencies for 64-bit Windows with Debian's mingw-w64 toolchain.
#   scripts/build-windows.sh           the dependencies, static, into build-windows/prefix
#   scripts/build-windows.sh smoke     that, then a small libgit2 program run under Wine on a
#                                      repository made with git, compared with git's answer
#   scripts/build-windows.sh korvane   that, then configures and builds korvane.exe and the
#                                      unit tests that need no POSIX system in
#                                      build-windows/korvane with cmake/mingw-w64-x86_64.cmake
#   scripts/build-windows.sh check     that, then runs those unit tests under Wine and compares
#                                      korvane.exe with the Linux binary on repositories made
#                                      with git (scripts/windows/check.sh); fails on any
#                                      difference
#   scripts/build-windows.sh zip       the dependencies and korvane.exe, then the download
#                                      build-windows/korvane-<version>-windows-x86_64.zip: the
#                                      stripped korvane.exe, README.md, LICENSE.txt and the
#                                      manual page as text (korvane.txt), with Windows line
#                                      breaks; then runs `korvane.exe -version` from the
#                                      unpacked zip under Wine
#
# The dependencies are Debian 12's own source packages, pinned below, fetched with
# `apt-get source` through a private apt configuration under build-windows/apt (the system's
# apt sources are never touched) and built with their own build files. Each is built once:
# build-windows/deps/<name>-<version>/ keeps a stamp keyed by the version and the build
# options, and a dependency whose stamp exists is skipped. zlib is Debian's binary package
# libz-mingw-w64-dev; GoogleTest is built from Debian's googletest package, which ships its
# source in /usr/src/googletest. The build directory is $KORVANE_WINDOWS_BUILD, or build-windows.
# A clean machine builds the dependencies once (10 to 20 minutes); later runs reuse them.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${KORVANE_WINDOWS_BUILD:-$root/build-windows}
mkdir -p "$out"
out=$(cd "$out" && pwd)
prefix=$out/prefix
toolchain=$root/cmake/mingw-w64-x86_64.cmake
triple=x86_64-w64-mingw32
cc=$triple-gcc-posix
cxx=$triple-g++-posix
mirror=${KORVANE_DEBIAN_MIRROR:-http://deb.debian.org}
mode=${1:-deps}

# Debian 12 (bookworm) source package versions. The Linux build uses the same upstream
# versions; the security archive's rebuilds of libgit2 and pcre2 are not always served as
# sources, so the pins are the point-release versions from bookworm main.
declare -A pin=(
  [http-parser]=2.9.4-5
  [pcre2]=10.42-1
  [utf8proc]=2.8.0-1
  [fmtlib]=9.1.0+ds1-2
  [libgit2]=1.5.1+ds-1+deb12u1
)
order=(http-parser pcre2 utf8proc fmtlib libgit2 googletest)

say() { echo "build-windows: $*" >&2; }
die() {
  say "$*"
  exit 1
}

case $mode in
deps | smoke | korvane | check | zip) ;;
*) die "unknown mode '$mode' (expected deps, smoke, korvane, check or zip)" ;;
esac

# What the build and the checks need, as scripts/install-deps.sh lists it.
install_packages() { "$root/scripts/install-deps.sh" windows; }

# A private apt configuration that knows only bookworm's deb-src entries; its lists, cache
# and state live under $out/apt.
aptdir=$out/apt
apt_opts=(
  -o "Dir::Etc::SourceList=$aptdir/sources.list"
  -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$aptdir/lists"
  -o "Dir::Cache=$aptdir/cache"
  -o APT::Sandbox::User=root
)
apt_ready=

apt_prepare() {
  [ -n "$apt_ready" ] && return 0
  mkdir -p "$aptdir/lists/partial" "$aptdir/cache/archives/partial"
  local key=/usr/share/keyrings/debian-archive-keyring.gpg
  [ -r "$key" ] || die "$key is missing (package debian-archive-keyring)"
  cat >"$aptdir/sources.list" <<EOF
deb-src [signed-by=$key] $mirror/debian bookworm main
deb-src [signed-by=$key] $mirror/debian bookworm-updates main
deb-src [signed-by=$key] $mirror/debian-security bookworm-security main
EOF
  if ! ls "$aptdir"/lists/*Sources* >/dev/null 2>&1; then
    say "reading the bookworm source lists into $aptdir"
    apt-get "${apt_opts[@]}" update -qq >/dev/null || die "apt-get update of the private source lists failed"
  fi
  apt_ready=1
}

# Fetches and unpacks source package $1 at the pinned version into $out/src/$1_<version>/ and
# prints the unpacked tree's path.
fetch_source() {
  local name=$1 version=${pin[$1]}
  local dir=$out/src/${name}_$version
  if [ ! -e "$dir/.fetched" ]; then
    apt_prepare
    local have
    have=$(apt-cache "${apt_opts[@]}" showsrc --only-source "$name" 2>/dev/null | sed -n 's/^Version: //p' | sort -u) || true
    if ! grep -qxF -- "$version" <<<"$have"; then
      have=$(paste -sd' ' <<<"$have")
      die "source package $name $version is not available from $mirror (bookworm has: ${have:-none})"
    fi
    rm -rf "$dir"
    mkdir -p "$dir"
    say "fetching $name $version"
    if ! (cd "$dir" && apt-get "${apt_opts[@]}" source -qq "$name=$version" >"$dir/fetch.log" 2>&1); then
      cat "$dir/fetch.log" >&2
      die "could not fetch source package $name $version (see above)"
    fi
    touch "$dir/.fetched"
  fi
  local tree
  tree=$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  [ -n "$tree" ] || die "source package $name $version unpacked nothing in $dir"
  echo "$tree"
}

# Static-only prefix: what pkg-config calls private (the libraries behind a static archive) is
# what every consumer links, so merge it into the public fields.
flatten_pc() {
  local pc
  for pc in "$prefix"/lib/pkgconfig/*.pc; do
    [ -e "$pc" ] || continue
    awk '
      /^Libs.private:/     { lp = lp " " substr($0, index($0, ":") + 1); next }
      /^Requires.private:/ { rp = rp " " substr($0, index($0, ":") + 1); next }
      { lines[n++] = $0 }
      END {
        for (i = 0; i < n; i++) {
          l = lines[i]
          if (l ~ /^Libs:/) l = l lp
          if (l ~ /^Requires:/) { l = l (rp != "" ? "," rp : ""); req = 1 }
          print l
        }
        if (!req && rp != "") print "Requires:" rp
      }' "$pc" | sed -e 's/^Requires:,/Requires:/' >"$pc.new"
    mv "$pc.new" "$pc"
  done
}

cmake_dep() {
  local src=$1 build=$2
  shift 2
  cmake -S "$src" -B "$build/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" \
    >"$build/configure.log" 2>&1 || {
    tail -n 40 "$build/configure.log" >&2
    return 1
  }
  nice -n 10 cmake --build "$build/build" -j2 >"$build/build.log" 2>&1 || {
    tail -n 40 "$build/build.log" >&2
    return 1
  }
  cmake --install "$build/build" >"$build/install.log" 2>&1
}

# Build options per dependency; they are part of each stamp's key.
declare -A options=(
  [http-parser]="CC=$cc AR=$triple-ar PLATFORM=mingw package"
  [pcre2]="-DCMAKE_C_FLAGS=-DPCRE2_STATIC -DBUILD_STATIC_LIBS=ON -DPCRE2_BUILD_PCRE2_8=ON
    -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF -DPCRE2_BUILD_PCRE2GREP=OFF
    -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_LIBZ=OFF -DPCRE2_SUPPORT_LIBBZ2=OFF
    -DPCRE2_SUPPORT_LIBREADLINE=OFF -DPCRE2_SUPPORT_LIBEDIT=OFF"
  [utf8proc]="-DUTF8PROC_ENABLE_TESTING=OFF -DUTF8PROC_INSTALL=ON"
  [fmtlib]="-DFMT_DOC=OFF -DFMT_TEST=OFF -DFMT_INSTALL=ON -DFMT_FUZZ=OFF"
  [googletest]="-DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_force_shared_crt=OFF"
  [libgit2]="-DCMAKE_C_FLAGS=-DPCRE2_STATIC -DUSE_HTTPS=OFF -DUSE_WINHTTP=OFF -DUSE_SSH=OFF
    -DUSE_NTLMCLIENT=OFF -DUSE_GSSAPI=OFF -DUSE_HTTP_PARSER=system -DREGEX_BACKEND=pcre2
    -DUSE_BUNDLED_ZLIB=OFF -DUSE_SHA1=CollisionDetection -DUSE_SHA256=Builtin
    -DBUILD_TESTS=OFF -DBUILD_CLI=OFF -DBUILD_EXAMPLES=OFF -DBUILD_FUZZERS=OFF"
)

build_dep() {
  local name=$1 src=$2 build=$3
  # shellcheck disable=SC2206 # the options are whitespace-separated words on purpose
  local opts=(${options[$name]})
  case $name in
  http-parser)
    rm -rf "$build/build"
    cp -a "$src" "$build/build"
    nice -n 10 make -C "$build/build" -j2 "${opts[@]}" >"$build/build.log" 2>&1 || {
      tail -n 40 "$build/build.log" >&2
      return 1
    }
    install -D -m 644 "$build/build/http_parser.h" "$prefix/include/http_parser.h"
    install -D -m 644 "$build/build/libhttp_parser.a" "$prefix/lib/libhttp_parser.a"
    ;;
  pcre2)
    cmake_dep "$src" "$build" "${opts[@]}"
    # Users of the static library must not declare its functions dllimport either.
    sed -i -e '/^Cflags:/{/-DPCRE2_STATIC/!s/$/ -DPCRE2_STATIC/}' "$prefix/lib/pkgconfig/libpcre2-8.pc"
    ;;
  utf8proc)
    cmake_dep "$src" "$build" "${opts[@]}"
    # A static utf8proc must be declared static to its users (no dllimport).
    sed -i -e 's/-DUTF8PROC_EXPORTS/-DUTF8PROC_STATIC/' "$prefix/lib/pkgconfig/libutf8proc.pc"
    ;;
  libgit2)
    cmake_dep "$src" "$build" "${opts[@]}"
    # libgit2's own .pc leaves out the Windows libraries it calls; they go last.
    flatten_pc
    sed -i -e '/^Libs:/{/-lws2_32/!s/$/ -lws2_32 -lrpcrt4 -lcrypt32 -lole32 -lsecur32/}' "$prefix/lib/pkgconfig/libgit2.pc"
    ;;
  *) cmake_dep "$src" "$build" "${opts[@]}" ;;
  esac
}

# The .pc files and config scripts name the prefix by its absolute path; a build directory
# that was copied or moved gets them rewritten to where it is now.
relocate_prefix() {
  local old
  old=$(sed -n 's/^prefix="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$prefix/lib/pkgconfig/libgit2.pc" 2>/dev/null) || true
  [ -n "$old" ] && [ "$old" != "$prefix" ] || return 0
  say "moving the prefix's files from $old to $prefix"
  grep -rlF -- "$old" "$prefix/lib/pkgconfig" "$prefix/bin" "$prefix/lib/cmake" 2>/dev/null |
    while IFS= read -r f; do sed -i -e "s|$old|$prefix|g" "$f"; done
}

build_deps() {
  export KORVANE_WINDOWS_PREFIX=$prefix
  relocate_prefix
  command -v "$cc" >/dev/null || die "$cc not found"
  local started=$SECONDS key=
  key="$(sha256sum "$toolchain" "$root/cmake/mingw-w64-static-rules.cmake" | cut -c1-64 | paste -sd' ') $("$cc" -dumpfullversion)"
  local name
  for name in "${order[@]}"; do
    local version=${pin[$name]:-}
    [ "$name" = googletest ] && version=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null)
    # Each key includes the previous one: rebuilding a dependency rebuilds what comes after.
    key=$(printf '%s\n%s %s %s\n' "$key" "$name" "$version" "${options[$name]}" | sha256sum | cut -c1-16)
    local build=$out/deps/$name-$version
    if [ -e "$build/stamp-$key" ]; then
      continue
    fi
    local src t0=$SECONDS
    if [ "$name" = googletest ]; then
      src=/usr/src/googletest
      [ -e "$src/CMakeLists.txt" ] || die "$src is missing (package googletest)"
    else
      src=$(fetch_source "$name")
    fi
    say "building $name $version"
    rm -rf "$build"
    mkdir -p "$build"
    build_dep "$name" "$src" "$build" || die "building $name $version failed (logs in $build)"
    flatten_pc
    printf '%s %s\n%s\n' "$name" "$version" "${options[$name]}" >"$build/stamp-$key"
    say "built $name $version in $((SECONDS - t0))s"
  done
  say "dependencies ready in $prefix ($((SECONDS - started))s)"
}

wine_bin() {
  local w
  for w in "$(command -v wine64 || true)" /usr/lib/wine/wine64 "$(command -v wine || true)"; do
    [ -n "$w" ] && [ -x "$w" ] && {
      echo "$w"
      return 0
    }
  done
  die "wine64 not found (package wine64; its binary is /usr/lib/wine/wine64)"
}

# Runs a Windows program under Wine with a private prefix under $out; no display is needed.
wine_run() {
  local wine
  wine=$(wine_bin)
  export WINEPREFIX=$out/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -e "$WINEPREFIX/system.reg" ]; then
    say "creating the Wine prefix $WINEPREFIX"
    DISPLAY='' "$wine" wineboot --init >/dev/null 2>&1 || true
  fi
  DISPLAY='' "$wine" "$@"
}

# shellcheck source=scripts/windows/wine.sh
. "$root/scripts/windows/wine.sh"

smoke() {
  local dir=$out/smoke
  rm -rf "$dir"
  mkdir -p "$dir"
  say "building the smoke program"
  "$cxx" -std=c++20 -O2 -Wall -Wextra -Werror -isystem "$prefix/include" "$root/scripts/windows/smoke.cpp" \
    -o "$dir/smoke.exe" -L"$prefix/lib" \
    -lgit2 -lpcre2-8 -lhttp_parser -lz -lws2_32 -lrpcrt4 -lcrypt32 -lole32 -lsecur32 -static
  local dlls
  dlls=$("$triple-objdump" -p "$dir/smoke.exe" | sed -n 's/^\s*DLL Name: //p' | tr '[:upper:]' '[:lower:]' |
    grep -vE '^(kernel32|advapi32|msvcrt|ws2_32|rpcrt4|crypt32|ole32|secur32|user32|shell32|bcrypt|ucrtbase|api-ms-win-.*)\.dll$' || true)
  [ -z "$dlls" ] || die "smoke.exe needs DLLs beyond Windows' own: $dlls"

  # A repository with a branch, a commit, and one change of each kind git reports.
  local repo=$dir/repo
  (
    export HOME=$dir GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_DATE='2024-01-02T03:04:05Z' GIT_COMMITTER_DATE='2024-01-02T03:04:05Z'
    git init -q -b topic/windows-check "$repo"
    cd "$repo"
    git config user.name Tester
    git config user.email tester@example.invalid
    printf 'one\n' >kept.txt
    printf 'two\n' >changed.txt
    printf 'three\n' >removed.txt
    mkdir -p sub/deeper
    printf 'four\n' >sub/deeper/file.txt
    git add -A
    git commit -q -m initial
    printf 'two, changed\n' >changed.txt
    rm removed.txt
    printf 'new\n' >staged.txt
    git add staged.txt
    printf 'untracked\n' >sub/deeper/untracked.txt
    printf 'ü\n' >'naïve name.txt'
  )
  local want_branch want_count
  want_branch=$(git -C "$repo" symbolic-ref --short HEAD)
  want_count=$(git -C "$repo" status --porcelain=v1 -z --untracked-files=all --no-renames | tr -cd '\0' | wc -c)

  say "running smoke.exe under Wine"
  local got
  got=$(wine_run "$dir/smoke.exe" "$(winpath "$repo")" | tr -d '\r') || die "smoke.exe failed: $got"
  local want
  want=$(printf 'branch %s\nentries %s' "$want_branch" "$want_count")
  echo "$got"
  [ "$got" = "$want" ] || die "smoke.exe disagrees with git: expected '$want'"
  say "smoke.exe agrees with git"
}

# The default build type: with -O3, mingw's g++ 12 warns falsely (-Wrestrict) in libstdc++.
# With an argument, builds only that target (the zip needs korvane.exe alone).
korvane() {
  local build=$out/korvane t0=$SECONDS target=()
  [ $# -gt 0 ] && target=(--target "$1")
  export KORVANE_WINDOWS_PREFIX=$prefix
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DKORVANE_WERROR=ON -DKORVANE_TESTS=ON >"$out/korvane-configure.log" 2>&1 || {
    cat "$out/korvane-configure.log" >&2
    die "configuring korvane for Windows failed"
  }
  nice -n 10 cmake --build "$build" -j2 "${target[@]}" || die "building korvane for Windows failed"
  local dlls
  dlls=$("$triple-objdump" -p "$build/korvane.exe" | sed -n 's/^\s*DLL Name: //p' | tr '[:upper:]' '[:lower:]' |
    grep -vE '^(kernel32|advapi32|msvcrt|ws2_32|rpcrt4|crypt32|ole32|secur32|user32|shell32|bcrypt|ucrtbase|api-ms-win-.*)\.dll$' || true)
  [ -z "$dlls" ] || die "korvane.exe needs DLLs beyond Windows' own: $dlls"
  say "built $build/korvane.exe in $((SECONDS - t0))s"
}

# The unit tests under Wine, then the comparisons with the Linux binary.
check() {
  local build=$out/korvane t0=$SECONDS
  wine_run cmd /c exit >/dev/null 2>&1 || true # creates the prefix before the timed runs
  say "running the Windows unit tests under Wine"
  WINEPREFIX=$out/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY='' \
    ctest --test-dir "$build" --output-on-failure -j2 || die "Windows unit tests failed under Wine"
  say "unit tests passed under Wine in $((SECONDS - t0))s"
  local linux_bin=${KORVANE_LINUX_BIN:-$root/build/korvane}
  if [ ! -x "$linux_bin" ]; then
    say "building the Linux binary for the comparison ($root/build)"
    cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
    nice -n 10 cmake --build "$root/build" -j2 --target korvane >/dev/null || die "building the Linux binary failed"
  fi
  t0=$SECONDS
  WINE=$(wine_bin) WINEPREFIX=$out/wine "$root/scripts/windows/check.sh" "$linux_bin" "$build/korvane.exe" ||
    die "korvane.exe differs from the Linux binary (see above)"
  say "korvane.exe agrees with the Linux binary ($((SECONDS - t0))s)"
}

# Copies text file $1 to $2 with CR LF line breaks.
crlf() { sed -e 's/\r$//' -e 's/$/\r/' "$1" >"$2"; }

# The download for Windows users: korvane.exe without its symbols (a tenth of the size), the
# README and licence, and the manual page as plain text, since Windows has no man; text files
# get CR LF line breaks for the editors that expect them. Every file time is the last commit's
# (SOURCE_DATE_EPOCH), the entries are in name order and carry no Unix extra fields, so the
# zip depends only on what goes into it.
zip_package() {
  local build=$out/korvane version name stage
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  [ -n "$version" ] || die "no version in $build/CMakeCache.txt"
  name=korvane-$version-windows-x86_64
  stage=$out/zip/$name
  rm -rf "$out/zip"
  mkdir -p "$stage"
  local epoch zipfile=$out/$name.zip
  epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}
  # strip stamps the PE header with SOURCE_DATE_EPOCH, or else with the current time.
  SOURCE_DATE_EPOCH=$epoch "$triple-strip" --strip-all -o "$stage/korvane.exe" "$build/korvane.exe"
  crlf "$root/README.md" "$stage/README.md"
  crlf "$root/LICENSE" "$stage/LICENSE.txt"
  # groff's terminal output without bold or underlining: plain UTF-8 text, 78 columns.
  local warnings
  warnings=$(groff -man -Tutf8 -ww -P-cbou "$build/doc/korvane.1" 2>&1 >"$out/zip/korvane.txt") ||
    die "groff could not render the manual page: $warnings"
  [ -z "$warnings" ] || die "groff warns about the manual page: $warnings"
  crlf "$out/zip/korvane.txt" "$stage/korvane.txt"
  rm "$out/zip/korvane.txt"

  chmod 755 "$stage" "$stage/korvane.exe"
  chmod 644 "$stage"/*.md "$stage"/*.txt
  find "$stage" -exec touch -h -d "@$epoch" {} +
  rm -f "$zipfile"
  (cd "$out/zip" && find "$name" -print | LC_ALL=C sort | TZ=UTC zip -q -X -9 -@ "$zipfile") ||
    die "zip failed"
  say "$zipfile: $(stat -c %s "$zipfile") bytes (korvane.exe $(stat -c %s "$stage/korvane.exe") bytes," \
    "$(stat -c %s "$build/korvane.exe") before stripping)"

  # What a user does: unpack, run.
  local unpacked=$out/zip/unpacked got
  unzip -q "$zipfile" -d "$unpacked"
  got=$(wine_run "$unpacked/$name/korvane.exe" -version | tr -d '\r') || die "korvane.exe -version failed under Wine: $got"
  [ "$got" = "Korvane version $version" ] || die "korvane.exe -version from the zip printed '$got'"
  say "from the unpacked zip under Wine: $got"
  echo "$zipfile"
}

install_packages
build_deps
case $mode in
smoke) smoke ;;
korvane) korvane ;;
check)
  korvane
  check
  ;;
zip)
  korvane korvane
  zip_package
  ;;
esac
