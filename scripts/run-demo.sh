#!/usr/bin/env bash
# The main job: the calibration program against the simulated hardware.
#
#   run-demo.sh            the Linux program `brindle` (build/native): the device library's simulated
#                          Trevalon-200 (TESSEL_SIMULATE) keeping its memory in
#                          build/native/brindle-state.bin (TESSEL_SIMULATE_STATE), and its sound from
#                          the simulated device's ALSA plugin, the PCM "trevalon" of the plugin's own
#                          configuration (ALSA_CONFIG_PATH; the user's ALSA setup is not read).
#   run-demo.sh --windows  the Windows program Brindle.exe (x86_64, under wine64), with the simulated
#                          audio driver TrevalonAsioSim.dll registered as an ASIO driver in a wine
#                          prefix of the build's own, its state in build/win64/brindle-state.bin.
#
# With a display it opens the dialog for the operator and waits until it is closed. Without one it
# runs the program on a virtual display through one DC offset measurement, as an operator would,
# prints what the dialog shows and saves a screenshot. Installs what it needs.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
build=${TREVALON_BUILD_DIR:-$TREVALON_ROOT/build}
mkdir -p "$build"

case "${1:-}" in
    "") ;;
    --windows) windows=yes ;;
    *) echo "usage: $0 [--windows]" >&2; exit 2 ;;
esac

if [ -z "${windows:-}" ]; then
    ensure_packages "${NATIVE_PACKAGES[@]}"
    native=$build/native
    echo "Building brindle and the simulated device's ALSA plugin in $native ..."
    TREVALON_BUILD_TARGET="brindle trevalon_alsa_plugin" configure_and_build "$native" >"$native.build.log" 2>&1 ||
        { cat "$native.build.log"; exit 1; }
    state=$native/brindle-state.bin
    use_simulated_hardware_natively "$state" "$native/sim/alsa/50-trevalon.conf"

    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        echo "Opening brindle (simulated Trevalon-200, state in $state)."
        exec "$native/bin/brindle"
    fi

    echo "No display: running brindle on a virtual display through one DC offset measurement."
    screenshot=$native/brindle-screenshot.png
    rm -f "$screenshot"
    run_on_virtual_desktop /usr/bin/python3 "$TREVALON_ROOT/tests/desktop/brindle_operator.py" \
        --screenshot "$screenshot" "$native/bin/brindle" measure
    echo "Screenshot of the dialog: $screenshot"
    exit 0
fi

ensure_packages "${NATIVE_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
build=${TREVALON_BUILD_DIR:-$TREVALON_ROOT/build}
win64=$build/win64
bin=$win64/bin
mkdir -p "$build"
echo "Building the Windows x86_64 programs in $win64 ..."
configure_and_build "$win64" -DCMAKE_TOOLCHAIN_FILE="$TREVALON_ROOT/cmake/toolchain-mingw-x86_64.cmake" \
    >"$win64.build.log" 2>&1 || { cat "$win64.build.log"; exit 1; }

TREVALON_WINEPREFIX=$(brindle_prefix "$win64")
export TREVALON_WINEPREFIX
use_simulated_hardware "$win64/brindle-state.bin"
wait_for_wine_to_settle

if [ -n "${DISPLAY:-}" ]; then
    echo "Preparing the wine prefix $TREVALON_WINEPREFIX ..."
    prepare_brindle_prefix "$bin"
    echo "Opening Brindle.exe on $DISPLAY (simulated Trevalon-200, state in $win64/brindle-state.bin)."
    wine_run "$bin/Brindle.exe"
    wait_for_wine_to_settle
    exit 0
fi

echo "No DISPLAY: running Brindle.exe on a virtual display through one DC offset measurement."
trap 'wait_for_wine_to_settle; stop_virtual_display' EXIT
start_virtual_display
prepare_brindle_prefix "$bin"
screenshot=$win64/brindle-screenshot.bmp
rm -f "$screenshot" "$win64/brindle-screenshot.png"
wine_run "$bin/brindle_probe.exe" --screenshot "$(windows_path "$screenshot")" measure
if python3 "$TREVALON_ROOT/scripts/lib/bmp_to_png.py" "$screenshot" "${screenshot%.bmp}.png"; then
    screenshot=${screenshot%.bmp}.png
fi
echo "Screenshot of the dialog: $screenshot"
