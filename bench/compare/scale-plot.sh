#!/usr/bin/env bash
# Plots the data files of bench/compare/scale.sh (one series each, named by the file's first line) into
# one PNG: wall and CPU time against the number of repositories on the left, peak memory on the
# right, with the targets (5 s of wall time and 64 MB at 10,000 repositories) as dashed lines.
#   bench/compare/scale-plot.sh OUT.png DATA_FILE...
# Needs gnuplot (Debian: gnuplot-nox).
set -euo pipefail
png=$1
shift
[ $# -gt 0 ] || { echo "usage: bench/compare/scale-plot.sh OUT.png DATA_FILE..." >&2; exit 2; }
command -v gnuplot >/dev/null || { echo "scale-plot.sh: needs gnuplot (gnuplot-nox)" >&2; exit 1; }
time_plots=()
memory_plots=()
i=0
for f in "$@"; do
  i=$((i + 1))
  name=$(head -1 "$f" | sed -e 's/^# *//' -e 's/:.*//' -e 's/"/'"'"'/g')
  time_plots+=("'$f' using 1:2 with linespoints lc $i pt 7 title '$name, wall'")
  time_plots+=("'$f' using 1:4 with linespoints lc $i pt 6 dt 3 title '$name, CPU (user + system)'")
  memory_plots+=("'$f' using 1:7 with linespoints lc $i pt 7 title '$name'")
done
join() { local IFS=,; echo "$*"; }
gnuplot <<GNUPLOT
set terminal pngcairo size 1200,480 font ",10"
set output '$png'
set multiplot layout 1,2 title "korvane -json over N small repositories (bench/compare/scale.sh)"
set grid
set key bottom right
set xlabel "repositories"
set xrange [0:*]
set yrange [0:5.5<*]
set ylabel "seconds"
set arrow from graph 0, first 5 to graph 1, first 5 nohead dt 2 lc rgb "gray40"
set label "target: 5 s wall at 10,000" at graph 0.03, first 5 offset 0,0.7 tc rgb "gray40"
plot $(join "${time_plots[@]}")
unset arrow
unset label
set ylabel "peak resident memory (MB)"
set yrange [0:70<*]
set arrow from graph 0, first 64 to graph 1, first 64 nohead dt 2 lc rgb "gray40"
set label "target: 64 MB at 10,000" at graph 0.03, first 64 offset 0,0.7 tc rgb "gray40"
plot $(join "${memory_plots[@]}")
unset multiplot
GNUPLOT
