#!/usr/bin/env bash
# Brindle.exe end to end under wine64, against the simulated hardware, driven from outside by
# brindle_probe as an operator would: one DC offset measurement (the simulated audio driver's
# offsets), a screenshot left in the build folder; "Save to DAQ", quit, start again with the same
# TESSEL_SIMULATE_STATE, "Read from DAQ": the saved offsets are back; a state file cut short or
# garbage: the program starts with a fresh device (offsets 0) and does not crash.
#   brindle_end_to_end.sh BIN_DIR BUILD_DIR
# Always on a virtual display of its own (Xvfb), whatever DISPLAY says: on a desktop another window
# could cover the dialog and spoil the screenshot.
set -uo pipefail
bin=$1
build=$2
source "$(dirname "$0")/../../scripts/lib/common.sh"
TREVALON_WINEPREFIX=$(brindle_prefix "$build")
export TREVALON_WINEPREFIX
state=$build/brindle-test-state.bin
screenshot=$build/brindle-test-measure.bmp
log=$build/brindle-test.log

# The simulated driver's inputs (sim/audio_driver.h, AudioDriverOptions::signals): -1200 and 3400
# with noise of +-40. The mean of 144,000 noisy frames lies within a unit of them and is truncated
# toward zero.
expected_left=(-1200 -1199)
expected_right=(3399 3400)

source "$(dirname "$0")/../support/end_to_end.sh"

finish() {
    wait_for_wine_to_settle
    stop_virtual_display
}
trap finish EXIT

# probe NAME ARGS...: runs the probe, its output in $build/brindle-test-NAME.out, stderr in .err;
# fails the test when the probe fails.
probe() {
    local name=$1
    shift
    local out=$build/brindle-test-$name.out
    "$TREVALON_ROOT/scripts/wine-run.sh" "$bin/brindle_probe.exe" "$@" \
        >"$out" 2>"$build/brindle-test-$name.err"
    local status=$?
    echo "---- probe $name ($*): exit $status"
    cat "$out"
    local said
    said=$(grep -E 'brindle_probe:|Tessel:' "$build/brindle-test-$name.err" | head -n 20 | tr -d '\r')
    [ -n "$said" ] && echo "$said"
    [ "$status" -eq 0 ] || fail "probe $name exited with $status${said:+: $said}"
    return "$status"
}

expect() { expect_line "$1" "$build/brindle-test-$1.out" "$2" "$3"; }  # expect NAME KEY VALUE

[ -f "$bin/Brindle.exe" ] || { echo "FAIL: $bin/Brindle.exe is missing"; exit 1; }
[ -f "$bin/brindle_probe.exe" ] || { echo "FAIL: $bin/brindle_probe.exe is missing"; exit 1; }
wait_for_wine_to_settle
unset DISPLAY  # a display of its own
start_virtual_display || exit 1
prepare_brindle_prefix "$bin" >"$log" 2>&1 || { cat "$log"; echo "FAIL: wine prefix"; exit 1; }

rm -f "$state" "$screenshot"
use_simulated_hardware "$state"

# One measurement as the operator makes it.
if probe measure --screenshot "$(windows_path "$screenshot")" measure; then
    expect measure caption "Trevalon-200 Calibration Utiilty"
    expect measure window.width 420
    expect measure window.height 154
    expect measure group.dc_offset.in_view yes
    # Every static text of the template shows whole (all 31 of them measured).
    expect measure texts.static 31
    expect measure texts.cut ""
    expect measure font.marlett yes  # the caption's close box
    expect measure button.1050 "Measure Offset"
    expect measure measure.started "Abort..."
    expect measure after.button.1050 "Measure"
    for id in 1050 1051 1052; do expect measure "after.button.$id.enabled" yes; done
    left=$(value offset.left "$build/brindle-test-measure.out")
    right=$(value offset.right "$build/brindle-test-measure.out")
    one_of "$left" "${expected_left[@]}" || fail "measured left offset \"$left\", expected one of ${expected_left[*]}"
    one_of "$right" "${expected_right[@]}" || fail "measured right offset \"$right\", expected one of ${expected_right[*]}"
    [ "$(value progress.highest "$build/brindle-test-measure.out")" -gt 0 ] 2>/dev/null ||
        fail "the progress bar never moved"
    [ -s "$screenshot" ] || fail "no screenshot at $screenshot"
fi

# The offsets saved, the program quit; a new run with the same state file reads them back.
if probe save save 123 -456; then
    expect save saved yes
    [ -s "$state" ] || fail "\"Save to DAQ\" left no state file at $state"
fi
if probe read-back read; then
    expect read-back offset.left 123
    expect read-back offset.right -456
fi

# A state file cut short, then one of garbage: the program starts with a fresh device. (The line
# the library writes about it is UTF-16 debug output, which wine does not show; the simulator's
# tests read that line through a debug sink.)
for damage in truncated garbage; do
    if [ "$damage" = truncated ]; then
        [ -s "$state" ] || fail "no state file to cut short"
        head -c $(($(stat -c %s "$state") / 2)) "$state" >"$state.cut" && mv "$state.cut" "$state"
    else
        printf 'not a state file %.0s' {1..40} >"$state"
    fi
    if probe "read-$damage" read; then
        expect "read-$damage" offset.left 0
        expect "read-$damage" offset.right 0
    fi
done

finish_run "Brindle end to end" "screenshot: $screenshot"
