#!/usr/bin/env bash
# The shared record's two figures, each beside its floor, on a throw-away server of its own:
# forwarding a backlog of 10,000 rows (trevalon-cal sync; goal: at most 10 s on the loopback), and
# history --server of 100,000 rows as JSON Lines against psql reading the same documents (goal: at
# most twice psql's time). Not part of the test command.
#   bash scripts/lib/test-postgres.sh run build/test-servers bash bench/shared_record_bench.sh PROGRAM
set -euo pipefail
program=$1
: "${TREVALON_TEST_SERVER:?run under scripts/lib/test-postgres.sh run}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
database=shared_bench_$$
psql "$TREVALON_TEST_SERVER" -qAt -c "CREATE DATABASE $database"
server="$TREVALON_TEST_SERVER dbname=$database"
"$program" --server "$server" server setup >/dev/null

# A backlog of 10,000 rows: one real calibration, copied under new calibration ids.
db=$work/station.sqlite
TESSEL_SIMULATE=1 TESSEL_SIMULATE_STATE=$work/state.bin "$program" --db "$db" --allow-simulated save 12 -34 >/dev/null
columns=$(sqlite3 "$db" "SELECT group_concat(name) FROM pragma_table_info('calibrations') WHERE name NOT IN ('id', 'calibration_id');")
new_id="lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' || substr(hex(randomblob(2)), 2) || '-' || substr('89ab', 1 + (abs(random()) % 4), 1) || substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(6)))"
for _ in $(seq 14); do
    sqlite3 "$db" "INSERT INTO calibrations ($columns, calibration_id) SELECT $columns, $new_id FROM calibrations;"
done
sqlite3 "$db" "DELETE FROM calibrations WHERE id > 10000;"
echo "backlog: $(sqlite3 "$db" 'SELECT count(*) FROM calibrations;') rows"
started=$(date +%s.%N)
"$program" --db "$db" --server "$server" sync
finished=$(date +%s.%N)
echo "sync of 10,000 rows: $(echo "$finished - $started" | bc) s (goal: at most 10 s)"

# 100,000 rows on the server: the forwarded ones copied under new ids.
psql "$server" -qAt -c "INSERT INTO trevalon.calibrations SELECT (jsonb_populate_record(c, jsonb_build_object('calibration_id', gen_random_uuid()))).* FROM trevalon.calibrations c, generate_series(1, 9);"
echo "server: $(psql "$server" -qAt -c 'SELECT count(*) FROM trevalon.calibrations') rows"
time_of() {
    local started finished
    started=$(date +%s.%N)
    "$@" >/dev/null
    finished=$(date +%s.%N)
    echo "$finished - $started" | bc
}
ours=$(time_of "$program" --db "$work/none.sqlite" --server "$server" history --server --jsonl)
floor=$(time_of psql "$server" -qAt -c "SELECT document FROM trevalon.calibration_documents ORDER BY start_time, calibration_id")
echo "history --server --jsonl of 100,000 rows: $ours s; psql on the same documents: $floor s (goal: at most 2x)"
psql "$TREVALON_TEST_SERVER" -qAt -c "DROP DATABASE $database WITH (FORCE)"
