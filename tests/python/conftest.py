"""The package's tests run on the build tree's staged package and zrctl (tests/CMakeLists.txt sets
TRAVENOLDZR_ZRCTL and PYTHONPATH), with the fixture the package ships: `-p travenoldzr.testing`."""
import os
import time

import pytest

# Rig-like motion, exact and quick: time on the controller moves 20 ms an exchange.
FAST = {"product": "Travenold ZR-1", "virtualClockStepUs": 20000}


def setup(**device):
    """A set-up of one controller: FAST with `device` over it."""
    return {"devices": [dict(FAST, **device)]}


def wait_for(predicate, seconds=20.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.02)
    return False


@pytest.fixture
def build_dir():
    return os.environ["TRAVENOLDZR_BUILD_DIR"]
