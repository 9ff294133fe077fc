#!/usr/bin/env bash
# Builds the INI fuzz target with clang (libFuzzer, AddressSanitizer) and runs every input of
# the seed corpus through it once. Usage: fuzz/run-seeds.sh [build-dir]   (default build-fuzz)
# A longer session: <build-dir>/ini_fuzz -dict=fuzz/ini.dict -max_total_time=600 <work-dir> fuzz/corpus
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-build-fuzz}"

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
"$build/ini_fuzz" "${seeds[@]}"
