#!/usr/bin/env bash
# `brindle` on a Wayland compositor, Debian's weston: the program runs through XWayland (it asks
# GTK for X11 only: a Wayland client cannot place its window as the program's dialogs do), starts,
# draws its whole dialog (a screenshot of the compositor's output, by weston-screenshooter) and
# measures through the accessibility bus, on weston's headless backend (no input devices) and on
# its X11 backend over a virtual X display (a seat with pointer and keyboard). On a Wayland session
# without an X display it says so and ends with status 1, never a crash.
#   wayland_test.sh PROGRAM BUILD_DIR ALSA_CONFIG
# Runs in a D-Bus session of its own (dbus-run-session), for the accessibility bus.
set -uo pipefail
program=$1
build=$2
alsa_config=$3
here=$(dirname "$0")
source "$here/../../scripts/lib/common.sh"
source "$here/../support/end_to_end.sh"
operator=$here/brindle_operator.py
work=$build/brindle-wayland-test
expected_left=(-1200 -1199)
expected_right=(3399 3400)
# Real time: how long weston may take to come up with its X server.
weston_start_seconds=30

[ -x "$program" ] || { echo "FAIL: $program is missing"; exit 1; }
rm -rf "$work"
mkdir -p "$work/home"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=0 GTK_A11Y=atk
use_simulated_hardware_natively "$work/state.bin" "$alsa_config"
unset DISPLAY WAYLAND_DISPLAY GDK_BACKEND

weston_pids=()
cleanup() {
    for pid in "${weston_pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    stop_virtual_display
}
trap cleanup EXIT

# start_weston NAME BACKEND_OPTIONS...: weston on socket NAME with XWayland; its X display in
# xwayland_display. The screenshooter needs weston's debug protocols (--debug).
start_weston() {
    local name=$1
    shift
    local log=$work/weston-$name.log
    weston --socket="$name" --xwayland --debug --idle-time=0 "$@" >"$log" 2>&1 &
    weston_pids+=($!)
    xwayland_display=""
    local waited=0
    while [ -z "$xwayland_display" ] && [ $waited -lt $((weston_start_seconds * 20)) ]; do
        xwayland_display=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$log" | head -n 1)
        [ -S "$XDG_RUNTIME_DIR/$name" ] || xwayland_display=""
        sleep 0.05
        waited=$((waited + 1))
    done
    [ -n "$xwayland_display" ] || { fail "weston ($name) did not come up: $(tail -n 5 "$log")"; return 1; }
}

# measure_on CASE SOCKET: one measurement through XWayland on the compositor at SOCKET, and a
# screenshot of its output in $build/brindle-wayland-CASE.png.
measure_on() {
    local case=$1 socket=$2
    local out=$work/$case.out shot=$build/brindle-wayland-$case.png
    rm -f "$shot"
    local take="cd '$work' && rm -f wayland-screenshot-*.png && weston-screenshooter && mv wayland-screenshot-*.png '$shot'"
    WAYLAND_DISPLAY=$socket DISPLAY=$xwayland_display \
        /usr/bin/python3 "$operator" "$program" --screenshot-command "$take" measure >"$out" 2>"$work/$case.err"
    local status=$?
    echo "---- $case: operator exit $status"
    cat "$out"
    [ "$status" -eq 0 ] || { fail "$case: operator exited with $status: $(grep -E 'brindle_operator:|Error' "$work/$case.err" | head -n 5)"; return; }
    expect_line "$case" "$out" caption "Trevalon-200 Calibration Utiilty"
    expect_line "$case" "$out" group.dc_offset.in_view yes
    expect_line "$case" "$out" after.button Measure
    expect_line "$case" "$out" exit_code 0
    one_of "$(value offset.left "$out")" "${expected_left[@]}" || fail "$case: left offset $(value offset.left "$out")"
    one_of "$(value offset.right "$out")" "${expected_right[@]}" || fail "$case: right offset $(value offset.right "$out")"
    [ "$(head -c 8 "$shot" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
        fail "$case: no screenshot at $shot"
}

# Weston's headless backend: no input devices (GTK on Wayland crashed here at its first modal run).
if start_weston headless --backend=headless-backend.so --use-pixman --width=1024 --height=768; then
    measure_on headless headless
    headless_display=$xwayland_display
    # A Wayland session without an X display: said, and status 1.
    WAYLAND_DISPLAY=headless timeout 60 "$program" >"$work/no-x.out" 2>"$work/no-x.err"
    status=$?
    echo "---- no X display: exit $status: $(cat "$work/no-x.err")"
    [ "$status" -eq 1 ] || fail "without an X display brindle exited with $status, expected 1"
    grep -q "runs through XWayland" "$work/no-x.err" || fail "without an X display brindle did not say why"
    # A backend forced to Wayland is refused the same way, whatever X display there is.
    GDK_BACKEND=wayland WAYLAND_DISPLAY=headless DISPLAY=$headless_display timeout 60 "$program" \
        >/dev/null 2>"$work/forced.err"
    status=$?
    echo "---- GDK_BACKEND=wayland: exit $status"
    [ "$status" -eq 1 ] || fail "with GDK_BACKEND=wayland brindle exited with $status, expected 1"
fi

# Weston's X11 backend in a window on a virtual X display: a seat with pointer and keyboard. The
# program gets weston's XWayland display, not the virtual one.
if start_virtual_display && start_weston seated --backend=x11-backend.so --use-pixman --width=1024 --height=768; then
    host_display=$DISPLAY
    unset DISPLAY
    measure_on seated seated
    export DISPLAY=$host_display
fi

finish_run "brindle on Wayland (weston, XWayland)" "screenshots: $build/brindle-wayland-*.png"
