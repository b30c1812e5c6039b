#!/bin/bash
# compare_peers.sh FILE [MEASURE_FRAMES] [RUNS]
# Times measure_frames (one worker) against Source Extractor on the same frame, side by side:
#   run of eight   measure_frames over eight links to FILE in one process; a run's figure is the
#                  median of the eight per-file times ("ms"), the time per frame of a scan worker
#                  that keeps its buffers from frame to frame
#   one process    measure_frames FILE as a whole process (start-up, reading, measuring, exit)
#   peer           source-extractor FILE: one thread, its built-in defaults (1.5 sigma, 64-pixel
#                  background mesh, the default 3 x 3 filter), FWHM and half-light radius
# The three run in turn RUNS times (default 5); medians and the two ratios follow, with the load
# average before and after. MEASURE_FRAMES defaults to build/bench/measure_frames of this tree.
set -euo pipefail

if [[ $# -lt 1 || ! -f "$1" ]]; then
  echo "usage: $0 FILE [MEASURE_FRAMES] [RUNS]" >&2
  exit 2
fi
frame=$(realpath -- "$1")
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
tool=${2:-$here/../build/bench/measure_frames}
runs=${3:-5}
[[ -x "$tool" ]] || { echo "measure_frames not found at $tool (build it or pass its path)" >&2; exit 2; }
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "RUNS must be a positive whole number" >&2; exit 2; }
command -v source-extractor >/dev/null || { echo "source-extractor is not installed" >&2; exit 2; }
command -v python3 >/dev/null || { echo "python3 is needed to read measure_frames' lines" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

# Eight names for the same file: the same pixels, read eight times.
eight=()
for i in 1 2 3 4 5 6 7 8; do
  ln -s -- "$frame" "$work/frame$i.fits"
  eight+=("$work/frame$i.fits")
done

# Source Extractor's built-in defaults, with a catalogue of FWHM and half-light radius.
source-extractor -d > "$work/default.sex"
printf 'NUMBER\nX_IMAGE\nY_IMAGE\nFWHM_IMAGE\nFLUX_RADIUS\n' > "$work/default.param"
cat > "$work/default.conv" <<'CONV'
CONV NORM
# 3x3 ``all-ground'' convolution mask with FWHM = 2 pixels.
1 2 1
2 4 2
1 2 1
CONV

now_ns() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Median of the "ms" members of measure_frames' lines.
median_ms() { python3 -c 'import json, sys, statistics; print(round(statistics.median(json.loads(l)["ms"] for l in sys.stdin if l.strip()), 1))'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

load_before=$(load)
per_frame=() process=() peer=()
for ((run = 1; run <= runs; run++)); do
  "$tool" --threads 1 "${eight[@]}" > "$work/eight.json" || true
  per_frame+=("$(median_ms < "$work/eight.json")")

  t0=$(now_ns)
  "$tool" --threads 1 "$frame" > "$work/ours.json" || true
  t1=$(now_ns)
  (cd "$work" && source-extractor "$frame" -c default.sex -PARAMETERS_NAME default.param \
      -FILTER_NAME default.conv -CATALOG_NAME peer.cat -CATALOG_TYPE ASCII_HEAD \
      -CHECKIMAGE_TYPE NONE -VERBOSE_TYPE QUIET -NTHREADS 1)
  t2=$(now_ns)
  process+=("$(( (t1 - t0) / 1000000 ))")
  peer+=("$(( (t2 - t1) / 1000000 ))")
done

m_frame=$(median "${per_frame[@]}")
m_process=$(median "${process[@]}")
m_peer=$(median "${peer[@]}")
stars_peer=$(grep -vc '^#' "$work/peer.cat" || true)
echo "load average before: $load_before, after: $(load)"
echo "measure_frames, run of eight, per frame: runs ${per_frame[*]} ms, median $m_frame ms"
echo "measure_frames, one process:             runs ${process[*]} ms, median $m_process ms"
echo "  $(cat "$work/ours.json")"
echo "source-extractor, one process:           runs ${peer[*]} ms, median $m_peer ms, $stars_peer objects"
awk -v f="$m_frame" -v p="$m_process" -v s="$m_peer" 'BEGIN {
  if (s > 0) {
    printf "ratio per frame in a run / source-extractor: %.3f (goal <= 0.15)\n", f / s
    printf "ratio one process / source-extractor:       %.3f (goal <= 0.20)\n", p / s
  }
}'
