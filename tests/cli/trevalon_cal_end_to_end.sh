#!/usr/bin/env bash
# trevalon-cal as a user runs it, against the simulated hardware (TESSEL_SIMULATE, with the
# calibration memory kept in a state file across runs): measure --save --json stores the simulated
# driver's offsets and records them; read in a new process finds them; history lists the row;
# the exit codes of bad command lines, no device and a bad record file; and a program killed
# inside the record's write leaves no part of its row; one killed between the two words leaves a
# row whose words match the unit, and the next command on the unit says so; the installed program
# has no pause points.
#   trevalon_cal_end_to_end.sh PROGRAM TEST_HOLDS_PROGRAM WORK_DIR
# TEST_HOLDS_PROGRAM is the test build's program with the pause points.
set -uo pipefail
program=$1
holds_program=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
db=$work/calibrations.sqlite
state=$work/state.bin

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run NAME ARGS...: the program's output in $work/NAME.out and .err, its status in $status.
run() {
    local name=$1
    shift
    # The simulated unit is stored only when the command line allows it.
    "$program" ${TESSEL_SIMULATE:+--allow-simulated} "$@" >"$work/$name.out" 2>"$work/$name.err"
    status=$?
    echo "---- $name ($*): exit $status"
    head -c 2000 "$work/$name.out"
    head -n 5 "$work/$name.err"
}

expect_status() {  # expect_status NAME WANTED
    [ "$status" -eq "$2" ] || fail "$1: exit $status, expected $2"
}

# json FILE EXPRESSION: a value of the JSON object in FILE (python's json), "" when absent.
json() { python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print($2)" "$1" 2>/dev/null; }

one_of() {
    local wanted=$1
    shift
    for candidate in "$@"; do [ "$wanted" = "$candidate" ] && return 0; done
    return 1
}

rows() { sqlite3 "$db" 'SELECT count(*) FROM calibrations;'; }

# ---- Bad command lines and no device: nothing else needed ----
unset TESSEL_SIMULATE TESSEL_SIMULATE_STATE
for line in "save 12abc 3" "save 1" "save 4294967296 0" "frobnicate" "" "history --since someday"; do
    # shellcheck disable=SC2086
    run usage --db "$db" $line
    expect_status "usage \"$line\"" 2
    grep -q '^usage: trevalon-cal' "$work/usage.err" || fail "usage \"$line\": no usage line"
done
[ -e "$db" ] && fail "a bad command line created the record"

export TESSEL_SIMULATE=1 TESSEL_SIMULATE_STATE=$state
# ---- The calibration ----
run measure --db "$db" measure --save --json
expect_status measure 0
left=$(json "$work/measure.out" 'd["measured"]["left"]["offset"]')
right=$(json "$work/measure.out" 'd["measured"]["right"]["offset"]')
one_of "$left" -1200 -1199 || fail "measured left is \"$left\""
one_of "$right" 3399 3400 || fail "measured right is \"$right\""
[ "$(json "$work/measure.out" 'd["as_left"]')" = "{'left': $left, 'right': $right}" ] ||
    fail "as-left is not the measured offsets"
[ "$(wc -l <"$work/measure.out")" -eq 1 ] || fail "measure --json printed more than one line"
[ -s "$work/measure.err" ] && fail "measure wrote to stderr although it is not a terminal"

# The row as SQLite itself reads it.
row=$(sqlite3 -separator ' ' "$db" 'SELECT as_found_left, as_found_right, measured_left, measured_right,
    round(std_dev_left), round(std_dev_right), as_left_left, as_left_right, outcome FROM calibrations;')
[ "$row" = "0 0 $left $right 23.0 23.0 $left $right stored" ] || fail "the row is \"$row\""

run read read --json
expect_status read 0
[ "$(json "$work/read.out" 'd["offsets"]')" = "{'left': $left, 'right': $right}" ] ||
    fail "read in a new process does not find the saved offsets"

run history --db "$db" history --csv
expect_status history 0
[ "$(wc -l <"$work/history.out")" -eq 2 ] || fail "history --csv is not a header and one row"
grep -q ",$left,$right,stored," "$work/history.out" || fail "history --csv does not list the row"

# ---- A record that is not a database: refused before anything is sent to the device ----
printf 'not a database at all %.0s' {1..300} >"$work/garbage.sqlite"
run garbage --db "$work/garbage.sqlite" --json save 5 6
expect_status garbage 6
grep -q 'the record could not be written' "$work/garbage.err" || fail "garbage: no error line"
[ "$(wc -l <"$work/garbage.err")" -eq 1 ] || fail "garbage: more than one error line"
run garbage-read read --json
[ "$(json "$work/garbage-read.out" 'd["offsets"]')" = "{'left': $left, 'right': $right}" ] ||
    fail "garbage: the device was changed without a record"

# ---- Killed inside the record's write: the whole row or none ----
before=$(rows)
marker=$work/holding
TREVALON_CAL_TEST_HOLD_IN_RECORD=$marker "$holds_program" --allow-simulated --db "$db" save 77 -88 >"$work/killed.out" 2>&1 &
pid=$!
for _ in $(seq 1 600); do [ -e "$marker" ] && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if [ -e "$marker" ]; then
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null
    [ "$(rows)" = "$before" ] || fail "a killed write left $(rows) rows, $before before"
    [ "$(sqlite3 "$db" 'PRAGMA integrity_check;')" = "ok" ] || fail "the record is damaged after the kill"
    [ "$(sqlite3 "$db" "SELECT count(*) FROM calibrations WHERE as_left_left = 77;")" = "0" ] ||
        fail "a part of the killed row is there"
else
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    fail "the program never reached the record's write"
    cat "$work/killed.out"
fi
# The next run writes its row as if nothing had happened.
run after --db "$db" save 77 -88
expect_status after 0
[ "$(rows)" = "$((before + 1))" ] || fail "the run after the kill did not add its row"

# ---- The installed program has no pause points: the variables change nothing ----
marker=$work/not-held
TREVALON_CAL_TEST_HOLD_IN_RECORD=$marker TREVALON_CAL_TEST_HOLD_BETWEEN_WRITES=$marker \
    timeout 60 "$program" --allow-simulated --db "$db" save 77 -88 >"$work/not-held.out" 2>&1
status=$?
expect_status "the installed program with the hold variables" 0
[ -e "$marker" ] && fail "the installed program wrote the hold variable's file"

# ---- Killed between the two words of a store: the row stays "in progress", shown as interrupted,
# and says which word reached the unit ----
marker=$work/between
TREVALON_CAL_TEST_HOLD_BETWEEN_WRITES=$marker "$holds_program" --allow-simulated --db "$db" save 55 -66 >"$work/between.out" 2>&1 &
pid=$!
for _ in $(seq 1 600); do [ -e "$marker" ] && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
[ -e "$marker" ] || fail "the program never reached the store's second word"
kill -KILL "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
run interrupted --db "$db" --json history
last='d["rows"][-1]'
[ "$(json "$work/interrupted.out" "$last[\"outcome\"]")" = interrupted ] ||
    fail "the killed store's row is not shown as interrupted"
[ "$(json "$work/interrupted.out" "$last[\"intended\"]")" = "{'left': 55, 'right': -66}" ] ||
    fail "the killed store's row does not name the intended values"
[ "$(json "$work/interrupted.out" "$last[\"as_found\"]")" = "{'left': 77, 'right': -88}" ] ||
    fail "the killed store's row does not name the values found"
[ "$(json "$work/interrupted.out" "$last[\"device\"][\"serial_number\"]")" = SIM0000001 ] ||
    fail "the killed store's row does not name the unit"
[ "$(json "$work/interrupted.out" "$last[\"written\"]")" = "{'left': True, 'right': False}" ] ||
    fail "the killed store's row does not say that only the left word reached the unit"
run half-read read --json
[ "$(json "$work/half-read.out" 'd["offsets"]')" = "{'left': 55, 'right': -88}" ] ||
    fail "the unit does not hold what the killed store's row says (left new, right old)"
# The next command on the unit says so first, and keeps it in its row.
run after-half --db "$db" --json save 66 -77
expect_status after-half 0
grep -q 'unit SIM0000001 was left half-written on .* at .*: left new, right old' "$work/after-half.err" ||
    fail "the next command does not say the unit was left half-written"
[ -n "$(json "$work/after-half.out" 'd["previous_state"]')" ] || fail "the next row does not keep the unit's earlier state"

# ---- Two Ctrl-C 0.3 s apart between the two words: both held until the store is read back and
# recorded; the second says so; the command still prints its JSON ----
marker=$work/twice
TREVALON_CAL_TEST_HOLD_BETWEEN_WRITES=$marker "$holds_program" --allow-simulated --db "$db" --json save 88 -99 \
    >"$work/twice.out" 2>"$work/twice.err" &
pid=$!
for _ in $(seq 1 600); do [ -e "$marker" ] && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
[ -e "$marker" ] || fail "the program never reached the store's second word"
kill -INT "$pid"
sleep 0.3
kill -INT "$pid"
wait "$pid"
status=$?
expect_status "two signals during the store" 130
grep -q 'finishing the store, about [0-9]* s' "$work/twice.err" || fail "the second signal did not say the store is finishing"
[ "$(json "$work/twice.out" 'd["outcome"]')" = stored ] || fail "two signals: no JSON saying the store was completed"
[ "$(json "$work/twice.out" 'd["written"]')" = "{'left': True, 'right': True}" ] || fail "two signals: not both words written"
run twice-read read --json
[ "$(json "$work/twice-read.out" 'd["offsets"]')" = "{'left': 88, 'right': -99}" ] || fail "two signals left the unit half-written"

# ---- history for a user who may only read the record and its folder (a WAL file), and one who
# may not read it at all; run as another user, since root reads and writes whatever the modes say ----
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
    shared=$work/shared
    mkdir -p "$shared"
    run shared-save --db "$shared/calibrations.sqlite" save 3 4
    chmod 755 "$work" "$shared"
    chmod 644 "$shared/calibrations.sqlite"
    reader() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
    reader "$program" --db "$shared/calibrations.sqlite" --json history >"$work/reader.out" 2>"$work/reader.err"
    status=$?
    expect_status "history as a reader" 0
    [ "$(json "$work/reader.out" 'd["rows"][-1]["as_left"]')" = "{'left': 3, 'right': 4}" ] ||
        fail "a reader does not see the rows: $(cat "$work/reader.err")"
    chmod 600 "$shared/calibrations.sqlite"
    reader "$program" --db "$shared/calibrations.sqlite" history >"$work/unreadable.out" 2>"$work/unreadable.err"
    status=$?
    expect_status "history of an unreadable record" 6
    grep -q 'the record could not be read' "$work/unreadable.err" || fail "unreadable: no reason given"
else
    echo "(history as another user: needs root and setpriv; not run)"
fi

# ---- No device ----
unset TESSEL_SIMULATE TESSEL_SIMULATE_STATE
run nodevice --db "$db" --json measure
expect_status nodevice 3
[ "$(json "$work/nodevice.out" 'd["exit_code"]')" = 3 ] || fail "no device: no JSON object"
[ "$(sqlite3 "$db" "SELECT outcome FROM calibrations ORDER BY id DESC LIMIT 1;")" = "failed" ] ||
    fail "no device: no failed row"

echo
if [ "$failures" -eq 0 ]; then echo "trevalon-cal end to end: all passed"; else echo "$failures failed"; fi
[ "$failures" -eq 0 ]
