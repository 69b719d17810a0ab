#!/usr/bin/env bash
# The main job on a machine without the hardware: builds the native tree and runs the device
# library's example program against the simulated Trevalon-200 (until the calibration dialog
# exists). Installs what it needs. Set TREVALON_DEBUG=1 to see the library's diagnostics.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
ensure_packages "${NATIVE_PACKAGES[@]}"
build=${TREVALON_BUILD_DIR:-$TREVALON_ROOT/build}
mkdir -p "$build"
configure_and_build "$build/native" >"$build/native.build.log" 2>&1 ||
    { cat "$build/native.build.log"; exit 1; }
exec "$build/native/bin/tessel-example" --simulate
