# Shared by scripts/run and scripts/test: install what is missing, configure, build.
set -euo pipefail
QM_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QM_BUILD=${QM_BUILD:-$QM_ROOT/build}

qm_install_packages() {
    local wanted missing=()
    wanted=$(grep -v '^\s*#' "$QM_ROOT/scripts/packages.txt" | grep -v '^\s*$')
    for p in $wanted; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        if [ "$(id -u)" -ne 0 ]; then echo "Missing packages need root: ${missing[*]}" >&2; exit 1; fi
        apt-get update
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
    fi
}

# Configures the build folder, then builds the targets named, or every target when none is.
qm_build() {
    cmake -S "$QM_ROOT" -B "$QM_BUILD" -G Ninja
    if [ $# -gt 0 ]; then
        cmake --build "$QM_BUILD" -j "$(nproc)" --target "$@"
    else
        cmake --build "$QM_BUILD" -j "$(nproc)"
    fi
}
