#!/usr/bin/env bash
# trevalon-cal's traceability as a user meets it, against the simulated hardware: a guarded
# procedure with a reference, the budget in the JSON and the row, the kept recording's SHA-256 in
# the row (as sha256sum computes it), verify on the kept file and on one with a changed byte, an
# overdue reference refused before anything is sent, a value within U of its limit conditional
# (nothing stored) where the simple rule passes it, and certificates by id, by unit and by date.
#   trevalon_cal_traceability.sh PROGRAM WORK_DIR
set -uo pipefail
program=$1
work=$2
rm -rf "$work"
mkdir -p "$work/kept" "$work/certificates"
db=$work/calibrations.sqlite
export TESSEL_SIMULATE=1 TESSEL_SIMULATE_STATE=$work/state.bin

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
run() {  # run NAME ARGS...: output in $work/NAME.out and .err, status in $status
    local name=$1
    shift
    "$program" --allow-simulated --db "$db" "$@" >"$work/$name.out" 2>"$work/$name.err"
    status=$?
    echo "---- $name ($*): exit $status"
    head -c 600 "$work/$name.out"
    echo
    head -n 5 "$work/$name.err"
}
expect_status() { [ "$status" -eq "$2" ] || fail "$1: exit $status, expected $2"; }
json() { python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print($2)" "$1" 2>/dev/null; }
rows() { sqlite3 "$db" 'SELECT count(*) FROM calibrations;'; }

procedure() {  # procedure FILE RULE MAX_OFFSET
    cat >"$1" <<TOML
procedure = "DC offset, Trevalon-200"
version = "3.1"
rule = "$2"
max_offset = $3
termination_uncertainty = 0.2
temperature = 23.0
[[reference]]
id = "T-17"
description = "50 ohm termination plug"
due = 2099-12-31
[[reference]]
id = "OLD-1"
due = 2020-01-31
TOML
}
procedure "$work/guarded.toml" guarded 83886

# ---- A traceable calibration ----
run measure --json measure --save --procedure "$work/guarded.toml" --reference T-17 --humidity 41 \
    --keep-recording "$work/kept"
expect_status measure 0
id=$(json "$work/measure.out" 'd["calibration_id"]')
[ "$(json "$work/measure.out" 'd["traceability"]["decision"]')" = PASS ] || fail "measure: no PASS under guarded"
[ "$(json "$work/measure.out" 'd["traceability"]["reference"]["due"]')" = 2099-12-31 ] || fail "measure: no reference"
[ "$(json "$work/measure.out" 'd["traceability"]["humidity"]')" = 41.0 ] || fail "measure: --humidity not recorded"
# The budget as the JSON gives it: truncation = |mean - offset|, U = k u, u the root sum of squares.
python3 - "$work/measure.out" <<'PY' || fail "measure: the budget does not add up"
import json, math, sys
d = json.load(open(sys.argv[1]))
for side in ("left", "right"):
    u = d["traceability"]["channels"][side]["uncertainty"]
    terms = {t["name"]: t["u"] for t in u["terms"]}
    measured = d["measured"][side]
    assert abs(terms["truncation"] - abs(measured["mean"] - measured["offset"])) < 1e-9, terms
    assert abs(terms["resolution"] - 1 / math.sqrt(12)) < 1e-12
    assert terms["termination"] == 0.2
    assert abs(u["combined"] - math.sqrt(sum(v * v for v in terms.values()))) < 1e-9
    assert abs(u["expanded"] - 2 * u["combined"]) < 1e-9
    assert 0.03 < terms["mean"] < 0.1, terms  # s / sqrt(N) of the simulated noise
PY
file=$work/kept/$id.flac
[ -s "$file" ] || fail "no kept recording $file"
row=$(sqlite3 -separator ' ' "$db" "SELECT recording_file, recording_sha256 FROM calibrations WHERE calibration_id = '$id';")
[ "$row" = "$id.flac $(sha256sum "$file" | cut -d' ' -f1)" ] || fail "the row's recording is \"$row\""
sqlite3 "$db" "SELECT traceability FROM calibrations WHERE calibration_id = '$id';" | grep -q '"rule":"guarded"' ||
    fail "the row holds no traceability"

# history lists the budget; the recording's summary stays in the row for the certificate.
run history history --jsonl
expect_status history 0
python3 - "$work/history.out" "$id" <<'PY' || fail "history: the traceability is not listed as it should be"
import json, sys
rows = [json.loads(line) for line in open(sys.argv[1])]
row = next(r for r in rows if r["calibration_id"] == sys.argv[2])
assert row["traceability"]["channels"]["left"]["uncertainty"]["expanded"] > 0
assert row["traceability"]["summary"] is None
PY
sqlite3 "$db" "SELECT traceability FROM calibrations WHERE calibration_id = '$id';" | grep -q '"summary":{' ||
    fail "the row holds no summary"

# ---- verify ----
run verify --json verify "$id" --keep-recording "$work/kept"
expect_status verify 0
[ "$(json "$work/verify.out" 'd["equal"]')" = True ] || fail "verify: not equal"
cp "$file" "$work/original.flac"
python3 -c "import sys; p=sys.argv[1]; b=bytearray(open(p,'rb').read()); b[len(b)//2]^=0x5A; open(p,'wb').write(b)" "$file"
run verify-changed --json verify "$id" --keep-recording "$work/kept"
expect_status verify-changed 10
grep -q "SHA-256" "$work/verify-changed.err" || fail "verify: a changed byte not reported"
rm "$file"
run verify-missing verify "$id" --keep-recording "$work/kept"
expect_status verify-missing 10
cp "$work/original.flac" "$file"
# A row whose kept file's name is not its own is not followed.
sqlite3 "$db" ".backup '$work/tampered.sqlite'"
sqlite3 "$work/tampered.sqlite" "UPDATE calibrations SET traceability = replace(traceability, '$id.flac',
    '../guarded.toml') WHERE calibration_id = '$id';"
"$program" --db "$work/tampered.sqlite" verify "$id" --keep-recording "$work/kept" >/dev/null 2>"$work/tampered.err"
[ $? -eq 10 ] || fail "verify followed a name that is not the kept file's own"
grep -q "not its own" "$work/tampered.err" || fail "verify: no reason for a foreign name"

# ---- An overdue reference: refused before anything is sent ----
before=$(rows)
run overdue --json measure --save --procedure "$work/guarded.toml" --reference OLD-1
expect_status overdue 7
grep -q "OLD-1 is overdue since its due date 2020-01-31" "$work/overdue.err" || fail "overdue: no reason"
[ "$(rows)" = "$before" ] || fail "overdue: a row was written"
run unknown-reference measure --procedure "$work/guarded.toml" --reference T-99
expect_status unknown-reference 2

# ---- Within U of the limit: conditional under guarded, PASS under simple ----
largest=$(json "$work/measure.out" 'max(abs(d["measured"][s]["offset"]) for s in ("left", "right"))')
procedure "$work/near.toml" guarded "$largest"
run conditional --json measure --save --procedure "$work/near.toml" --reference T-17
expect_status conditional 7
[ "$(json "$work/conditional.out" 'd["traceability"]["decision"]')" = conditional ] || fail "not conditional"
[ "$(json "$work/conditional.out" 'd["as_left"]')" = None ] || fail "conditional: something was stored"
grep -q "conditional under the guarded rule" "$work/conditional.err" || fail "conditional: no reason"
procedure "$work/simple.toml" simple "$largest"
run simple --json measure --save --procedure "$work/simple.toml" --reference T-17
expect_status simple 0
[ "$(json "$work/simple.out" 'd["traceability"]["decision"]')" = PASS ] || fail "simple: not PASS"

# ---- Certificates ----
run certificate --json certificate "$id" --html --output "$work/certificates" --organisation "Test Lab"
expect_status certificate 0
pdf=$(json "$work/certificate.out" 'd["certificates"][0]["pdf"]')
html=$(json "$work/certificate.out" 'd["certificates"][0]["html"]')
[ -s "$pdf" ] && [ -s "$html" ] || fail "certificate: no PDF or HTML"
if command -v pdftotext >/dev/null; then
    text=$(pdftotext "$pdf" -)
    for element in "Certificate No. TC-" "$id" "Test Lab" "T-17" "guarded" "page 2 of 2" "41.0 %"; do
        grep -qF -- "$element" <<<"$text" || fail "certificate: the PDF lacks \"$element\""
    done
fi
serial=$(json "$work/measure.out" 'd["device"]["serial_number"]')
run last certificate --serial "$serial" --last --output "$work/certificates"
expect_status last 0
run since --json certificate --all-since 2000-01-01 --output "$work/certificates"
expect_status since 0
measured=$(sqlite3 "$db" "SELECT count(*) FROM calibrations WHERE measured_left IS NOT NULL;")
[ "$(json "$work/since.out" 'len(d["certificates"])')" = "$measured" ] || fail "--all-since: not one per calibration"
run no-such certificate 00000000-0000-4000-8000-000000000000
expect_status no-such 6

echo
if [ "$failures" -eq 0 ]; then echo "trevalon-cal traceability: all passed"; else echo "$failures failed"; fi
[ "$failures" -eq 0 ]
