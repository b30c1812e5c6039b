#!/usr/bin/env bash
# Runs each test program given beside twice as many busy processes as the machine has cores, as
# a shared machine is: the window tests must pass on one. The busy processes are stopped however
# this script ends; each also ends by itself once the script is gone (even after a kill -9).
set -u
owner=$$
busy=()
stop() {
  ((${#busy[@]})) && kill "${busy[@]}" 2>/dev/null
  wait 2>/dev/null
}
trap stop EXIT
trap 'exit 143' TERM INT HUP
cores=$(nproc)
for ((i = 0; i < 2 * cores; i++)); do
  (while kill -0 "$owner" 2>/dev/null; do :; done) &
  busy+=($!)
done
echo "${#busy[@]} busy processes beside $cores cores"
status=0
for program in "$@"; do
  echo "== $program"
  "$program" || status=1
done
exit "$status"
