#!/bin/bash
# compare_peers.sh FILE [MEASURE_FRAMES]
# Times measure_frames (one thread) against Source Extractor with its default detection
# settings on the same frame: three runs each, interleaved, then the median wall times and
# their ratio. MEASURE_FRAMES defaults to build/bench/measure_frames beside this script's tree.
set -euo pipefail

if [[ $# -lt 1 || ! -f "$1" ]]; then
  echo "usage: $0 FILE [MEASURE_FRAMES]" >&2
  exit 2
fi
frame=$(realpath -- "$1")
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
tool=${2:-$here/../build/bench/measure_frames}
[[ -x "$tool" ]] || { echo "measure_frames not found at $tool (build it or pass its path)" >&2; exit 2; }
command -v source-extractor >/dev/null || { echo "source-extractor is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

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

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
median3() { printf '%s\n' "$@" | sort -n | sed -n 2p; }

ours=() peer=()
for run in 1 2 3; do
  t0=$(now_ms)
  "$tool" --threads 1 "$frame" > "$work/ours.json" || true
  t1=$(now_ms)
  (cd "$work" && source-extractor "$frame" -c default.sex -PARAMETERS_NAME default.param \
      -FILTER_NAME default.conv -CATALOG_NAME peer.cat -CATALOG_TYPE ASCII_HEAD \
      -CHECKIMAGE_TYPE NONE -VERBOSE_TYPE QUIET)
  t2=$(now_ms)
  ours+=($((t1 - t0))) peer+=($((t2 - t1)))
done

m_ours=$(median3 "${ours[@]}")
m_peer=$(median3 "${peer[@]}")
stars_peer=$(grep -vc '^#' "$work/peer.cat" || true)
echo "measure_frames: runs ${ours[*]} ms, median $m_ours ms"
echo "  $(cat "$work/ours.json")"
echo "source-extractor: runs ${peer[*]} ms, median $m_peer ms, $stars_peer objects"
awk -v a="$m_ours" -v b="$m_peer" 'BEGIN { if (b > 0) printf "ratio measure_frames / source-extractor: %.3f\n", a / b }'
