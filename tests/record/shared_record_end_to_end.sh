#!/usr/bin/env bash
# trevalon-cal with the shared record on a real server of its own (scripts/lib/test-postgres.sh),
# as a line runs it: ten stations (each its own record, simulated unit, serial and station name)
# calibrating five units each at once, every calibration on the server once and equal to its
# station's row; the server stopped (calibrations go on, their exit status and time as without a
# server; status shows the backlog; sync forwards it once the server is back, and once only); a
# server that accepts the connection and never answers; the roles as a DBA grants them.
#   shared_record_end_to_end.sh PROGRAM WORK_DIR
set -uo pipefail
program=$1
work=$2
control="$(dirname "$0")/../../scripts/lib/test-postgres.sh"
: "${TREVALON_TEST_SERVER_DIR:?run under scripts/lib/test-postgres.sh run}"
rm -rf "$work"
mkdir -p "$work"
chmod 755 "$work"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# The bound a command may wait for the server beyond its own time: the connection's 3 s and one
# statement's 5 s; the test's own slack on a busy machine on top.
bound_s=8
slack_s=4

database=shared_e2e_$$
owner="$TREVALON_TEST_SERVER dbname=$database"
psql "$TREVALON_TEST_SERVER" -qAt -v ON_ERROR_STOP=1 -c "CREATE DATABASE $database" || exit 1
"$program" --server "$owner" server setup || fail "server setup"
"$program" --server "$owner" server setup >/dev/null || fail "server setup again"
sql() { psql "$owner" -qAt -v ON_ERROR_STOP=1 -c "$1"; }
stations=(01 02 03 04 05 06 07 08 09 10)
for n in "${stations[@]}"; do
    sql "DO \$\$ BEGIN CREATE ROLE station_$n LOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END \$\$" &&
        sql "GRANT trevalon_station TO station_$n"
done
sql "DO \$\$ BEGIN CREATE ROLE quality LOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END \$\$"
sql "GRANT trevalon_reader TO quality"

# station N ARGS...: trevalon-cal as station N: its record, its simulated unit, its login.
station() {
    local n=$1
    shift
    TESSEL_SIMULATE=1 TESSEL_SIMULATE_STATE="$work/unit-$n.state" TESSEL_SIMULATE_SERIAL="TV2-00$n" \
        TREVALON_SERVER="$TREVALON_TEST_SERVER dbname=$database user=station_$n" \
        "$program" --db "$work/station-$n.sqlite" --station "line-$n" --operator "op $n" --allow-simulated "$@"
}

# ---- Ten stations, five calibrations each, at once ----
for n in "${stations[@]}"; do
    (
        for i in 1 2 3 4 5; do
            station "$n" save "$((10#$n * 10 + i))" "-$i" >"$work/save-$n-$i.out" 2>"$work/save-$n-$i.err"
            echo "$?" >"$work/save-$n-$i.status"
        done
    ) &
done
wait
for n in "${stations[@]}"; do
    for i in 1 2 3 4 5; do
        [ "$(cat "$work/save-$n-$i.status")" = 0 ] || fail "station $n save $i: exit $(cat "$work/save-$n-$i.status")"
        grep -q "not forwarded" "$work/save-$n-$i.err" && fail "station $n save $i: $(cat "$work/save-$n-$i.err")"
    done
done
[ "$(sql "SELECT count(*) || ' ' || count(DISTINCT calibration_id) FROM trevalon.calibrations")" = "50 50" ] ||
    fail "the server holds $(sql "SELECT count(*) || ' ' || count(DISTINCT calibration_id) FROM trevalon.calibrations") (rows, ids), not 50 50"
# Each server row equals its station's row, field by field (the JSON rows of both histories).
reader="$TREVALON_TEST_SERVER dbname=$database user=quality"
for n in "${stations[@]}"; do
    station "$n" history --jsonl | sort >"$work/local-$n.jsonl"
    "$program" --server "$reader" --db "$work/station-$n.sqlite" history --server --station "line-$n" --jsonl |
        sort >"$work/server-$n.jsonl"
    [ "$(wc -l <"$work/local-$n.jsonl")" -eq 5 ] || fail "station $n: $(wc -l <"$work/local-$n.jsonl") local rows"
    cmp -s "$work/local-$n.jsonl" "$work/server-$n.jsonl" ||
        fail "station $n: the server's rows differ from the station's: $(diff "$work/local-$n.jsonl" "$work/server-$n.jsonl" | head -c 600)"
done

# ---- The server stopped: calibrations go on; the backlog waits; sync forwards it once ----
started=$SECONDS
station 01 save 1 1 >/dev/null 2>"$work/normal.err"
normal_s=$((SECONDS - started))
bash "$control" stop "$TREVALON_TEST_SERVER_DIR" || fail "the server did not stop"
for i in 1 2; do
    started=$SECONDS
    station 01 save "$i" 2 >"$work/down-$i.out" 2>"$work/down-$i.err"
    status=$?
    spent=$((SECONDS - started))
    [ $status -eq 0 ] || fail "save with the server down: exit $status ($(cat "$work/down-$i.err"))"
    grep -q "not forwarded yet ($i waiting)" "$work/down-$i.err" ||
        fail "save with the server down: no \"not forwarded yet ($i waiting)\": $(cat "$work/down-$i.err")"
    [ $spent -le $((normal_s + bound_s + slack_s)) ] || fail "save with the server down took $spent s (normal $normal_s s)"
done
station 01 status --json >"$work/status.json"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); sys.exit(0 if d["waiting"] == 2 and d["last_forward"] else 1)' \
    "$work/status.json" || fail "status with the server down: $(cat "$work/status.json")"
station 01 sync >"$work/sync-down.out" 2>"$work/sync-down.err"
status=$?
[ $status -eq 11 ] || fail "sync with the server down: exit $status, expected 11"
grep -q "2 calibrations waiting" "$work/sync-down.err" || fail "sync with the server down: $(cat "$work/sync-down.err")"
bash "$control" start "$TREVALON_TEST_SERVER_DIR" || fail "the server did not start again"
station 01 sync --json >"$work/sync.json" || fail "sync: exit $?"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); sys.exit(0 if d["forwarded"]["added"] == 2 and d["waiting"] == 0 else 1)' \
    "$work/sync.json" || fail "sync after the server came back: $(cat "$work/sync.json")"
station 01 sync --json >"$work/sync-again.json" || fail "sync again: exit $?"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); f=d["forwarded"]; sys.exit(0 if f["added"] + f["completed"] + f["already"] == 0 else 1)' \
    "$work/sync-again.json" || fail "sync again sent rows: $(cat "$work/sync-again.json")"
[ "$(sql "SELECT count(*) || ' ' || count(DISTINCT calibration_id) FROM trevalon.calibrations")" = "53 53" ] ||
    fail "after sync the server holds $(sql "SELECT count(*) || ' ' || count(DISTINCT calibration_id) FROM trevalon.calibrations")"

# ---- A server that accepts the connection and never answers ----
python3 - "$work/stalled.port" <<'PY' &
import socket, sys, time
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(16)
open(sys.argv[1], "w").write(str(listener.getsockname()[1]))
held = []
while True:
    peer, _ = listener.accept()
    held.append(peer)  # held open, never answered
PY
stalled=$!
for _ in $(seq 100); do [ -s "$work/stalled.port" ] && break; sleep 0.1; done
started=$SECONDS
TREVALON_SERVER="host=127.0.0.1 port=$(cat "$work/stalled.port") user=x dbname=y" \
    TESSEL_SIMULATE=1 TESSEL_SIMULATE_STATE="$work/unit-01.state" TESSEL_SIMULATE_SERIAL=TV2-0001 \
    "$program" --db "$work/station-01.sqlite" --allow-simulated save 3 3 >/dev/null 2>"$work/stalled.err"
status=$?
spent=$((SECONDS - started))
kill "$stalled"
wait "$stalled" 2>/dev/null
[ $status -eq 0 ] || fail "save with a stalled server: exit $status"
[ $spent -le $((normal_s + bound_s + slack_s)) ] || fail "save with a stalled server took $spent s (normal $normal_s s)"
grep -q "not forwarded yet (1 waiting)" "$work/stalled.err" || fail "save with a stalled server: $(cat "$work/stalled.err")"

# ---- A password where the server is named: refused, and never shown ----
for where in --server TREVALON_SERVER; do
    secret="host=127.0.0.1 port=1 user=x password=hunter2"
    if [ "$where" = --server ]; then
        TESSEL_SIMULATE=1 TESSEL_SIMULATE_STATE="$work/unit-01.state" "$program" --db "$work/station-01.sqlite" \
            --allow-simulated --json --server "$secret" save 4 4 >"$work/secret.out" 2>"$work/secret.err"
        status=$?
        "$program" --db "$work/station-01.sqlite" --server "$secret" status --json >>"$work/secret.out" 2>>"$work/secret.err"
    else
        TREVALON_SERVER=$secret TESSEL_SIMULATE=1 TESSEL_SIMULATE_STATE="$work/unit-01.state" "$program" \
            --db "$work/station-01.sqlite" --allow-simulated --json save 4 4 >"$work/secret.out" 2>"$work/secret.err"
        status=$?
        TREVALON_SERVER=$secret "$program" --db "$work/station-01.sqlite" status >>"$work/secret.out" 2>>"$work/secret.err"
    fi
    [ $status -eq 0 ] || fail "save with a password in $where: exit $status"
    grep -q "password" "$work/secret.err" || fail "a password in $where: not refused: $(cat "$work/secret.err")"
    grep -q hunter2 "$work/secret.out" "$work/secret.err" "$work/station-01.sqlite" && fail "a password in $where was shown"
done

psql "$TREVALON_TEST_SERVER" -qAt -c "DROP DATABASE $database WITH (FORCE)"
echo "shared record end to end: $failures failure(s)"
[ $failures -eq 0 ]
