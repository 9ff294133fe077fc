#!/usr/bin/env bash
# Times `korvane -json` over a corpus of small repositories against the git CLI asked the same
# questions in a loop, and against one `git status` per repository; reports korvane's peak
# memory and its CPU time per repository (user + system, the mean of the hyperfine runs).
#   bench/compare/compare.sh [BUILD_DIR] [N]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
n=${2:-200}
corpus=${CORPUS:-/tmp/korvane-corpus-$n}
[ -f "$corpus/repos.ini" ] || bench/corpus/make-corpus.sh "$corpus" "$n"
export HOME="$corpus/home" GIT_CONFIG_NOSYSTEM=1 LC_ALL=C
# One git status per repository first, so that every index is settled (stat data refreshed) and
# neither side hashes files that only look changed.
bash bench/compare/git-loop.sh "$corpus" status
korvane="$build/korvane -config $corpus/repos.ini -json"
hyperfine --warmup 3 --min-runs 20 -N \
  --command-name "korvane -json ($n repositories)" "$korvane" \
  --command-name "git CLI loop ($n repositories)" "bash bench/compare/git-loop.sh $corpus" \
  --command-name "git status loop ($n repositories)" "bash bench/compare/git-loop.sh $corpus status" \
  --export-markdown /tmp/korvane-compare.md --export-json /tmp/korvane-compare.json
python3 - "$n" <<'EOF'
import json, sys
n = int(sys.argv[1])
for r in json.load(open("/tmp/korvane-compare.json"))["results"]:
    cpu = r["user"] + r["system"]
    print(f"{r['command']}: {cpu * 1000:.1f} ms CPU (user {r['user'] * 1000:.1f} + system "
          f"{r['system'] * 1000:.1f}), {cpu * 1000 / n:.3f} ms per repository")
EOF
/usr/bin/time -f 'peak memory of korvane -json: %M KiB' $korvane >/dev/null
