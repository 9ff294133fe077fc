#!/usr/bin/env bash
# The whole program over many small repositories: builds a corpus of bench/corpus/make-many.sh in a
# temporary folder, times `korvane -json` over its first N repositories for every N given
# (hyperfine: wall time, and user + system time of the process), takes korvane's peak memory
# (/usr/bin/time, maximum resident set, in MB of 10^6 bytes), and times the git CLI loop of
# bench/compare/git-loop.sh over a sample of 200 of the same repositories. Prints a table and writes it
# as a data file for bench/compare/scale-plot.sh.
#   bench/compare/scale.sh [BUILD_DIR] [N...]          N defaults to 200 2000 10000
# Environment:
#   CORPUS=DIR   use (or make, and keep) the corpus there instead of a temporary folder
#   OUT=DIR      where the data file and hyperfine's exports go (default /tmp/korvane-scale)
#   LABEL=TEXT   the series name written into the data file (default: the build's commit)
#   PNG=FILE     also plot the data file there with bench/compare/scale-plot.sh (needs gnuplot)
#   BASELINE=X   also time another korvane (a build directory or the executable) in the same
#                hyperfine calls, for before and after under the same load; BASELINE_LABEL
#                names it (default "baseline"), its data file is scale-baseline.dat
#   GIT_RUNS=K   runs of the git loop (default 3; 0 leaves it out)
# About seven minutes on a two-core machine with the defaults: a minute and a half to build the
# corpus, two to time both programs, and two or three to remove the corpus again.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
shift || true
[ $# -gt 0 ] || set -- 200 2000 10000
korvane=$(cd "$build" && pwd)/korvane
[ -x "$korvane" ] || { echo "scale.sh: no korvane in $build" >&2; exit 1; }
out=${OUT:-/tmp/korvane-scale}
mkdir -p "$out"
label=${LABEL:-$(git rev-parse --short HEAD)}

largest=0
for n in "$@"; do [ "$n" -gt "$largest" ] && largest=$n; done
if [ -n "${CORPUS:-}" ]; then
  corpus=$CORPUS
else
  corpus=$(mktemp -d /tmp/korvane-scale-corpus.XXXXXX)
  # Removing 10,000 repositories is minutes of disk work of its own; CORPUS keeps them instead.
  trap 'echo "[${SECONDS}s] removing $corpus" >&2; rm -rf "$corpus"; echo "[${SECONDS}s] done" >&2' EXIT
fi
if [ ! -f "$corpus/repos.ini" ] || [ "$(grep -c ' = ' "$corpus/repos.ini")" -lt "$largest" ]; then
  bench/corpus/make-many.sh "$corpus" "$largest"
fi
export HOME="$corpus/home" GIT_CONFIG_NOSYSTEM=1 LC_ALL=C

# The first N repositories of the corpus, for every N: every state appears in each.
for n in "$@"; do
  { echo "[projects]"; awk -v n="$n" '/ = / && ++k <= n' "$corpus/repos.ini"; } >"$corpus/repos-$n.ini"
done
mkdir -p "$corpus/sample/repos"
awk '/ = / && ++k <= 200' "$corpus/repos.ini" | while read -r name _ path; do
  ln -sfn "$path" "$corpus/sample/repos/$name"
done

summary='import json,sys; s=json.load(sys.stdin)["summary"]
print("%d repositories: %d dirty, %d ahead, %d behind, %d errors" % tuple(s[k] for k in ("total", "dirty", "ahead", "behind", "errors")))'
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# The programs timed: the build's korvane, and with BASELINE a second one (a build directory or
# an executable) in the same hyperfine calls, so that both see the same load.
names=("$label")
programs=("$korvane")
if [ -n "${BASELINE:-}" ]; then
  baseline=$BASELINE
  [ -d "$baseline" ] && baseline=$baseline/korvane
  names+=("${BASELINE_LABEL:-baseline}")
  programs+=("$(cd "$(dirname "$baseline")" && pwd)/$(basename "$baseline")")
fi
datas=()
for i in "${!programs[@]}"; do
  datas+=("$out/scale-$i.dat")
  {
    echo "# ${names[$i]}: korvane -json over the first N repositories of bench/corpus/make-many.sh"
    echo "# $(uname -n), $(nproc) processors; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "# repositories wall_s wall_sd_s cpu_s user_s system_s peak_MB cpu_ms_per_repository"
  } >"${datas[$i]}"
done
for n in "$@"; do
  ini="$corpus/repos-$n.ini"
  commands=()
  for i in "${!programs[@]}"; do
    echo "[${SECONDS}s] ${names[$i]} over $("${programs[$i]}" -config "$ini" -json | python3 -c "$summary")"
    commands+=(--command-name "${names[$i]} ($n repositories)" "${programs[$i]} -config $ini -json")
  done
  runs=10
  [ "$n" -gt 1000 ] && runs=5
  [ "$n" -gt 5000 ] && runs=3
  hyperfine --warmup 1 --runs "$runs" -N --style basic "${commands[@]}" \
    --export-json "$out/korvane-$n.json"
  for i in "${!programs[@]}"; do
    peak=$(for _ in 1 2 3; do
      /usr/bin/time -f '%M' "${programs[$i]}" -config "$ini" -json 2>&1 >/dev/null | tail -1
    done | median)
    python3 - "$out/korvane-$n.json" "$i" "$n" "$peak" >>"${datas[$i]}" <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]
n, peak = int(sys.argv[3]), int(sys.argv[4])
cpu = r["user"] + r["system"]
print(f"{n} {r['mean']:.4f} {r['stddev'] or 0:.4f} {cpu:.4f} {r['user']:.4f} {r['system']:.4f} "
      f"{peak * 1024 / 1e6:.1f} {cpu * 1000 / n:.3f}")
EOF
  done
done
for d in "${datas[@]}"; do echo "# load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$d"; done
cp "${datas[0]}" "$out/scale.dat"
[ -z "${BASELINE:-}" ] || cp "${datas[1]}" "$out/scale-baseline.dat"

git_runs=${GIT_RUNS:-3}
git_line=""
if [ "$git_runs" -gt 0 ]; then
  # The loop asks git what korvane reports; git's own status first settles nothing new (make-many
  # settled every index), so every run sees the same files.
  hyperfine --runs "$git_runs" -N --style basic \
    --command-name "git CLI loop (200 of the repositories)" "bash bench/compare/git-loop.sh $corpus/sample" \
    --export-json "$out/git-loop-200.json"
  git_line=$(python3 - "$out/git-loop-200.json" <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
cpu = r["user"] + r["system"]
print(f"git CLI loop, 200 repositories: {r['mean']:.3f} s wall, {cpu:.3f} s CPU "
      f"({cpu * 1000 / 200:.2f} ms per repository; 10,000 at that rate: {r['mean'] * 50:.0f} s)")
EOF
)
fi

echo
echo "[${SECONDS}s] load average $(cut -d' ' -f1-3 /proc/loadavg) at the end:"
printf '%-28s %13s %12s %10s %10s %10s\n' program repositories "wall (s)" "CPU (s)" "peak (MB)" "CPU/repo"
for i in "${!programs[@]}"; do
  grep -v '^#' "${datas[$i]}" | while read -r n wall sd cpu _ _ peak per; do
    printf '%-28s %13s %6.3f ±%.3f %10.3f %10.1f %7.3f ms\n' "${names[$i]}" "$n" "$wall" "$sd" \
      "$cpu" "$peak" "$per"
  done
done
[ -z "$git_line" ] || echo "$git_line"
echo "data: $out/scale.dat${BASELINE:+ and $out/scale-baseline.dat}"
if [ -n "${PNG:-}" ]; then
  bench/compare/scale-plot.sh "$PNG" "${datas[@]}"
  echo "plot: $PNG"
fi
