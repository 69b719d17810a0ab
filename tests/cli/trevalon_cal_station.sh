#!/usr/bin/env bash
# trevalon-cal on a simulated station (TESSEL_SIMULATE_UNITS), as a line runs it: a unit chosen by
# --serial is the one stored and recorded; measure --save --all gives each unit its own row with its
# own offsets (unit n: -1200 - 1000 (n-1), 3400 + 1000 (n-1)); a unit pulled out mid-store, a hung
# worker and a crashed one stay with their units, and the mixed outcome exits 12; watch prints an
# arrival and a removal.
#   trevalon_cal_station.sh PROGRAM TEST_HOLDS_PROGRAM WORK_DIR
set -uo pipefail
program=$1
holds_program=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
db=$work/calibrations.sqlite

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

export TESSEL_SIMULATE=1 TESSEL_SIMULATE_STATE=$work/state
unplugged=$work/unplugged
export TESSEL_SIMULATE_UNPLUGGED=$unplugged

# set_unplugged SERIALS...: the unplug file written whole (a new file renamed over it).
set_unplugged() {
    printf '%s\n' "$@" >"$unplugged.new" && mv "$unplugged.new" "$unplugged"
}

# run NAME ARGS...: the program's output in $work/NAME.out and .err, its status in $status.
run() {
    local name=$1
    shift
    "$program" --allow-simulated --db "$db" "$@" >"$work/$name.out" 2>"$work/$name.err"
    status=$?
    echo "---- $name ($*): exit $status"
    head -c 3000 "$work/$name.out"
    head -n 8 "$work/$name.err"
}

# The offsets unit n's inputs carry, as the mean truncated toward zero can give them (noise +-40).
left_of() { echo $((-1200 - 1000 * ($1 - 1))); }
right_of() { echo $((3400 + 1000 * ($1 - 1))); }
near() { [ "$1" -eq "$2" ] || [ "$1" -eq $(($2 + 1)) ] || [ "$1" -eq $(($2 - 1)) ]; }

# stored_of SERIAL: "LEFT RIGHT" as the unit holds them, read in a new process.
stored_of() {
    "$program" --json read --serial "$1" 2>/dev/null |
        python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["offsets"]["left"], d["offsets"]["right"])'
}

# wait_for COMMAND...: up to 30 s, in steps.
wait_for() {
    for _ in $(seq 1 300); do "$@" && return 0; sleep 0.1; done
    return 1
}

# ---- Two units: B chosen by --serial is stored and recorded under B; A is untouched ----
export TESSEL_SIMULATE_UNITS=2
rm -f "$unplugged"
run chosen --json measure --save --serial SIM0000002
[ "$status" -eq 0 ] || fail "measure --save --serial SIM0000002: exit $status"
read -r b_left b_right <<<"$(stored_of SIM0000002)"
{ near "${b_left:-0}" "$(left_of 2)" && near "${b_right:-0}" "$(right_of 2)"; } ||
    fail "unit B holds \"$b_left $b_right\", not its own offsets"
[ "$(stored_of SIM0000001)" = "0 0" ] || fail "unit A was changed: it holds \"$(stored_of SIM0000001)\""
row=$(sqlite3 -separator ' ' "$db" 'SELECT serial_number, measured_left, as_left_left, outcome FROM calibrations;')
[ "$row" = "SIM0000002 $b_left $b_left stored" ] || fail "the row is \"$row\""
run nobody --json read --serial SIM0000009
[ "$status" -eq 3 ] || fail "read --serial of a unit not attached: exit $status"
grep -q 'no Trevalon-200 with serial number SIM0000009' "$work/nobody.err" || fail "no line for the missing unit"

# ---- Four units at once: one row per unit, each with its own offsets ----
export TESSEL_SIMULATE_UNITS=4
rm -f "$db" "$db"-* "$work"/state.*
run all --json measure --save --all
[ "$status" -eq 0 ] || fail "measure --save --all of four units: exit $status"
[ "$(wc -l <"$work/all.out")" -eq 4 ] || fail "--all --json printed $(wc -l <"$work/all.out") lines for four units"
grep -q '^4 units: 4 stored$' "$work/all.err" || fail "no summary line"
for n in 1 2 3 4; do
    serial=SIM000000$n
    row=$(sqlite3 -separator ' ' "$db" "SELECT count(*), max(measured_left), max(measured_right), max(as_left_left)
        FROM calibrations WHERE serial_number = '$serial' AND outcome = 'stored';")
    read -r count left right as_left <<<"$row"
    [ "$count" = 1 ] || fail "$serial has $count stored rows"
    { near "${left:-0}" "$(left_of $n)" && near "${right:-0}" "$(right_of $n)"; } ||
        fail "$serial's row has the offsets $left $right, not its own"
    [ "$as_left" = "$left" ] || fail "$serial's row says $as_left was left, $left measured"
    [ "$(stored_of $serial)" = "$left $right" ] || fail "$serial holds \"$(stored_of $serial)\", its row $left $right"
    # Each line is the unit's result as the program prints one.
    python3 - "$work/all.out" "$serial" "$left" <<'PY' || fail "$serial: its JSON line is not its result"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
mine = [l for l in lines if l["device"]["serial_number"] == sys.argv[2]]
assert len(mine) == 1 and mine[0]["outcome"] == "stored" and mine[0]["exit_code"] == 0
assert mine[0]["measured"]["left"]["offset"] == int(sys.argv[3]) and mine[0]["record"]["written"]
PY
done
[ "$(sqlite3 "$db" 'SELECT count(*) FROM calibrations;')" = 4 ] || fail "four units left other than four rows"

# ---- Mixed outcomes: unit 3 pulled out between its two words; the others stored; exit 12 ----
export TESSEL_SIMULATE_UNITS=3
rm -f "$db" "$db"-* "$work"/state.* "$unplugged"
marker=$work/between-words
TREVALON_CAL_TEST_HOLD_SERIAL=SIM0000003 TREVALON_CAL_TEST_HOLD_BETWEEN_WRITES=$marker \
    "$holds_program" --allow-simulated --db "$db" measure --save --all >"$work/pulled.out" 2>"$work/pulled.err" &
pid=$!
wait_for test -e "$marker" || fail "unit 3's worker never reached its store"
set_unplugged SIM0000003
wait "$pid"
status=$?
echo "---- pulled: exit $status"
cat "$work/pulled.out"
head -n 8 "$work/pulled.err"
rm -f "$unplugged"
[ "$status" -eq 12 ] || fail "a station with one unit pulled out exits $status, not 12"
grep -q '^SIM0000003 (sim-3): exit [35]: ' "$work/pulled.out" || fail "unit 3's line does not say it failed"
grep -q '^3 units: 2 stored, 1 failed (SIM0000003 exit [35])$' "$work/pulled.out" || fail "no mixed summary"
for n in 1 2; do
    [ "$(sqlite3 "$db" "SELECT outcome FROM calibrations WHERE serial_number = 'SIM000000$n';")" = stored ] ||
        fail "unit $n was not stored beside the pulled unit"
done
[ "$(sqlite3 "$db" "SELECT outcome FROM calibrations WHERE serial_number = 'SIM0000003';")" = failed ] ||
    fail "the pulled unit's row is not failed"

# ---- A hung worker is ended at its bound, a crashed one reported; the others go on ----
rm -f "$db" "$db"-* "$work"/state.*
TREVALON_CAL_TEST_WORKER_LIMIT_MS=20000 "$holds_program" --allow-simulated --db "$db" --json measure --save --all \
    >"$work/faults.out" 2>"$work/faults.err" &
pid=$!
worker_of() { pgrep -P "$pid" -f -- "--serial $1\$"; }
wait_for worker_of SIM0000002 >/dev/null || fail "no worker for unit 2"
wait_for worker_of SIM0000003 >/dev/null || fail "no worker for unit 3"
hung=$(worker_of SIM0000002)
kill -STOP "$hung"
# A crash from outside that no handler (a sanitizer's included) can turn into an exit.
kill -KILL "$(worker_of SIM0000003)"
wait "$pid"
status=$?
echo "---- faults: exit $status"
cat "$work/faults.out"
cat "$work/faults.err"
[ "$status" -eq 12 ] || fail "a hung and a crashed worker exit $status, not 12"
python3 - "$work/faults.out" <<'PY' || fail "the hung and the crashed unit are not reported as such"
import json, sys
by = {l["device"]["serial_number"]: l for l in map(json.loads, open(sys.argv[1]))}
assert by["SIM0000001"]["outcome"] == "stored" and by["SIM0000001"]["exit_code"] == 0
assert by["SIM0000002"]["exit_code"] == 1 and "did not finish within 20 s" in by["SIM0000002"]["error"]
assert by["SIM0000003"]["exit_code"] == 137 and "signal 9" in by["SIM0000003"]["error"]
PY
kill -0 "$hung" 2>/dev/null && fail "the hung worker outlived the command"
[ "$(sqlite3 "$db" "SELECT count(*) FROM calibrations WHERE serial_number = 'SIM0000001' AND outcome = 'stored';")" = 1 ] ||
    fail "unit 1 was not stored beside the faulty workers"

# ---- A request to end reaches every worker once: a store under way is completed ----
rm -f "$db" "$db"-* "$work"/state.* "$marker"
TREVALON_CAL_TEST_HOLD_SERIAL=SIM0000002 TREVALON_CAL_TEST_HOLD_BETWEEN_WRITES=$marker \
    "$holds_program" --allow-simulated --db "$db" --json measure --save --all >"$work/term.out" 2>"$work/term.err" &
pid=$!
wait_for test -e "$marker" || fail "unit 2's worker never reached its store"
kill -TERM "$pid"
wait "$pid"
status=$?
echo "---- term: exit $status"
cat "$work/term.err"
[ "$status" -eq 143 ] || fail "--all ended by SIGTERM exits $status, not 143"
[ "$(sqlite3 "$db" "SELECT outcome FROM calibrations WHERE serial_number = 'SIM0000002';")" = stored ] ||
    fail "unit 2's store under way was not completed"
grep -q '^3 units: 3 stored (SIM0000001 exit 143, SIM0000002 exit 143, SIM0000003 exit 143)$' "$work/term.err" ||
    grep -q '^3 units: .*interrupted' "$work/term.err" || fail "no summary of the interrupted station"
# Whatever each worker was doing, its unit holds what its row says.
for n in 1 2 3; do
    row=$(sqlite3 -separator ' ' "$db" "SELECT outcome, coalesce(as_left_left, as_found_left), coalesce(as_left_right, as_found_right)
        FROM calibrations WHERE serial_number = 'SIM000000$n';")
    read -r outcome left right <<<"$row"
    case "$outcome" in stored | interrupted) ;; *) fail "unit $n's row is \"$row\" after SIGTERM" ;; esac
    [ "$(stored_of SIM000000$n)" = "$left $right" ] || fail "unit $n holds \"$(stored_of SIM000000$n)\", its row says $left $right"
done

# ---- watch: an arrival and a removal through the unplug file ----
export TESSEL_SIMULATE_UNITS=2
set_unplugged SIM0000002
"$program" --json watch >"$work/watch.out" 2>"$work/watch.err" &
pid=$!
seen() { grep -q "\"event\":\"$1\",.*\"serial_number\":\"$2\",\"usb_port\":\"$3\"" "$work/watch.out"; }
wait_for seen arrived SIM0000001 sim-1 || fail "watch does not report the unit present at its start"
set_unplugged
wait_for seen arrived SIM0000002 sim-2 || fail "watch does not report unit 2's arrival"
set_unplugged SIM0000002
wait_for seen left SIM0000002 sim-2 || fail "watch does not report unit 2's removal"
kill -INT "$pid"
wait "$pid"
status=$?
echo "---- watch: exit $status"
cat "$work/watch.out"
[ "$status" -eq 130 ] || fail "watch ended by Ctrl-C exits $status, not 130"
rm -f "$unplugged"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
