#!/usr/bin/env bash
# Walks the window at random under the sanitizers, seed after seed, until the time is up; keeps
# the log of every walk that fails. Usage: bench/walk.sh [minutes] [steps per walk] [first seed]
# Offscreen by default; QM_WALK_PLATFORM=xcb walks on a real X server (Xvfb) with the accessibility
# bus up, as tests/Views/on_x_server.sh sets it up.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${QM_WALK_BIN:-$root/build/tests/Views/views_RandomWalk_asan}
minutes=${1:-30}
steps=${2:-3000}
seed=${3:-$(date +%s)}
logs=${QM_WALK_LOGS:-${TMPDIR:-/tmp}/quillmarch-walk}
platform=${QM_WALK_PLATFORM:-offscreen}
case "$platform" in
    offscreen) run=(env QM_TEST_PLATFORM=offscreen) ;;
    xcb) run=("$root/tests/Views/on_x_server.sh") ;;
    *) echo "QM_WALK_PLATFORM is offscreen or xcb, not $platform" >&2; exit 2 ;;
esac
mkdir -p "$logs"
end=$(($(date +%s) + minutes * 60))
walks=0
failed=0
first=$seed
while [ "$(date +%s)" -lt "$end" ]; do
    log="$logs/seed-$seed.log"
    if TZ=UTC QM_SOURCE_DIR="$root" QM_WALK_SEED=$seed QM_WALK_STEPS=$steps "${run[@]}" "$bin" >"$log" 2>&1; then
        rm -f "$log"
    else
        echo "seed $seed failed: $log"
        failed=$((failed + 1))
    fi
    walks=$((walks + 1))
    seed=$((seed + 1))
done
echo "$walks walks of $steps steps ($platform, seeds $first to $((seed - 1))) in $minutes min: $failed failed"
[ "$failed" -eq 0 ]
