#!/usr/bin/env bash
# The speed goals on the shared corpus, korvane side by side with a baseline build and with git:
#   MAKE_CORPUS=.../make_corpus.py [BASELINE=DIR] bench/compare/shared_goals.sh [BUILD_DIR] [part ...]
# MAKE_CORPUS is the shared corpus maker (make_corpus.py: 200 small repositories of 63 files in
# 29 directories in varied states; one repository of 60,000 or 200,000 files). Under ROOT
# (default /tmp/korvane-goals) it makes, when missing: small/ (200 repositories), big60/ and
# big200/, and big60uc/ and big200uc/, copies of the big trees with git's untracked cache filled
# (core.untrackedCache=true, status.showUntrackedFiles=all). Every index is settled by a git
# status first. The parts (all by default):
#   small    korvane -json over the 200 (RUNS runs, default 30): CPU per repository
#   many     the 200 listed 50 times under other names (10,000 entries): wall, CPU, peak memory
#   syscalls strace -c -f over the 200, per repository, and by what the calls touch
#   big      60,000 and 200,000 files against git status --porcelain -uall, then with the
#            untracked cache against git status --porcelain (which uses it)
# BASELINE (a build directory or its korvane) is timed in the same hyperfine calls, so that both
# see the same load. Hold the build lock while this runs: nothing else should build beside it.
# HOME is a fresh directory and git reads no system file, as for the other benchmarks.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
shift || true
[ $# -gt 0 ] || set -- small many syscalls big
root=${ROOT:-/tmp/korvane-goals}
runs=${RUNS:-30}
export HOME=${BENCH_HOME:-$root/home} GIT_CONFIG_NOSYSTEM=1 LC_ALL=C
mkdir -p "$HOME"
korvane=$(cd "$build" && pwd)/korvane
before=
if [ -n "${BASELINE:-}" ]; then
  before=$BASELINE
  [ -d "$before" ] && before=$(cd "$before" && pwd)/korvane
  [ -x "$before" ] || { echo "shared_goals: no korvane at $BASELINE" >&2; exit 2; }
fi
maker=${MAKE_CORPUS:-}

corpus() {  # corpus DIR ARGS...: the corpus maker's output in DIR, once
  local dir=$1
  shift
  [ -f "$dir/repos.ini" ] && return
  [ -n "$maker" ] || { echo "shared_goals: set MAKE_CORPUS to make $dir" >&2; exit 2; }
  CORPUS_HOME=$HOME python3 "$maker" "$dir" "$@" >/dev/null
  grep ' = ' "$dir/repos.ini" | while read -r _ _ path; do git -C "$path" status --porcelain >/dev/null; done
}

# A copy of a big tree with git's untracked cache filled. The directories' times are older than
# the index git writes, so the cache trusts them.
cached_copy() {
  local from=$1 to=$2
  [ -f "$to/repos.ini" ] && return
  cp -a "$from" "$to"
  sed -i "s#$from/#$to/#" "$to/repos.ini"
  local repo=$to/repos/big
  git -C "$repo" config core.untrackedCache true
  git -C "$repo" config status.showUntrackedFiles all
  git -C "$repo" status --porcelain >/dev/null
  sleep 1
  git -C "$repo" status --porcelain >/dev/null
}

cpu() {  # cpu JSON INDEX: mean user + system seconds of a hyperfine result
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]
print("%.4f" % (r["user"] + r["system"]))' "$1" "$2"
}

small() {
  corpus "$root/small" --repos 200
  local ini=$root/small/repos.ini n
  n=$(grep -c ' = ' "$ini")
  hyperfine -N --warmup 3 --min-runs "$runs" --export-json "$root/small.json" \
    --command-name "korvane" "$korvane -config $ini -json" \
    ${before:+--command-name "before" "$before -config $ini -json"}
  echo "CPU per repository: korvane $(python3 -c "print('%.3f ms' % ($(cpu "$root/small.json" 0) * 1000 / $n))")" \
    ${before:+"before $(python3 -c "print('%.3f ms' % ($(cpu "$root/small.json" 1) * 1000 / $n))")"}
}

many() {
  corpus "$root/small" --repos 200
  local ini=$root/many.ini
  python3 - "$root/small/repos.ini" "$ini" <<'EOF'
import sys
lines = [l for l in open(sys.argv[1]).read().split("\n") if " = " in l]
with open(sys.argv[2], "w") as f:
    f.write("[projects]\n")
    for k in range(50):
        for l in lines:
            name, path = l.split(" = ")
            f.write(f"{name}-{k:02d} = {path}\n")
EOF
  hyperfine -N --warmup 1 --min-runs "${MANY_RUNS:-5}" --export-json "$root/many.json" \
    --command-name "korvane" "$korvane -config $ini -json" \
    ${before:+--command-name "before" "$before -config $ini -json"}
  local program
  for program in "$korvane" $before; do
    echo "peak memory of $program (median of 3):" \
      "$(for i in 1 2 3; do /usr/bin/time -f %M "$program" -config "$ini" -json 2>&1 >/dev/null; done |
        sort -n | sed -n 2p) KB"
  done
}

syscalls() {
  corpus "$root/small" --repos 200
  local ini=$root/small/repos.ini n program
  n=$(grep -c ' = ' "$ini")
  for program in "$korvane" $before; do
    strace -c -f -o "$root/strace-c.txt" "$program" -config "$ini" -json -jobs 1 >/dev/null
    echo "== $program: $(awk -v n="$n" '$NF == "total" {printf "%.1f", $4 / n}' "$root/strace-c.txt")" \
      "system calls per repository"
    strace -f -o "$root/strace.trace" "$program" -config "$ini" -json -jobs 1 >/dev/null
    python3 bench/profile/strace_groups.py "$root/strace.trace" "$n" "$root/small/repos"
  done
}

big() {
  local size kind ini repo json
  for size in 60000 200000; do
    kind=big$((size / 1000))
    corpus "$root/$kind" --repos 0 --big "$size"
    cached_copy "$root/$kind" "$root/${kind}uc"
    for json in "$kind" "${kind}uc"; do
      ini=$root/$json/repos.ini
      repo=$root/$json/repos/big
      if [ "$json" = "$kind" ]; then
        set -- "git -C $repo status --porcelain -uall"
      else
        set -- "git -C $repo status --porcelain"
      fi
      hyperfine -N --warmup 3 --min-runs "$runs" --export-json "$root/$json.json" \
        --command-name "korvane ($json)" "$korvane -config $ini -json" \
        --command-name "git ($json)" "$1" \
        ${before:+--command-name "before ($json)" "$before -config $ini -json"}
      echo "$json: CPU korvane / git $(python3 -c "print('%.2f' % ($(cpu "$root/$json.json" 0) / $(cpu "$root/$json.json" 1)))")" \
        ${before:+"before / git $(python3 -c "print('%.2f' % ($(cpu "$root/$json.json" 2) / $(cpu "$root/$json.json" 1)))")"}
    done
  done
}

for part in "$@"; do
  "$part"
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
