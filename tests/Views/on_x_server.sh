#!/usr/bin/env bash
# Runs a test program on a real X server: Xvfb with the xcb platform, inside a D-Bus session of
# its own with the accessibility bus up, as on a desktop where assistive technology is on. The
# session and its home are scratch ones, removed afterwards. Usage: on_x_server.sh <program> [args]
set -euo pipefail
if [ -z "${QM_ON_X_SERVER:-}" ]; then
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    mkdir -m 700 "$scratch/runtime"
    # No exec: the trap removes the scratch folder once the program has ended.
    HOME="$scratch" XDG_RUNTIME_DIR="$scratch/runtime" QM_ON_X_SERVER=1 \
        dbus-run-session -- xvfb-run -a -s '-screen 0 1600x1000x24' "$0" "$@"
    exit
fi
# The toolkit joins the accessibility bus only when it is already there: start it first.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null
export QM_TEST_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
exec "$@"
