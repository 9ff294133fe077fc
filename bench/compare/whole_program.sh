#!/usr/bin/env bash
# The whole program on one big repository against `git status --porcelain -uall`, side by side:
# korvane -json (start-up, configuration, status, branches, stashes, report) against git's
# status alone, first on the clean tree and then with a few hundred changed files.
#   bench/compare/whole_program.sh [BUILD_DIR] [large|docs ...]
# large: bench/corpus/make-large.sh (60,000 generated files); docs: bench/corpus/make-docs.sh (about 38,000
# real documentation files). Both are made under /tmp when missing. Needs hyperfine.
# Each state is measured with git's default settings and again with core.fileMode=false, the
# setting Git for Windows writes (SETTINGS="default" or "filemode-false" for one of them).
# At the end a table gives both programs' wall time and CPU time (user + system, from hyperfine)
# for every case. BENCH_ROOT (default /tmp) is where the trees are made; RUNS (default 30) the
# least number of runs of each command. BASELINE=X (a build directory or its korvane) times a
# second korvane in the same hyperfine calls, for before and after under the same load.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
shift || true
[ $# -gt 0 ] || set -- large docs
export HOME=${BENCH_HOME:-/tmp/korvane-bench-home} GIT_CONFIG_NOSYSTEM=1 LC_ALL=C
mkdir -p "$HOME"
korvane=$(cd "$build" && pwd)/korvane
baseline=()
if [ -n "${BASELINE:-}" ]; then
  before=$BASELINE
  [ -d "$before" ] && before=$(cd "$before" && pwd)/korvane
  [ -x "$before" ] || { echo "whole_program: no korvane at $BASELINE" >&2; exit 2; }
fi
results=()

for kind in "$@"; do
  repo=${BENCH_ROOT:-/tmp}/korvane-bench-$kind
  [ -f "$repo/.git/index" ] || bench/make-$kind.sh "$repo"
  ini=${BENCH_ROOT:-/tmp}/korvane-bench-$kind.ini
  printf '[projects]\n%s = %s\n' "$kind" "$repo" >"$ini"
  echo "$kind: $(git -C "$repo" ls-files | wc -l) files"
  run() {
    local setting
    for setting in ${SETTINGS:-default filemode-false}; do
      if [ "$setting" = filemode-false ]; then
        git -C "$repo" config core.fileMode false
      else
        git -C "$repo" config --unset core.fileMode || true
      fi
      git -C "$repo" status --porcelain -uall >/dev/null
      hyperfine --warmup 3 --min-runs "${RUNS:-30}" -N \
        --command-name "korvane -json ($kind, $1, $setting)" "$korvane -config $ini -json" \
        --command-name "git status --porcelain -uall ($kind, $1, $setting)" \
        "git -C $repo status --porcelain -uall" \
        ${before:+--command-name "korvane before ($kind, $1, $setting)" "$before -config $ini -json"} \
        --export-markdown "/tmp/korvane-whole-$kind-$1-$setting.md" \
        --export-json "/tmp/korvane-whole-$kind-$1-$setting.json"
      results+=("/tmp/korvane-whole-$kind-$1-$setting.json")
    done
    git -C "$repo" config --unset core.fileMode || true
  }
  run clean
  # A few hundred changes: 200 modified, 100 deleted, 150 untracked files and 100 ignored ones.
  # (awk stops counting itself: `head` would end the pipe early and fail it under pipefail.)
  git -C "$repo" ls-files | awk 'NR % 150 == 1 && ++k <= 200' | while read -r f; do
    [ -L "$repo/$f" ] || echo changed >>"$repo/$f"
  done
  git -C "$repo" ls-files | awk 'NR % 150 == 2 && ++k <= 100' | while read -r f; do rm -f "$repo/$f"; done
  mkdir -p "$repo/new/deep"
  for i in $(seq 1 150); do echo n >"$repo/new/deep/n$i.txt"; done
  for i in $(seq 1 100); do echo o >"$repo/new/x$i.o"; done
  printf '*.o\n' >"$repo/new/.gitignore"
  # modified_count counts every changed path, deleted and untracked ones included.
  sum='import json,sys; r=json.load(sys.stdin)["results"][0]
print(r["modified_count"], "(%d deleted, %d untracked)" % (r["deleted_count"], r["untracked_count"]))'
  echo "changed paths, korvane: $("$korvane" -config "$ini" -json | python3 -c "$sum")," \
    "git: $(git -C "$repo" status --porcelain -uall | wc -l)"
  run dirty
  git -C "$repo" checkout -q -- .
  rm -rf "$repo/new"
  git -C "$repo" status --porcelain -uall >/dev/null
done

echo
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "${results[@]}" <<'EOF'
import json, sys
print(f"{'case':38} {'korvane wall':>16} {'CPU':>8} {'git wall':>16} {'CPU':>8} {'wall':>6} {'CPU':>6}"
      f" {'before wall':>16} {'CPU':>8}")
for path in sys.argv[1:]:
    results = json.load(open(path))["results"]
    k, g = results[:2]
    case = k["command"][k["command"].index("(") + 1:-1]
    kc, gc = k["user"] + k["system"], g["user"] + g["system"]
    line = (f"{case:38} {k['mean'] * 1000:7.1f} ± {k['stddev'] * 1000:5.1f} ms {kc * 1000:5.1f} ms "
            f"{g['mean'] * 1000:7.1f} ± {g['stddev'] * 1000:5.1f} ms {gc * 1000:5.1f} ms "
            f"{k['mean'] / g['mean']:6.2f} {kc / gc:6.2f}")
    if len(results) > 2:
        b = results[2]
        line += f" {b['mean'] * 1000:7.1f} ± {b['stddev'] * 1000:5.1f} ms {(b['user'] + b['system']) * 1000:5.1f} ms"
    print(line)
print("(korvane / git in the wall and CPU columns; before: BASELINE, when given)")
EOF
