#!/usr/bin/env bash
# -metrics over many repositories beside -json: the size of each report, the time of each run
# (hyperfine: wall, user and system time), the system calls of writing with -output, and how long
# node_exporter's textfile collector takes to serve the metrics file (a real prometheus-node-
# exporter on a free loopback port, stopped by its process id at the end).
#   bench/metrics.sh [BUILD_DIR] [N]        N defaults to 10000
# Environment:
#   CORPUS=DIR   use (or make, and keep) a corpus of bench/make-many.sh there instead of a
#                temporary folder
#   RUNS=K       hyperfine runs of each command (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
n=${2:-10000}
runs=${RUNS:-10}
korvane=$(cd "$build" && pwd)/korvane
[ -x "$korvane" ] || { echo "metrics.sh: no korvane in $build" >&2; exit 1; }
exporter=/usr/bin/prometheus-node-exporter
[ -x "$exporter" ] || { echo "metrics.sh: prometheus-node-exporter is not installed" >&2; exit 1; }

work=$(mktemp -d /tmp/korvane-metrics-bench.XXXXXX)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
  if [ -z "${CORPUS:-}" ]; then rm -rf "$corpus"; fi
}
corpus=${CORPUS:-$work/corpus}
trap cleanup EXIT
if [ ! -f "$corpus/repos.ini" ] || [ "$(grep -c ' = ' "$corpus/repos.ini")" -lt "$n" ]; then
  bench/make-many.sh "$corpus" "$n"
fi
export HOME="$corpus/home" GIT_CONFIG_NOSYSTEM=1 LC_ALL=C
ini=$work/repos.ini
{ echo "[projects]"; awk -v n="$n" '/ = / && ++k <= n' "$corpus/repos.ini"; } >"$ini"
mkdir -p "$work/textfiles"
prom=$work/textfiles/korvane.prom

"$korvane" -config "$ini" -json >"$work/report.json"
"$korvane" -config "$ini" -metrics -output "$prom"
echo "== $n repositories; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "-json:    $(wc -c <"$work/report.json") bytes"
echo "-metrics: $(wc -c <"$prom") bytes, $(grep -vc '^#' "$prom") samples"

echo "== time (hyperfine, $runs runs each)"
hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/hyperfine.json" \
  "$korvane -config $ini -json" \
  "$korvane -config $ini -metrics" \
  "$korvane -config $ini -metrics -output $prom" >/dev/null
python3 - "$work/hyperfine.json" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    command = " ".join(w for w in r["command"].split() if not w.startswith("/") and w != "-config")
    print(f"{command:<28} wall {r['median'] * 1000:7.1f} ms  user {r['user'] * 1000:7.1f} ms  "
          f"system {r['system'] * 1000:7.1f} ms")
PY

echo "== system calls of the write (strace -c -f, -metrics -output)"
strace -f -c -e trace=openat,write,fsync,rename,fchmod,unlink -o "$work/strace.txt" \
  "$korvane" -config "$ini" -metrics -output "$prom"
grep -E 'fsync|rename|fchmod|write|unlink' "$work/strace.txt" | awk '{ print $NF ": " $4 " calls" }'

echo "== node_exporter's textfile collector over the file"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$exporter" --web.listen-address="127.0.0.1:$port" --collector.disable-defaults \
  --collector.textfile --collector.textfile.directory="$work/textfiles" >"$work/exporter.log" 2>&1 &
pid=$!
for _ in $(seq 100); do
  curl -fso /dev/null "http://127.0.0.1:$port/metrics" && break
  sleep 0.1
done
curl -fs "http://127.0.0.1:$port/metrics" >"$work/scrape.txt"
grep -q '^node_textfile_scrape_error 0$' "$work/scrape.txt" || { echo "the collector failed" >&2; exit 1; }
echo "served: $(wc -c <"$work/scrape.txt") bytes"
for _ in $(seq 10); do
  curl -fso /dev/null -w '%{time_total}\n' "http://127.0.0.1:$port/metrics"
done | sort -n | awk '{ t[NR] = $1 } END { printf "scrape: median %.1f ms, min %.1f ms, max %.1f ms (10 scrapes)\n", t[int((NR + 1) / 2)] * 1000, t[1] * 1000, t[NR] * 1000 }'
