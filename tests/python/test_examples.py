"""The examples in python/examples run against the simulated controller, as a rig engineer
runs them: the production test passes on a good unit and fails on a bad one."""
import os
import subprocess
import sys

import pytest

from conftest import setup

EXAMPLES = os.path.join(os.environ["TRAVENOLDZR_SOURCE_DIR"], "python", "examples")
sys.path.insert(0, EXAMPLES)
import production_test  # noqa: E402


@pytest.mark.simulator(setup())
def test_a_good_unit_passes(simulated_controller, simulator):
    steps = production_test.production_test(simulated_controller,
                                            os.path.join(EXAMPLES, "unit-settings.json"))
    assert [s.name for s in steps if not s.passed] == [], steps
    sent = simulator.commands()
    assert "CLR" in sent and sent.count("X1000") == production_test.MOVES


# (what, set-up, the steps that fail)
BAD_UNITS = [
    # Its speeds already those of the line, so the steps after the refused apply run quickly.
    ("a unit that does not keep its current",
     setup(replies={"CUR": "900"}, settings={"HSPD": 20000, "LSPD": 500, "ACC": 100000}),
     ["settings", "currents"]),
    ("a unit whose plus limit input is dead", setup(axis={"plusLimit": None}), ["limit"]),
    ("a unit that runs hot", setup(replies={"TMP": "71.5"}), ["temperature"]),
]


@pytest.mark.parametrize("what,device_setup,failing", BAD_UNITS, ids=[c[0] for c in BAD_UNITS])
def test_a_bad_unit_fails_its_step(tmp_path, what, device_setup, failing):
    from travenoldzr.testing import Simulator
    simulator = Simulator(str(tmp_path), device_setup)
    with simulator.open(timeout=60) as zr:
        steps = production_test.production_test(zr, os.path.join(EXAMPLES, "unit-settings.json"))
    assert [s.name for s in steps if not s.passed] == failing, steps


def test_the_script(tmp_path):
    """As run from a shell: its report and its status."""
    from travenoldzr.testing import Simulator
    simulator = Simulator(str(tmp_path), setup())
    out = subprocess.run([sys.executable, os.path.join(EXAMPLES, "production_test.py"),
                          "--zrctl", simulator.zrctl], env=simulator.env, capture_output=True,
                         text=True, timeout=120)
    assert out.returncode == 0 and out.stdout.splitlines()[-1] == "unit passed", out
    out = subprocess.run([sys.executable, os.path.join(EXAMPLES, "production_test.py"),
                          "--zrctl", simulator.zrctl, "--index", "4"], env=simulator.env,
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 2 and "not tested" in out.stderr
