#!/usr/bin/env python3
"""What the Python package costs over zrctl session, on the simulated controller: status()
against the bare session round trip (a line written, its answer read and parsed) in one run, in
turns, so a busy moment of the machine falls on both alike; then readings per second from
watch() while a move runs. Prints "name value" lines for bench/run's table.

Usage: python_bench.py <zrctl> [rounds]   (the package from PYTHONPATH: the build's stage)
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import travenoldzr

ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
BATCH = 100  # round trips of one kind in a row, before the other's turn
WATCH_SECONDS = 5


def bare_round_trips(proc, n):
    """n status lines as a hand-made wrapper sends them: seconds each."""
    start = time.perf_counter()
    for _ in range(n):
        proc.stdin.write(b"status\n")
        proc.stdin.flush()
        answer = json.loads(proc.stdout.readline())
        assert answer["exit"] == 0
    return (time.perf_counter() - start) / n


def package_round_trips(zr, n):
    start = time.perf_counter()
    for _ in range(n):
        zr.status()
    return (time.perf_counter() - start) / n


def main():
    zrctl = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("TRAVENOLDCOM_") and k != "LD_LIBRARY_PATH"}
        # Controllers of its own, fresh, on the stand-in beside zrctl; instant replies.
        env["TRAVENOLDCOM_STATE"] = os.path.join(work, "state")
        setup = os.path.join(work, "setup.json")
        with open(setup, "w") as f:
            json.dump({"devices": [{"product": "Travenold ZR-1"}, {"product": "Travenold ZR-2"}]},
                      f)
        env["TRAVENOLDCOM_SIM"] = setup
        bare = subprocess.Popen([zrctl, "-d", "1", "session"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, env=env)
        bare_times, package_times = [], []
        with travenoldzr.open(0, zrctl=zrctl, env=env) as zr:
            bare_round_trips(bare, BATCH)  # both warmed up
            package_round_trips(zr, BATCH)
            for _ in range(ROUNDS // BATCH):
                bare_times.append(bare_round_trips(bare, BATCH))
                package_times.append(package_round_trips(zr, BATCH))
            bare.stdin.close()
            bare.wait()
            # A move long enough to outlast the watch: 20000 steps at 1000 steps/s.
            zr.move_abs(20000)
            start, readings = time.perf_counter(), 0
            for reading in zr.watch():
                assert reading.moving
                readings += 1
                if time.perf_counter() - start >= WATCH_SECONDS:
                    break
            rate = readings / (time.perf_counter() - start)
    b, p = statistics.median(bare_times), statistics.median(package_times)
    print("python.batches %d" % len(bare_times))
    print("python.batch %d" % BATCH)
    print("python.bare_us %.1f" % (b * 1e6))
    print("python.status_us %.1f" % (p * 1e6))
    print("python.ratio %.3f" % (p / b))
    print("python.watch_per_s %.2f" % rate)


if __name__ == "__main__":
    main()
