#!/usr/bin/env bash
# trevalon-cal.exe under wine64 against the simulated hardware: the library's simulated device
# (TESSEL_SIMULATE) and the simulated audio driver TrevalonAsioSim.dll registered as an ASIO
# driver with regsvr32, in a wine prefix of its own. measure --save --json prints the driver's
# offsets and records them; read in a second process finds them; history --csv lists the row;
# the certificate is written as HTML, and a recording cannot be kept.
#   trevalon_cal_wine.sh BIN_DIR BUILD_DIR
set -uo pipefail
bin=$1
build=$2
source "$(dirname "$0")/../../scripts/lib/common.sh"
TREVALON_WINEPREFIX=$build/cal-wineprefix
export TREVALON_WINEPREFIX
work=$build/cal-wine-test
rm -rf "$work"
mkdir -p "$work"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
finish() { wait_for_wine_to_settle; }
trap finish EXIT

run() {  # run NAME ARGS...: output in $work/NAME.out and .err, the exit status in $status
    local name=$1
    shift
    wine_run "$bin/trevalon-cal.exe" "$@" >"$work/$name.out" 2>"$work/$name.err"
    status=$?
    echo "---- $name ($*): exit $status"
    head -c 2000 "$work/$name.out"
    grep -v '^[0-9a-f]*:\(fixme\|err\):' "$work/$name.err" | head -n 5
}
json() { tr -d '\r' <"$1" | python3 -c "import json,sys; d=json.load(sys.stdin); print($2)" 2>/dev/null; }
one_of() {
    local wanted=$1
    shift
    for candidate in "$@"; do [ "$wanted" = "$candidate" ] && return 0; done
    return 1
}

[ -f "$bin/trevalon-cal.exe" ] || { echo "FAIL: $bin/trevalon-cal.exe is missing"; exit 1; }
if [ ! -f "$TREVALON_WINEPREFIX/system.reg" ]; then
    wine_run wineboot --init >/dev/null 2>&1 || { echo "FAIL: wineboot --init"; exit 1; }
fi
wine_run regsvr32 /s "$(windows_path "$bin/TrevalonAsioSim.dll")" || { echo "FAIL: regsvr32"; exit 1; }

use_simulated_hardware "$work/state.bin"
db=$(windows_path "$work/calibrations.sqlite")

run measure --db "$db" --json --allow-simulated measure --save
[ "$status" -eq 0 ] || fail "measure: exit $status"
left=$(json "$work/measure.out" 'd["measured"]["left"]["offset"]')
right=$(json "$work/measure.out" 'd["measured"]["right"]["offset"]')
one_of "$left" -1200 -1199 || fail "measured left is \"$left\""
one_of "$right" 3399 3400 || fail "measured right is \"$right\""
[ "$(json "$work/measure.out" 'd["record"]["written"]')" = True ] || fail "the record was not written"

# Traceability on Windows: the budget in the JSON, the certificate as HTML (no cairo in this
# build), and no kept recordings (no libsndfile): asking for one stores nothing.
[ "$(json "$work/measure.out" 'd["traceability"]["channels"]["left"]["uncertainty"]["expanded"] > 0')" = True ] ||
    fail "measure: no uncertainty budget"
id=$(json "$work/measure.out" 'd["calibration_id"]')
run certificate --db "$db" --json certificate "$id" --output "$(windows_path "$work")"
[ "$status" -eq 0 ] || fail "certificate: exit $status"
[ "$(json "$work/certificate.out" '"pdf" in d["certificates"][0]')" = False ] || fail "certificate: a PDF without cairo"
number=$(json "$work/certificate.out" 'd["certificates"][0]["number"]')
grep -q "Certificate No. $number" "$work/$number.html" 2>/dev/null || fail "certificate: no HTML form $number.html"
run keep --db "$db" --json --allow-simulated measure --save --keep-recording "$(windows_path "$work/kept")"
[ "$status" -eq 6 ] || fail "keep-recording: exit $status, expected 6"
[ "$(json "$work/keep.out" 'd["as_left"]')" = None ] || fail "keep-recording: stored without its recording"

run read --json read
[ "$status" -eq 0 ] || fail "read: exit $status"
[ "$(json "$work/read.out" 'd["offsets"]')" = "{'left': $left, 'right': $right}" ] ||
    fail "read in a new process does not find the saved offsets"

run history --db "$db" history --csv
[ "$status" -eq 0 ] || fail "history: exit $status"
grep -q ",$left,$right,stored," "$work/history.out" || fail "history --csv does not list the row"

# The console's text as UTF-8: "Zoë" given on the command line is "Zoë" in the record, and text
# that is not UTF-8 never reaches a program that reads its wide command line.
run utf8 --db "$db" --json --allow-simulated --operator "Zoë" save 5 6
[ "$status" -eq 0 ] || fail "utf8: exit $status"
run utf8-history --db "$db" --json history --operator "Zoë"
[ "$(json "$work/utf8-history.out" 'd["rows"][-1]["operator"]')" = "Zoë" ] ||
    fail "the operator \"Zoë\" did not reach the record as UTF-8"

run usage save 12abc 3
[ "$status" -eq 2 ] || fail "usage: exit $status"

echo
if [ "$failures" -eq 0 ]; then echo "trevalon-cal.exe under wine: all passed"; else echo "$failures failed"; fi
[ "$failures" -eq 0 ]
