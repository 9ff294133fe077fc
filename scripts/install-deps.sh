#!/usr/bin/env bash
# Installs the Debian packages that korvane needs, and only those that are missing.
#   scripts/install-deps.sh build   what building and running korvane needs
#   scripts/install-deps.sh package that, plus what building the Debian package needs
#                                   (dpkg-buildpackage with debhelper: scripts/package.sh)
#   scripts/install-deps.sh test    all that, plus what the tests need (browser, HTML checker,
#                                   clang, the shells, man and lintian of the install checks,
#                                   diffoscope for scripts/check-reproducible.sh, the Prometheus
#                                   server and node_exporter for the metrics) and the windows
#                                   group
#   scripts/install-deps.sh windows what building korvane.exe, its zip, and running it under Wine
#                                   needs (scripts/build-windows.sh); CI installs it with `test`
# Quiet when nothing is missing. Runs apt-get as root, or through sudo.
set -euo pipefail

group=${1:-build}
packages=(g++ cmake ninja-build make pkg-config git libgit2-dev libfmt-dev libutf8proc-dev zlib1g-dev)
if [ "$group" = package ] || [ "$group" = test ]; then
  packages+=(dpkg-dev debhelper file)
fi
if [ "$group" = test ] || [ "$group" = windows ]; then
  packages+=(gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64
    dpkg-dev xz-utils debian-archive-keyring googletest perl groff-base zip unzip)
fi
if [ "$group" = test ]; then
  packages+=(googletest libgtest-dev libgmock-dev chromium tidy clang clang-format libclang-rt-14-dev tmux hyperfine python3)
  packages+=(zsh fish lintian groff-base man-db diffoscope-minimal)
  # The metrics test starts its own instances on loopback ports (see below for the packages'
  # daemons); promtool comes with the server.
  packages+=(prometheus prometheus-node-exporter)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
# The Prometheus packages start their daemons from their maintainer scripts (through invoke-rc.d
# or deb-systemd-invoke), listening on every address, and on a machine without a running init
# system a start that fails fails the installation. Both ask /usr/sbin/policy-rc.d first: where
# there is none, one that refuses every start (status 101) is in place for this installation and
# removed after it, so no daemon is started; the tests start their own.
policy=/usr/sbin/policy-rc.d
if [[ " ${missing[*]} " == *" prometheus"* ]] && [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# scripts/install-deps.sh: no daemon starts during this installation\nexit 101\n' |
    "${sudo[@]}" tee "$policy" >/dev/null
  "${sudo[@]}" chmod 0755 "$policy"
  trap '"${sudo[@]}" rm -f "$policy"' EXIT
fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq >/dev/null
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
