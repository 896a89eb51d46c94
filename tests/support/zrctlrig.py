"""What the zrctl tests share: their failures, and a rig to run zrctl in, with a state folder of
its own (a simulated controller just powered up), a set-up file when given and its exchange
trace."""
import json
import os
import re
import shutil
import sys

import tracefile

# What chooses the stand-in library and what it answers: a rig sets only the ones it means, so
# nothing of the caller's environment reaches the controller.
LIBRARY_VARIABLES = ("LD_LIBRARY_PATH", "TRAVENOLDCOM_SIM", "TRAVENOLDCOM_TRACE",
                     "TRAVENOLDCOM_REPLAY", "TRAVENOLDCOM_REPLAY_SESSION",
                     "TRAVENOLDCOM_REPLAY_MODE", "TRAVENOLDCOM_REPLAY_PACE")

# Two controllers set up differently for the settings files' tests: one to save from, one to
# apply to. The second's polarity word has a bit (4) a settings file does not carry, which apply
# must keep. SETTING_COMMAND matches a command that sets one.
SETTINGS_SOURCE = {"product": "Travenold ZR-1", "settings": {
    "DN": "7", "MX": 2, "POL": 3, "EO": 1, "HSPD": 2000, "LSPD": 200, "ACC": 4000, "CUR": 1200,
    "ACR": 400}}
SETTINGS_TARGET = {"product": "Travenold ZR-1", "settings": {
    "DN": "1", "MX": 8, "POL": 4, "EO": 0, "HSPD": 500, "LSPD": 50, "ACC": 900, "CUR": 800,
    "ACR": 100}}
SETTING_COMMAND = re.compile(r"^[A-Z]+=")

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def report():
    """The test's exit status, after saying how many checks failed."""
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    return 0


def run_tests(tests, work, name):
    """Runs each test in turn, takes its work folder away, and ends the script: status 1 after
    saying how many checks failed, else "<name>: ok"."""
    for test in tests:
        print("==", test.__name__)
        test()
    shutil.rmtree(work, ignore_errors=True)
    if report():
        sys.exit(1)
    print(name + ": ok")


class Rig:
    count = 0

    def __init__(self, work, setup=None, trace=True):
        Rig.count += 1
        self.dir = os.path.join(work, "rig%d" % Rig.count)
        os.makedirs(self.dir)
        self.state = os.path.join(self.dir, "state")
        self.trace = os.path.join(self.dir, "trace.txt")
        self.env = dict(os.environ)
        for name in LIBRARY_VARIABLES:
            self.env.pop(name, None)
        self.env["TRAVENOLDCOM_STATE"] = self.state
        if trace:
            self.env["TRAVENOLDCOM_TRACE"] = self.trace
        if setup is not None:
            path = os.path.join(self.dir, "setup.json")
            with open(path, "w") as f:
                json.dump(setup, f)
            self.env["TRAVENOLDCOM_SIM"] = path

    def forget_trace(self):
        """The next run's exchanges only."""
        if os.path.exists(self.trace):
            os.remove(self.trace)

    def calls(self):
        return tracefile.calls(self.trace)

    def commands(self):
        return tracefile.commands(self.trace)

    def closed_last(self):
        """The controller was closed, and nothing reached the library after it."""
        calls = self.calls()
        return bool(calls) and calls[-1].get("fn") == "fnTravenoldComClose" and \
            calls[-1]["result"] == 1
