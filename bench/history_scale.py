#!/usr/bin/env python3
"""trevalon-cal history over a large record: each form's peak memory and time, beside sqlite3
reading the same rows of the same file.

    history_scale.py PROGRAM WORK_DIR ROWS [--memory-limit-mb N] [--rounds N]

Fills a record of ROWS rows (one real calibration from the simulated hardware, copied with new
calibration ids and times), then times `history` as text, CSV, JSON and JSON Lines and
`sqlite3 -json` / `sqlite3 -csv` on the whole table. With --memory-limit-mb it fails (exit 1) when
a form's peak memory is above the limit: memory must not grow with the rows.
"""
import argparse
import os
import pathlib
import resource
import shutil
import statistics
import subprocess
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("program")
parser.add_argument("work")
parser.add_argument("rows", type=int)
parser.add_argument("--memory-limit-mb", type=float)
parser.add_argument("--rounds", type=int, default=3)
arguments = parser.parse_args()

work = pathlib.Path(arguments.work)
shutil.rmtree(work, ignore_errors=True)
work.mkdir(parents=True)
db = str(work / "calibrations.sqlite")
environment = dict(os.environ, TESSEL_SIMULATE="1", TESSEL_SIMULATE_STATE=str(work / "state.bin"))

# One real row, then copies of it.
subprocess.run([arguments.program, "--db", db, "--allow-simulated", "save", "12", "-34"], env=environment,
               check=True, capture_output=True)
copies = arguments.rows - 1
fill = f"""
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {copies})
INSERT INTO calibrations (time, station, software_version, command, product_name, device_identity,
    as_found_left, as_found_right, measured_left, measured_right, std_dev_left, std_dev_right,
    min_left, min_right, max_left, max_right, full_scale_left, full_scale_right, as_left_left,
    as_left_right, outcome, detail, serial_number, operator, firmware, input_range, range_confirmed,
    sample_rate, frames, start_time, end_time, intended_left, intended_right, verdict_left,
    verdict_right, limits, checks, calibration_id, unit_id, simulated, written_left, written_right,
    mean_left, mean_right, previous_state)
SELECT strftime('%Y-%m-%dT%H:%M:%SZ', '2026-01-01', '+' || i || ' seconds'), 'station-' || (i % 20),
    software_version, command, product_name, device_identity, as_found_left, as_found_right, -1199,
    3400, 23.4, 23.3, -1240, 3360, -1160, 3440, 0, 0, as_left_left, as_left_right, outcome, detail,
    'SIM' || printf('%07d', i % 500), 'operator-' || (i % 7), firmware, 16, 1, 48000, 144000,
    strftime('%Y-%m-%dT%H:%M:%S.000Z', '2026-01-01', '+' || i || ' seconds'), end_time,
    intended_left, intended_right, 'PASS', 'PASS', limits, checks,
    lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' || substr(hex(randomblob(2)), 2) || '-a'
          || substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(6))),
    '', 1, 1, 1, -1199.5, 3400.25, ''
FROM n, (SELECT * FROM calibrations LIMIT 1);
"""
if copies > 0:
    subprocess.run(["sqlite3", db], input=fill, text=True, check=True)


def measure(command):
    """Seconds of the median round and the largest peak memory (MB) of the command alone."""
    seconds, peaks = [], []
    for _ in range(arguments.rounds):
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", *command], env=environment,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        seconds.append(time.perf_counter() - start)
        if done.returncode != 0:
            sys.exit(f"{' '.join(command)}: exit {done.returncode}: {done.stderr[-500:]}")
        peaks.append(int(done.stderr.strip().splitlines()[-1]) / 1024.0)
    return statistics.median(seconds), max(peaks)


rows = subprocess.run(["sqlite3", db, "SELECT count(*) FROM calibrations;"], capture_output=True, text=True,
                      check=True).stdout.strip()
print(f"{rows} rows in {db}")
select = "SELECT * FROM calibrations ORDER BY time, id;"
baselines = {"json": measure(["sqlite3", "-json", db, select]), "csv": measure(["sqlite3", "-csv", db, select])}
forms = {"text": [], "csv": ["--csv"], "json": ["--json"], "jsonl": ["--jsonl"]}
over = []
print(f"{'form':8} {'seconds':>9} {'peak MB':>9} {'sqlite3 s':>10} {'ratio':>7}")
for form, option in forms.items():
    command = [arguments.program, "--db", db, *(["--json"] if option == ["--json"] else []), "history",
               *([] if option == ["--json"] else option)]
    seconds, peak = measure(command)
    base = baselines["csv" if form in ("csv", "text") else "json"][0]
    print(f"{form:8} {seconds:9.3f} {peak:9.1f} {base:10.3f} {seconds / base:7.2f}")
    if arguments.memory_limit_mb is not None and peak > arguments.memory_limit_mb:
        over.append(f"{form}: {peak:.1f} MB")
if over:
    print("peak memory above " + str(arguments.memory_limit_mb) + " MB: " + ", ".join(over))
    sys.exit(1)
print("history at scale: passed")
