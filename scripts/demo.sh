#!/usr/bin/env bash
# Builds korvane, makes a handful of demo repositories under build/demo and shows their status.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target korvane >/dev/null
scripts/make-demo.sh build/demo >/dev/null
echo "\$ korvane -config build/demo/repos.ini -v" >&2
build/korvane -config build/demo/repos.ini -v "$@"
