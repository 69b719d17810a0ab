#!/usr/bin/env python3
"""trevalon-cal on a simulated station: `measure --save --all` of four units against
`measure --save` of one unit, each timed as a whole program run (the median of --rounds runs),
printed with their ratio (the goal: four units within 1.2 times one unit's time).

    station_bench.py PROGRAM WORK_DIR [--units N] [--rounds R]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time


def timed_run(program, work, units, arguments):
    """Seconds one run takes, on a fresh record and fresh state files."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = dict(os.environ, TESSEL_SIMULATE="1", TESSEL_SIMULATE_UNITS=str(units),
               TESSEL_SIMULATE_STATE=os.path.join(work, "state"))
    env.pop("TESSEL_SIMULATE_UNPLUGGED", None)
    command = [program, "--allow-simulated", "--db", os.path.join(work, "calibrations.sqlite")] + arguments
    start = time.monotonic()
    done = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.monotonic() - start
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)}: exit {done.returncode}\n{done.stderr}")
    return seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("work")
    parser.add_argument("--units", type=int, default=4)
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()
    one = statistics.median(timed_run(options.program, options.work, 1, ["measure", "--save"])
                            for _ in range(options.rounds))
    station = statistics.median(timed_run(options.program, options.work, options.units,
                                          ["measure", "--save", "--all"]) for _ in range(options.rounds))
    print(f"one unit, measure --save:             {one:6.2f} s")
    print(f"{options.units} units, measure --save --all:      {station:6.2f} s")
    print(f"ratio:                                {station / one:6.2f} (goal <= 1.2)")
    shutil.rmtree(options.work, ignore_errors=True)


if __name__ == "__main__":
    main()
