#!/usr/bin/env bash
# Times `korvane -json` over a corpus of small repositories against the git CLI asked the same
# questions in a loop, and reports korvane's peak memory.
#   bench/compare.sh [BUILD_DIR] [N]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
n=${2:-200}
corpus=${CORPUS:-/tmp/korvane-corpus-$n}
[ -f "$corpus/repos.ini" ] || bench/make-corpus.sh "$corpus" "$n"
korvane="$build/korvane -config $corpus/repos.ini -json"
hyperfine --warmup 3 --min-runs 20 -N \
  --command-name "korvane -json ($n repositories)" "$korvane" \
  --command-name "git CLI loop ($n repositories)" "bash bench/git-loop.sh $corpus" \
  --export-markdown /tmp/korvane-compare.md
/usr/bin/time -f 'peak memory of korvane -json: %M KiB' $korvane >/dev/null
