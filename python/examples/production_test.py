#!/usr/bin/env python3
"""A unit's production test on the rig: identity, the settings of the line applied and checked,
home, the repeatability of 15 moves, the currents, the temperature and the plus limit.

Usage: production_test.py [--index N] [--settings FILE] [--zrctl PATH] [--record FILE]

Prints one line a step and exits 0 when every step passed, 1 when one failed, 2 when the unit
could not be tested (no controller, no reply).
"""
import argparse
import os
import sys
from typing import List, NamedTuple, Optional

import travenoldzr

HERE = os.path.dirname(os.path.abspath(__file__))
TARGET = 1000                   # steps: where the repeatability moves arrive
APPROACH = 2000                 # steps either side of it, where each move starts
MOVES = 15
HOTTEST = 60.0                  # °C, the hottest a unit may be after the test
BEYOND_LIMIT = 30000            # steps: past the plus limit input


class Step(NamedTuple):
    name: str
    passed: bool
    detail: str


def identity(zr: travenoldzr.Controller) -> Step:
    unit = zr.get()
    return Step("identity", bool(unit.id) and bool(unit.version),
                "ID %s, firmware %s, device number %s" % (unit.id, unit.version,
                                                          unit.device_number))


def settings(zr: travenoldzr.Controller, path: str) -> Step:
    applied = zr.apply_settings(path)
    check = zr.diff_settings(path)
    changed = ", ".join("%s %s -> %s" % (d.key, d.from_, d.to) for d in applied.differences)
    return Step("settings", check.match and applied.failed is None,
                "applied: %s" % (changed or "nothing to change"))


def home(zr: travenoldzr.Controller) -> Step:
    ended = zr.home("-", wait=True)
    at_home = zr.status()
    return Step("home", ended is not None and ended.position == 0 and bool(at_home.home),
                "at %s, home input %s" % (at_home.position, at_home.home))


def repeatability(zr: travenoldzr.Controller) -> Step:
    arrivals: List[Optional[int]] = []
    for move in range(MOVES):
        # From either side in turn, so backlash shows as a spread.
        zr.move_abs(TARGET + (APPROACH if move % 2 else -APPROACH), wait=True)
        ended = zr.move_abs(TARGET, wait=True)
        arrivals.append(None if ended is None else ended.position)
    known = [a for a in arrivals if a is not None]
    spread = max(known) - min(known) if known else None
    return Step("repeatability", len(known) == MOVES and spread == 0,
                "%d moves to %d, spread %s steps" % (MOVES, TARGET, spread))


def currents(zr: travenoldzr.Controller) -> Step:
    held = zr.get()
    idle = zr.status().current
    zr.jog("+")
    running = next(iter(zr.watch(count=1))).current
    zr.stop(wait=True)
    return Step("currents", idle == held.idle_current and running == held.current,
                "idle %s mA (set %s), running %s mA (set %s)"
                % (idle, held.idle_current, running, held.current))


def temperature(zr: travenoldzr.Controller) -> Step:
    t = zr.get().temperature
    return Step("temperature", t is not None and t <= HOTTEST, "%s °C" % t)


def limit(zr: travenoldzr.Controller) -> Step:
    try:
        zr.move_abs(BEYOND_LIMIT, wait=True)
        return Step("limit", False, "moved to %d without meeting the plus limit" % BEYOND_LIMIT)
    except travenoldzr.LimitHit as hit:
        stopped = zr.status()
        zr.clear()
        zr.move_abs(0, wait=True)
        return Step("limit", bool(stopped.plus_limit_error),
                    "stopped at %s: %s" % (stopped.position, hit.message))


def production_test(zr: travenoldzr.Controller, settings_file: str) -> List[Step]:
    """Every step in turn. A step the controller refuses fails, and the test goes on; a lost
    controller ends it (every step after would fail the same way)."""
    steps: List[Step] = []
    for name, step in (("identity", identity), ("settings", lambda zr: settings(zr, settings_file)),
                       ("home", home), ("repeatability", repeatability), ("currents", currents),
                       ("temperature", temperature), ("limit", limit)):
        try:
            steps.append(step(zr))
        except travenoldzr.NoReply:
            raise
        except travenoldzr.Error as e:
            steps.append(Step(name, False, "%s: %s" % (type(e).__name__, e)))
    return steps


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--index", type=int)
    parser.add_argument("--settings", default=os.path.join(HERE, "unit-settings.json"))
    parser.add_argument("--zrctl")
    parser.add_argument("--record")
    args = parser.parse_args(argv)
    try:
        with travenoldzr.open(args.index, zrctl=args.zrctl, timeout=60,
                              record=args.record) as zr:
            steps = production_test(zr, args.settings)
    except (travenoldzr.NoController, travenoldzr.CannotOpen, travenoldzr.NoReply,
            travenoldzr.NoLibrary, travenoldzr.ZrctlNotFound) as e:
        print("not tested: %s" % e, file=sys.stderr)
        return 2
    for step in steps:
        print("%-14s %s  %s" % (step.name, "pass" if step.passed else "FAIL", step.detail))
    passed = all(step.passed for step in steps)
    print("unit passed" if passed else "unit FAILED")
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
