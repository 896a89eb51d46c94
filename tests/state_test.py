#!/usr/bin/env python3
"""zrctl against what the stand-in library is not to take on trust: a library's count of
controllers, a recording replayed in its place, a state folder where the state cannot be written
and a state file whose fields contradict each other.

Usage: state_test.py <zrctl>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from zrctlrig import Rig as BaseRig, check, run_tests  # noqa: E402  (the path above)

ZRCTL = os.path.abspath(sys.argv[1])
WORK = tempfile.mkdtemp(prefix="zrctl-state-test-")

# The most controllers the programs list (device/CommandLanguage.h).
MAX_CONTROLLERS = 1024


class Rig(BaseRig):
    """A state folder of its own, and a set-up or a recording to replay when given."""

    def __init__(self, setup=None):
        super().__init__(WORK, setup, trace=False)

    def replay(self, lines):
        path = os.path.join(self.dir, "replay.jsonl")
        with open(path, "w") as f:
            for line in lines:
                f.write(json.dumps(line) + "\n")
        self.env["TRAVENOLDCOM_REPLAY"] = path
        return path

    def run(self, *args, env=None, timeout=60):
        try:
            p = subprocess.run([ZRCTL, *args], env=env or self.env, capture_output=True,
                               text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None, "", "timed out after %d s" % timeout
        return p.returncode, p.stdout, p.stderr

    def state_file(self):
        """The one controller's state file (the default set-up's, or the set-up file's)."""
        names = [n for n in os.listdir(self.state) if n.endswith(".state")]
        return os.path.join(self.state, names[0]) if len(names) == 1 else None


# A library of six functions that counts as many controllers as FAKE_COUNT says, each a ZR model,
# and answers nothing else.
COUNTING_LIBRARY = r"""
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
int32_t fnTravenoldComGetNumDevices(int32_t* count) {
    *count = (int32_t)strtol(getenv("FAKE_COUNT"), NULL, 10);
    return 1;
}
int32_t fnTravenoldComGetProductString(int32_t index, char* buffer, int32_t options) {
    (void)options;
    snprintf(buffer, 257, "Travenold ZR bench %d", (int)index);
    return 1;
}
int32_t fnTravenoldComSetTimeouts(int32_t r, int32_t w) { (void)r; (void)w; return 1; }
int32_t fnTravenoldComOpen(int32_t index, int32_t* handle) { (void)index; (void)handle; return 0; }
int32_t fnTravenoldComSendRecv(int32_t h, char* c, int32_t cl, int32_t rl, char* r) {
    (void)h; (void)c; (void)cl; (void)rl; (void)r; return 0;
}
int32_t fnTravenoldComClose(int32_t handle) { (void)handle; return 0; }
"""


def count_bound():
    """A library's count above the bound is reported at once, not listed for as long as it takes;
    up to the bound every index is listed."""
    if not shutil.which("cc"):
        print("skipped: no C compiler for the counting library")
        return
    rig = Rig()
    folder = os.path.join(rig.dir, "counting")
    os.makedirs(folder)
    source = os.path.join(folder, "counting.c")
    with open(source, "w") as f:
        f.write(COUNTING_LIBRARY)
    subprocess.run(["cc", "-shared", "-fPIC", "-o", os.path.join(folder, "libTravenoldCom.so"),
                    source], check=True)
    for count, listed in [(MAX_CONTROLLERS, True), (MAX_CONTROLLERS + 1, False),
                          (40000, False), (2147483647, False)]:
        env = dict(rig.env, LD_LIBRARY_PATH=folder, FAKE_COUNT=str(count))
        status, out, err = rig.run("list", "--json", env=env, timeout=20)
        if listed:
            indexes = [c["index"] for c in json.loads(out)] if status == 0 else []
            check(indexes == list(range(count)), "a count of %d is listed: %s %r" %
                  (count, status, err))
            continue
        check(status == 3 and ("counts %d controllers" % count) in err and out == "",
              "a count of %d is reported: %s %r %d bytes out" % (count, status, err, len(out)))


def session(calls):
    """A recording's lines: its first line, then the calls, a microsecond apart."""
    head = {"format": "travenoldzr-record", "version": 3, "program": "zrctl",
            "programVersion": None, "platform": "test", "library": "test",
            "libraryVersion": None, "started": "2027-01-04T00:00:00Z", "process": 7}
    return [head] + [dict(c, us=i, process=7) for i, c in enumerate(calls)]


def counted(count):
    return {"fn": "fnTravenoldComGetNumDevices", "count": count, "result": 1}


def product(index, text="Travenold ZR-1"):
    return {"fn": "fnTravenoldComGetProductString", "index": index, "options": 0,
            "product": text, "result": 1}


def replayed_count():
    """A replay answers the count it recorded only when it recorded every product text below it:
    otherwise it is refused as a recording that cannot be used, the count call failing."""
    cases = [
        ("every text recorded", [counted(3), product(0), product(1, "QX-9"), product(2)], None),
        ("a made-up count", [counted(2147483647), product(0)], "a count of 2147483647"),
        ("a text missing", [counted(3), product(0), product(2)], "a count of 3"),
        ("texts beyond the count only", [counted(2), product(0), product(5)], "a count of 2"),
    ]
    for name, calls, refusal in cases:
        rig = Rig()
        path = rig.replay(session(calls))
        status, out, err = rig.run("list", "--json", timeout=20)
        if refusal is None:
            listed = [(c["index"], c["product"]) for c in json.loads(out)] if status == 0 else []
            check(listed == [(0, "Travenold ZR-1"), (2, "Travenold ZR-1")],
                  "%s: listed as recorded: %s %r" % (name, status, err))
            continue
        check(status == 3 and ("TravenoldCom: replay %s: line 2: %s" % (path, refusal)) in err,
              "%s: refused: %s %r" % (name, status, err))


def unwritable_state():
    """On a state folder where nothing can be written (a folder where the state is written aside
    stops root as a full folder does), a command whose effect cannot be kept fails as a lost
    reply does, and the next program finds what the file holds: the commands never happened."""
    rig = Rig()
    status, _, err = rig.run("jog", "+")
    check(status == 0, "the jog starts: %s %r" % (status, err))
    aside = rig.state_file() + ".new"
    os.mkdir(aside)
    for args in (["stop", "--wait"], ["set", "current", "1200"], ["abort"]):
        status, _, err = rig.run(*args)
        check(status not in (0, None) and "cannot write the state" in err,
              "%s fails on a state that cannot be kept: %s %r" % (args, status, err))
    os.rmdir(aside)
    _, out, err = rig.run("status", "--json")
    doc = json.loads(out) if out else {}
    check(doc.get("state") not in (None, "IDLE"), "the jog was never stopped: %r %r" % (out, err))
    _, out, _ = rig.run("get", "--json")
    check(out and json.loads(out)["current"] == 1000, "the current never changed: %r" % out)
    # With the folder writable again, the commands stand and are kept.
    status, _, err = rig.run("stop", "--wait")
    check(status == 0, "stop once the state can be kept: %s %r" % (status, err))
    _, out, _ = rig.run("status", "--json")
    check(out and json.loads(out)["state"] == "IDLE", "stopped for the next program: %r" % out)


def contradictory_state():
    """A kept state whose fields each lie within range but contradict one another is refused as
    the controller is opened: it starts as powered up and says why."""
    rig = Rig()
    rig.run("status")
    path = rig.state_file()
    with open(path) as f:
        doc = json.load(f)
    doc["thermalTime"] = doc["clockUs"] * 1e-6 + 30000
    doc["temperature"] = 40.0
    with open(path, "w") as f:
        json.dump(doc, f)
    status, out, err = rig.run("send", "TMP")
    check(status == 0 and out == "25.0\n" and
          ("ignoring the unreadable state %s: thermalTime: " % path) in err and
          "is ahead of the clock" in err,
          "a heat time ahead of the clock is refused: %s %r %r" % (status, out, err))


def escaped_state_name():
    """The state folder's name is the caller's: a message naming the state file shows it escaped,
    never as the escape sequence it may hold."""
    rig = Rig()
    folder = os.path.join(rig.dir, "st\x1b[31m")
    os.mkdir(folder, 0o700)
    rig.env["TRAVENOLDCOM_STATE"] = folder
    rig.run("status")
    name = next(n for n in os.listdir(folder) if n.endswith(".state"))
    with open(os.path.join(folder, name), "w") as f:
        f.write("{")
    status, _, err = rig.run("status")
    check(status == 0 and "ignoring the unreadable state" in err and "\x1b" not in err and
          "st\\x1b[31m" in err.lower(), "the state's name escaped: %s %r" % (status, err))


run_tests((count_bound, replayed_count, unwritable_state, contradictory_state, escaped_state_name),
          WORK, "state")
