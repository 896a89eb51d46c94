"""A pytest plugin for scripts that drive a controller: `pytest -p travenoldzr.testing`.

Its fixture `simulated_controller` gives each test a controller of its own on the stand-in
library's simulated controller, just powered up in a state folder of the test's own; `simulator`
gives the test the simulator itself, to open more than one session or read its exchange trace.
A set-up (devices, faults, replies, as a TRAVENOLDCOM_SIM file holds them) goes on the test:

    @pytest.mark.simulator({"devices": [{"product": "Travenold ZR-1",
                                         "faults": {"noReplyFrom": 20}}]})
    def test_cable(simulated_controller): ...
"""
import glob
import json
import os
import shutil
import sys
from typing import Any, Dict, Iterator, List, Mapping, Optional

import pytest

from . import _lookup
from ._controller import Controller, open as open_controller

# What chooses the library zrctl loads and what it answers: set here, or not at all, so nothing
# of the caller's own environment (a real controller's library, a replay) reaches the test.
LIBRARY_VARIABLES = ("LD_LIBRARY_PATH", "TRAVENOLDCOM_SIM", "TRAVENOLDCOM_TRACE",
                     "TRAVENOLDCOM_STATE", "TRAVENOLDCOM_REPLAY", "TRAVENOLDCOM_REPLAY_SESSION",
                     "TRAVENOLDCOM_REPLAY_MODE", "TRAVENOLDCOM_REPLAY_PACE", "TRAVENOLDZR_RECORD")
LIBRARY = "libTravenoldCom.so"
SEND_RECV = "fnTravenoldComSendRecv"


def stand_in_folders(zrctl: str) -> List[str]:
    """Where the stand-in library is looked for, for this zrctl: beside it (the build tree), then
    the installed program's private folder (<prefix>/lib/<triplet>/TravenoldZR)."""
    here = os.path.dirname(os.path.abspath(zrctl))
    prefix = os.path.dirname(here)
    return [here] + sorted(glob.glob(os.path.join(prefix, "lib*", "*", "TravenoldZR"))) + \
        sorted(glob.glob(os.path.join(prefix, "lib*", "TravenoldZR")))


def stand_in_folder(zrctl: str) -> str:
    folders = stand_in_folders(zrctl)
    for folder in folders:
        if os.path.isfile(os.path.join(folder, LIBRARY)):
            return folder
    raise FileNotFoundError("the simulated controller's library %s is not where %s's is "
                            "looked for: %s" % (LIBRARY, zrctl, ", ".join(folders)))


class Simulator:
    """Simulated controllers of one test: their state folder (deleting it is a power cycle),
    their set-up and the trace of every exchange."""

    def __init__(self, folder: str, setup: Optional[Mapping[str, Any]] = None,
                 zrctl: Optional[str] = None) -> None:
        if sys.platform == "win32":
            raise RuntimeError("the simulated controller fixture runs on Linux only: zrctl.exe "
                               "loads the library beside it")
        self.folder = folder
        self.zrctl = _lookup.find_zrctl(zrctl, platform=sys.platform, environ=os.environ,
                                        is_file=_lookup.is_program)
        self.library_folder = stand_in_folder(self.zrctl)
        self.state = os.path.join(folder, "state")
        self.trace = os.path.join(folder, "trace.jsonl")
        env = {k: v for k, v in os.environ.items() if k not in LIBRARY_VARIABLES}
        # The loader searches LD_LIBRARY_PATH before zrctl's run path: the stand-in it names
        # comes first, whatever else is installed.
        env.update(LD_LIBRARY_PATH=self.library_folder, TRAVENOLDCOM_STATE=self.state,
                   TRAVENOLDCOM_TRACE=self.trace)
        if setup is not None:
            path = os.path.join(folder, "setup.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(setup, f)
            env["TRAVENOLDCOM_SIM"] = path
        self.env: Dict[str, str] = env

    def open(self, index: Optional[int] = None, **options: Any) -> Controller:
        """travenoldzr.open() on these controllers."""
        controller = open_controller(index, zrctl=self.zrctl, env=self.env, **options)
        if not os.path.exists(self.trace):
            controller.close()
            raise RuntimeError("zrctl did not load the stand-in library from %s (no trace)"
                               % self.library_folder)
        return controller

    def calls(self) -> List[Dict[str, Any]]:
        """Every library call traced so far, in order (the sessions' first lines left out)."""
        if not os.path.exists(self.trace):
            return []
        with open(self.trace, encoding="utf-8") as f:
            lines = [json.loads(line) for line in f if line.endswith("\n")]
        return [line for line in lines if "format" not in line]

    def commands(self) -> List[str]:
        """The commands sent to the controller so far, in order."""
        return [str(c["command"]) for c in self.calls() if c.get("fn") == SEND_RECV]

    def power_cycle(self) -> None:
        """The controllers start again from their set-up (only while none is open)."""
        shutil.rmtree(self.state, ignore_errors=True)


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line("markers", "simulator(setup): the simulated controllers' set-up, "
                            "as a TRAVENOLDCOM_SIM file holds it")


@pytest.fixture
def simulator(request: pytest.FixtureRequest, tmp_path: Any) -> Simulator:
    """The test's own simulated controllers, set up by its `simulator` mark when it has one."""
    mark = request.node.get_closest_marker("simulator")
    setup = mark.args[0] if mark is not None and mark.args else None
    return Simulator(str(tmp_path), setup)


@pytest.fixture
def simulated_controller(simulator: Simulator) -> Iterator[Controller]:
    """A controller just powered up, open for the test and closed after it: a motion the test
    left running is stopped. Every wait is limited to 60 s, so a test never hangs on one."""
    with simulator.open(timeout=60) as controller:
        yield controller
