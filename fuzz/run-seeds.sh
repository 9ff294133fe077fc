#!/usr/bin/env bash
# Builds the INI fuzz target with clang (libFuzzer, AddressSanitizer) and runs every input of
# the seed corpus through it once. Usage: fuzz/run-seeds.sh [build-dir]   (default build-fuzz)
# A longer session: <build-dir>/fuzz/ini_fuzz -dict=fuzz/ini.dict -max_total_time=600 <work-dir> fuzz/corpus
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-build-fuzz}"

# A build directory made when the fuzz folder was a project of its own cannot be reconfigured
# from the top level; start it afresh.
if grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$here" "$build/CMakeCache.txt" 2>/dev/null; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S "$here/.." -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_FUZZ=ON -DKORVANE_TESTS=OFF -DKORVANE_BENCH=OFF >/dev/null
ninja -C "$build" ini_fuzz

# Files given one by one are run once each and nothing is written to the corpus.
shopt -s nullglob
seeds=("$here"/corpus/*)
if [ "${#seeds[@]}" -eq 0 ]; then
  echo "no seed inputs in $here/corpus" >&2
  exit 1
fi
"$build/fuzz/ini_fuzz" "${seeds[@]}"
