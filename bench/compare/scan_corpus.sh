#!/usr/bin/env bash
# A corpus of small repositories (bench/corpus/make-corpus.sh) inspected in parallel by ScanAll, against
# `git status --porcelain -uall` over the same repositories, one after another and in parallel.
#   bench/compare/scan_corpus.sh [BUILD_DIR] [N]
# Needs the scan_bench program (`ninja -C BUILD_DIR scan_bench`) and hyperfine.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
n=${2:-200}
bench="$build/bench/scan_bench"
corpus=${CORPUS:-/tmp/korvane-corpus-$n}
[ -f "$corpus/repos.ini" ] || bench/corpus/make-corpus.sh "$corpus" "$n"
jobs=$(nproc)
"$bench" all "$corpus/repos"
hyperfine --warmup 3 --min-runs 20 \
  --command-name "korvane ScanAll ($n repositories, $jobs workers)" "$bench all $corpus/repos" \
  --command-name "git status, $jobs in parallel" \
  "ls -d $corpus/repos/*/ | xargs -P $jobs -I{} git -C {} status --porcelain -uall >/dev/null" \
  --command-name "git status, one after another" \
  "for r in $corpus/repos/*/; do git -C \$r status --porcelain -uall; done >/dev/null" \
  --export-markdown "/tmp/korvane-scan-corpus-$n.md"
