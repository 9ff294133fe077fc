#!/usr/bin/env bash
# Builds korvane, makes a handful of demo repositories under build/demo and shows their status.
# build/ is configured as scripts/test.sh configures it (warnings as errors, RelWithDebInfo), so
# that the tests later reuse every object built here; only the tests stay out until then.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
tests=()
# The first configuration leaves the tests out (their libraries are not installed yet); a build
# folder that scripts/test.sh has configured keeps them.
[ -f build/CMakeCache.txt ] || tests=(-DKORVANE_TESTS=OFF)
cmake -S . -B build -G Ninja -DKORVANE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "${tests[@]}" >/dev/null
# ninja's status line ([done/total elapsed]) shows the build moving, on standard error so that
# standard output keeps only the report; a first build takes minutes on two cores.
echo "Building korvane in build/ ..." >&2
NINJA_STATUS=${NINJA_STATUS:-"[%f/%t %es] "} cmake --build build --target korvane >&2
scripts/make-demo.sh build/demo >/dev/null
echo "\$ korvane -config build/demo/repos.ini -v" >&2
build/korvane -config build/demo/repos.ini -v "$@"
