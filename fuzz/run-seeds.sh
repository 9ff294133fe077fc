#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) and runs every input
# of each target's seed corpus, fuzz/corpus/<target>/, through it once, with its dictionary
# (which is thereby checked too). Usage: fuzz/run-seeds.sh [build-dir]   (default build-fuzz)
# Longer sessions: fuzz/README.md.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-build-fuzz}"
targets=(ini index splitindex looseobject commitgraph shallow packedrefs)

# The dictionary of a target, if it has one.
dict_of() {
  case "$1" in
    splitindex) echo "$here/index.dict" ;;
    *) [ -f "$here/$1.dict" ] && echo "$here/$1.dict" ;;
  esac
  return 0
}

# A build directory made when the fuzz folder was a project of its own cannot be reconfigured
# from the top level; start it afresh.
if grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$here" "$build/CMakeCache.txt" 2>/dev/null; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S "$here/.." -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_FUZZ=ON -DKORVANE_TESTS=OFF -DKORVANE_BENCH=OFF >/dev/null
ninja -C "$build" "${targets[@]/%/_fuzz}"

shopt -s nullglob
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
for target in "${targets[@]}"; do
  seeds=("$here/corpus/$target"/*)
  if [ "${#seeds[@]}" -eq 0 ]; then
    echo "no seed inputs in $here/corpus/$target" >&2
    exit 1
  fi
  dict="$(dict_of "$target")"
  # Files given one by one are run once each and nothing is written to the corpus.
  if ! "$build/fuzz/${target}_fuzz" ${dict:+"-dict=$dict"} "${seeds[@]}" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "$target: a seed input fails" >&2
    exit 1
  fi
  echo "$target: ${#seeds[@]} seed inputs pass"
done
