#!/usr/bin/env python3
"""Every JSON output of trevalon-cal against its schema (cli/schemas/), from the real program
against the simulated hardware: list, read, measure, save, a refused save, history as one document
and as JSON Lines, a usage error, save, status and sync with the shared record's server down or not
named, a record that cannot be read, and on a simulated station of two units measure --all (one
result per line) and watch.

    json_schema_test.py PROGRAM SCHEMA_DIR WORK_DIR
"""
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys

import jsonschema

program, schema_dir, work = sys.argv[1], pathlib.Path(sys.argv[2]).resolve(), pathlib.Path(sys.argv[3])
shutil.rmtree(work, ignore_errors=True)
work.mkdir(parents=True)
db = str(work / "calibrations.sqlite")
# No shared record but the one a case names: none from the caller's environment or configuration.
environment = dict(os.environ, TESSEL_SIMULATE="1", TESSEL_SIMULATE_STATE=str(work / "state.bin"),
                   XDG_CONFIG_HOME=str(work / "config"))
environment.pop("TREVALON_SERVER", None)

schemas = {path.name: json.loads(path.read_text()) for path in schema_dir.glob("*.schema.json")}
store = {name: schema for name, schema in schemas.items()}
store.update({schema_dir.joinpath(name).as_uri(): schema for name, schema in schemas.items()})

failures = 0


def validate(name, document, schema_name):
    global failures
    schema = schemas[schema_name]
    resolver = jsonschema.RefResolver(base_uri=schema_dir.joinpath(schema_name).as_uri(), referrer=schema, store=store)
    try:
        jsonschema.validate(document, schema, resolver=resolver, cls=jsonschema.Draft7Validator)
        print(f"ok: {name} ({schema_name})")
    except jsonschema.ValidationError as error:
        failures += 1
        print(f"FAIL: {name} does not meet {schema_name}: {error.message} at {list(error.absolute_path)}")


def run(name, arguments, schema_name, status, lines=False, env=None):
    global failures
    done = subprocess.run([program, *arguments], env=env or environment, capture_output=True, text=True, timeout=120)
    if done.returncode != status:
        failures += 1
        print(f"FAIL: {name}: exit {done.returncode}, expected {status}: {done.stderr.strip()}")
        return
    texts = done.stdout.splitlines() if lines else [done.stdout]
    for index, text in enumerate(texts):
        validate(f"{name}[{index}]" if lines else name, json.loads(text), schema_name)


run("list", ["--json", "list"], "list.schema.json", 0)
run("read", ["--json", "read"], "read.schema.json", 0)
run("measure", ["--json", "--db", db, "measure"], "measure.schema.json", 0)
run("measure --save", ["--json", "--db", db, "--allow-simulated", "measure", "--save"], "measure.schema.json", 0)
(work / "procedure.toml").write_text('rule = "guarded"\n[[reference]]\nid = "T-1"\ndue = 2099-01-01\n')
kept = str(work / "kept")
traced = subprocess.run([program, "--json", "--db", db, "--allow-simulated", "measure", "--save", "--procedure",
                         str(work / "procedure.toml"), "--reference", "T-1", "--keep-recording", kept],
                        env=environment, capture_output=True, text=True, timeout=120)
validate("measure --save --procedure --keep-recording", json.loads(traced.stdout), "measure.schema.json")
traced_id = json.loads(traced.stdout)["calibration_id"]
run("verify", ["--json", "--db", db, "verify", traced_id, "--keep-recording", kept], "verify.schema.json", 0)
run("verify without its file", ["--json", "--db", db, "verify", traced_id, "--keep-recording", str(work)],
    "verify.schema.json", 10)
run("certificate", ["--json", "--db", db, "certificate", traced_id, "--html", "--output", str(work)],
    "certificate.schema.json", 0)
run("save", ["--json", "--db", db, "--allow-simulated", "save", "--", "-1", "5"], "save.schema.json", 0)
run("a refused save", ["--json", "--db", db, "save", "1", "2"], "save.schema.json", 3)
run("history", ["--json", "--db", db, "history"], "history.schema.json", 0)
run("history --jsonl", ["--db", db, "history", "--jsonl"], "calibration-result.schema.json", 0, lines=True)
run("a usage error", ["--json", "calibrate"], "error.schema.json", 2)
# The shared record, without a server that answers (the connection refused at once).
nowhere = "host=127.0.0.1 port=1 user=station dbname=calibrations"
run("save with a server down", ["--json", "--db", db, "--server", nowhere, "--allow-simulated", "save", "7", "8"],
    "save.schema.json", 0)
run("status", ["--json", "--db", db, "--server", nowhere, "status"], "status.schema.json", 0)
run("status without a server", ["--json", "--db", db, "status"], "status.schema.json", 0)
run("sync with the server down", ["--json", "--db", db, "--server", nowhere, "sync"], "sync.schema.json", 11)
run("sync without a server", ["--json", "--db", db, "sync"], "sync.schema.json", 2)
(work / "garbage.sqlite").write_text("not a database " * 600)
run("an unreadable record", ["--json", "--db", str(work / "garbage.sqlite"), "history"], "history.schema.json", 6)

station = dict(environment, TESSEL_SIMULATE_UNITS="2", TESSEL_SIMULATE_STATE=str(work / "station"))
run("measure --save --all", ["--json", "--db", db, "--allow-simulated", "measure", "--save", "--all"],
    "measure.schema.json", 0, lines=True, env=station)
run("list on a station", ["--json", "list", "--serial", "SIM0000002"], "list.schema.json", 0, env=station)
# watch: the units present at its start come first, one line each; then Ctrl-C.
watch = subprocess.Popen([program, "--json", "watch"], env=station, stdout=subprocess.PIPE, text=True)
arrivals = [watch.stdout.readline() for _ in range(2)]
watch.send_signal(signal.SIGINT)
watch.communicate(timeout=60)
for index, line in enumerate(arrivals):
    validate(f"watch[{index}]", json.loads(line), "watch.schema.json")

print("trevalon-cal JSON schemas: all passed" if failures == 0 else f"{failures} failed")
sys.exit(1 if failures else 0)
