#!/usr/bin/env bash
# Where the instructions and the system calls of `korvane -json -jobs 1` over many small
# repositories go: callgrind over the whole process, summed by step (bench/profile/callgrind_groups.py),
# and `strace -c -f`, both divided by the number of repositories.
#   bench/profile/profile-many.sh [BUILD_DIR] [N]
# The corpus is bench/corpus/make-corpus.sh's (N = 200, the corpus of compare.sh) under
# /tmp/korvane-corpus-N, made when missing; CORPUS=DIR and CONFIG=FILE pick another corpus and
# repos.ini (bench/corpus/make-many.sh's, for one). Indexes are settled first, as compare.sh does.
# Outputs go to OUT (default /tmp/korvane-profile): callgrind.out, callgrind.txt, strace-c.txt,
# strace.trace.
# About 8 seconds, and 10 more to make the corpus. Needs valgrind and strace.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
n=${2:-200}
corpus=${CORPUS:-/tmp/korvane-corpus-$n}
[ -f "$corpus/repos.ini" ] || bench/corpus/make-corpus.sh "$corpus" "$n"
config=${CONFIG:-$corpus/repos.ini}
n=$(grep -c ' = ' "$config")
out=${OUT:-/tmp/korvane-profile}
mkdir -p "$out"
export HOME="$corpus/home" GIT_CONFIG_NOSYSTEM=1 LC_ALL=C
korvane=$(cd "$build" && pwd)/korvane
grep ' = ' "$config" | while read -r _ _ path; do git -C "$path" status --porcelain -uall >/dev/null; done

valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" \
  "$korvane" -config "$config" -json -jobs 1 >/dev/null 2>"$out/valgrind.log"
python3 bench/profile/callgrind_groups.py "$out/callgrind.out" "$n" | tee "$out/callgrind.txt"

strace -c -f -o "$out/strace-c.txt" "$korvane" -config "$config" -json -jobs 1 >/dev/null
echo
echo "== system calls (strace -c -f, -jobs 1), per repository"
awk -v n="$n" '$1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" {
    errors = (NF == 6) ? $5 : 0
    printf "%8d calls %7.2f per repository %6d errors  %s\n", $4, $4 / n, errors, $NF
  }' "$out/strace-c.txt"
strace -f -o "$out/strace.trace" "$korvane" -config "$config" -json -jobs 1 >/dev/null
echo
echo "== the same calls by what they touch"
repos=$(grep ' = ' "$config" | head -1 | sed 's/.* = //')
python3 bench/profile/strace_groups.py "$out/strace.trace" "$n" "$(dirname "$repos")"
