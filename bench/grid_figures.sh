#!/bin/sh
# The frames grid's figures of bench/README.md in one command: the wait after each click on a
# column title at 10,000 and 50,000 rows (grid_sort) and memory across eight clear-and-scan
# cycles of 2,000 frames (clear_cycles), RUNS times each, interleaved, one JSON line per run.
#
# usage: bench/grid_figures.sh [BUILD_DIR] [RUNS]     (defaults: build, 3)
# Wants /usr/bin/python3 with numpy (bench/make_night_frames.py writes the 2,000 frames).
set -eu
build=${1:-build}
runs=${2:-3}
here=$(dirname "$0")
frames=$(mktemp -d)
trap 'rm -rf "$frames"' EXIT
/usr/bin/python3 "$here/make_night_frames.py" "$frames" --count 2000 >/dev/null
i=1
while [ "$i" -le "$runs" ]; do
    echo "# run $i, load $(cut -d' ' -f1-3 /proc/loadavg)"
    "$build/bench/grid_sort" --rows 10000 --rounds 3
    "$build/bench/grid_sort" --rows 50000 --rounds 3
    "$build/bench/clear_cycles" --cycles 8 "$frames" 2>/dev/null
    i=$((i + 1))
done
