#!/usr/bin/env bash
# Builds korvane with warnings as errors and runs every test.
#   scripts/test.sh              the normal build, in build/
#   scripts/test.sh sanitize     AddressSanitizer + UndefinedBehaviorSanitizer, in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
mode=${1:-normal}
if [ "$mode" = sanitize ]; then
  dir=build-asan
  extra=(-DKORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
else
  # The configuration scripts/demo.sh uses, with the tests: what the demo built is reused.
  dir=build
  extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_TESTS=ON)
fi
cmake -S . -B "$dir" -G Ninja -DKORVANE_WERROR=ON "${extra[@]}" >/dev/null
# ninja's status line ([done/total elapsed]) shows the build moving: the first one takes minutes.
echo "Building korvane and its tests in $dir/ ..."
NINJA_STATUS=${NINJA_STATUS:-"[%f/%t %es] "} cmake --build "$dir"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$dir" --output-on-failure -j2
