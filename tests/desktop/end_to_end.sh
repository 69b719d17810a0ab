#!/usr/bin/env bash
# The Linux program `brindle` end to end, against the simulated hardware (the library's simulated
# Trevalon-200 and the ALSA plugin's PCM "trevalon"), driven from outside through the desktop's
# accessibility bus by brindle_operator.py: one DC offset measurement (the plugin's offsets), a
# screenshot left in the build folder; "Save to DAQ" with typed values, the program closed, started
# again with the same state file, "Read from DAQ": the saved offsets are back.
#   end_to_end.sh PROGRAM BUILD_DIR ALSA_CONFIG
# Run it on a display of its own with a D-Bus session (with-display.sh).
set -uo pipefail
program=$1
build=$2
alsa_config=$3
source "$(dirname "$0")/../../scripts/lib/common.sh"
operator=$(dirname "$0")/brindle_operator.py
work=$build/brindle-desktop-test
state=$work/state.bin
screenshot=$build/brindle-desktop-measure.png

# The simulated device's inputs: -1200 and 3400 with noise of +-40. The mean of the measurement's
# noisy frames lies within a unit of them and is truncated toward zero.
expected_left=(-1200 -1199)
expected_right=(3399 3400)

source "$(dirname "$0")/../support/end_to_end.sh"

# operate NAME ARGS...: one run of the operator, its output in $work/NAME.out, stderr in .err.
operate() {
    local name=$1
    shift
    local out=$work/$name.out
    /usr/bin/python3 "$operator" "$program" "$@" >"$out" 2>"$work/$name.err"
    local status=$?
    echo "---- operator $name ($*): exit $status"
    cat "$out"
    local said
    said=$(grep -E 'brindle_operator:|Traceback|Error' "$work/$name.err" | head -n 20)
    [ -n "$said" ] && echo "$said"
    [ "$status" -eq 0 ] || fail "operator $name exited with $status${said:+: $said}"
    return "$status"
}

expect() { expect_line "$1" "$work/$1.out" "$2" "$3"; }  # expect NAME KEY VALUE

[ -x "$program" ] || { echo "FAIL: $program is missing"; exit 1; }
rm -rf "$work" "$screenshot"
mkdir -p "$work/home"
# Nothing of the user's: no ~/.asoundrc, no desktop settings.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
use_simulated_hardware_natively "$state" "$alsa_config"

if operate measure --screenshot "$screenshot" measure; then
    expect measure caption "Trevalon-200 Calibration Utiilty"
    expect measure window.width 420
    expect measure window.height 154
    expect measure group.dc_offset.in_view yes
    expect measure measure.started "Abort..."
    expect measure after.button "Measure"
    left=$(value offset.left "$work/measure.out")
    right=$(value offset.right "$work/measure.out")
    one_of "$left" "${expected_left[@]}" || fail "measured left offset \"$left\", expected one of ${expected_left[*]}"
    one_of "$right" "${expected_right[@]}" || fail "measured right offset \"$right\", expected one of ${expected_right[*]}"
    [ -s "$screenshot" ] || fail "no screenshot at $screenshot"
fi

if operate save save 123 -456; then
    expect save saved yes
    [ -s "$state" ] || fail "\"Save to DAQ\" left no state file at $state"
fi
if operate read-back read; then
    expect read-back offset.left 123
    expect read-back offset.right -456
fi

finish_run "brindle end to end" "screenshot: $screenshot"
