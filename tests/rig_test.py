#!/usr/bin/env python3
"""A test rig's script over zrctl, written the way a rig engineer writes one (subprocess and
json): the afternoon's sequence, then the faults a rig meets, each held to its exit status and its
JSON; then the same sequence through one `zrctl session`.

Usage: rig_test.py <zrctl>
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import tracefile  # noqa: E402  (found through the path above)

ZRCTL = os.path.abspath(sys.argv[1])
WORK = tempfile.mkdtemp(prefix="zrctl-rig-")
failures = []

# Exit statuses as the help lists them.
DONE, FAILED, NO_REPLY, BUSY, LIMIT, TIMEOUT, CANNOT_OPEN, NO_REPLY_AFTER_MOTION = \
    0, 1, 4, 6, 7, 8, 9, 10


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


class Rig:
    count = 0

    def __init__(self, **device):
        Rig.count += 1
        self.dir = os.path.join(WORK, "rig%d" % Rig.count)
        os.makedirs(self.dir)
        self.trace = os.path.join(self.dir, "trace.txt")
        setup = os.path.join(self.dir, "setup.json")
        with open(setup, "w") as f:
            json.dump({"devices": [dict({"product": "Travenold ZR-1",
                                         "virtualClockStepUs": 20000}, **device)]}, f)
        self.env = dict(os.environ, TRAVENOLDCOM_STATE=os.path.join(self.dir, "state"),
                        TRAVENOLDCOM_TRACE=self.trace, TRAVENOLDCOM_SIM=setup)
        self.env.pop("LD_LIBRARY_PATH", None)

    def zrctl(self, *args, stdin=None):
        """Runs one command; returns its status, its output (JSON when there is some) and its
        JSON error (the last line of standard error, which the library may precede). The whole
        of standard error stays in self.stderr."""
        if os.path.exists(self.trace):
            os.remove(self.trace)
        p = subprocess.run([ZRCTL, *args], env=self.env, capture_output=True, text=True,
                           timeout=60, input=stdin)
        self.stderr = p.stderr
        err = p.stderr.strip().splitlines()
        error = json.loads(err[-1]) if err and err[-1].startswith("{") else None
        return p.returncode, p.stdout, error

    def start(self, *args):
        if os.path.exists(self.trace):
            os.remove(self.trace)
        return subprocess.Popen([ZRCTL, *args], env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, stdin=subprocess.PIPE, text=True)

    def calls(self):
        return tracefile.calls(self.trace)

    def commands(self):
        return tracefile.commands(self.trace)

    def wait_for(self, command, proc, seconds=20):
        end = time.time() + seconds
        while time.time() < end and proc.poll() is None:
            if command in self.commands():
                return True
            time.sleep(0.02)
        return False


def afternoon():
    """The sequence a rig runs, each step checked as a rig script checks it."""
    rig = Rig()
    status, out, _ = rig.zrctl("list", "--json")
    check(status == DONE and json.loads(out)[0]["zr"], "list: %d %r" % (status, out))
    for args in (["set", "microstep", "4"], ["set", "current", "800"]):
        status, _, error = rig.zrctl(*args, "--json")
        check(status == DONE and error is None, "%s: %d %r" % (args, status, error))
    status, out, _ = rig.zrctl("get", "--json")
    settings = json.loads(out)
    check(status == DONE and settings["microstep"] == 4 and settings["current"] == 800,
          "get: %r" % out)
    for args, where in ((["abs", "1000"], 1000), (["inc", "-250"], 750), (["abs", "-40"], -40),
                        (["inc", "90"], 50)):
        status, out, _ = rig.zrctl("move", *args, "--wait", "--json")
        check(status == DONE and json.loads(out) == {"position": where, "target": where,
                                                     "state": "IDLE"},
              "move %s: %d %r" % (args, status, out))
        _, out, _ = rig.zrctl("status", "--json")
        check(json.loads(out)["position"] == where, "position after move %s: %r" % (args, out))
    status, _, _ = rig.zrctl("jog", "+")
    _, out, _ = rig.zrctl("status", "--json")
    check(status == DONE and json.loads(out)["moving"], "jog: %r" % out)
    status, out, _ = rig.zrctl("stop", "--wait", "--json")
    check(status == DONE and json.loads(out)["state"] == "IDLE", "stop: %d %r" % (status, out))
    status, out, _ = rig.zrctl("home", "-", "--wait", "--json")
    check(status == DONE and json.loads(out)["position"] == 0, "home: %d %r" % (status, out))
    status, out, _ = rig.zrctl("status", "--json")
    doc = json.loads(out)
    check(status == DONE and doc["home"] and doc["power"] == "on" and not doc["moving"] and
          doc["status"] == 8 and doc["current"] == 300, "status: %r" % out)


def faults():
    """Each fault of a rig's afternoon: the exit status, the JSON, and what was sent."""
    cases = [
        # (what, set-up, arguments, status, checks on (output, error, commands))
        ("PX 12abc", {"replies": {"PX": "12abc"}}, ["status", "--json"], FAILED,
         lambda out, err, cmds: json.loads(out)["position"] is None and
         json.loads(out)["positionReply"] == "12abc" and err["reply"] == "12abc"),
        ("CCR garbage", {"faults": {"garbageTo": {"CCR": "#?!"}}}, ["status", "--json"], FAILED,
         lambda out, err, cmds: json.loads(out)["current"] is None and
         json.loads(out)["currentReply"] == "#?!" and err["command"] == "CCR"),
        ("TMP hot", {"replies": {"TMP": "hot"}}, ["get", "--json"], FAILED,
         lambda out, err, cmds: json.loads(out)["temperature"] is None and
         json.loads(out)["temperatureReply"] == "hot"),
        ("MST garbage", {"replies": {"MST": "12abc"}}, ["status", "--json"], FAILED,
         lambda out, err, cmds: json.loads(out)["status"] is None and
         json.loads(out)["statusReply"] == "12abc" and json.loads(out)["moving"] is None),
        ("MST stuck moving", {"replies": {"MST": "1"}},
         ["move", "abs", "100", "--wait", "--timeout", "0.5", "--json"], TIMEOUT,
         lambda out, err, cmds: cmds[-1] == "STOP" and err["kind"] == "timeout" and
         err["motionSent"]),
        ("no reply to PX after a move", {"faults": {"noReplyTo": ["PX"]}},
         ["move", "abs", "100", "--wait", "--json"], NO_REPLY_AFTER_MOTION,
         lambda out, err, cmds: err["command"] == "PX" and err["motionSent"] and
         "may still be moving" in err["message"]),
        ("no reply before any motion", {"faults": {"noReplyTo": ["MST"]}},
         ["move", "abs", "100", "--wait", "--json"], NO_REPLY,
         lambda out, err, cmds: err["command"] == "MST" and not err["motionSent"] and
         "X100" not in cmds),
        ("a move that does not arrive", {"replies": {"PX": "500"}},
         ["move", "abs", "1000", "--wait", "--json"], FAILED,
         lambda out, err, cmds: "stopped at 500, not 1000" in err["message"] and
         json.loads(out)["position"] == 500),
        ("a relative move from an unreadable start", {"replies": {"PX": "12abc"}},
         ["move", "inc", "10", "--wait", "--json"], FAILED,
         lambda out, err, cmds: "+10" not in cmds),
        ("a home with no home input", {"axis": {"home": None, "minusLimit": None}},
         ["home", "-", "--wait", "--timeout", "0.5", "--json"], TIMEOUT,
         lambda out, err, cmds: cmds[-1] == "STOP"),
        ("a home that ends on a limit", {"axis": {"home": None, "minusLimit": -300}},
         ["home", "-", "--wait", "--json"], LIMIT,
         lambda out, err, cmds: err["kind"] == "limit" and json.loads(out)["position"] == -300),
        ("?BUSY", {"replies": {"X10": "?BUSY"}}, ["move", "abs", "10", "--json"], BUSY,
         lambda out, err, cmds: err["kind"] == "busy" and err["reply"] == "?BUSY" and
         err["command"] == "X10"),
        ("?VALUE", {}, ["set", "current", "5000", "--json"], FAILED,
         lambda out, err, cmds: err["reply"] == "?VALUE" and err["command"] == "CUR=5000" and
         not err["motionSent"]),
        ("a refusal in a batch", {}, ["--json", "send", "ID", "BOGUS", "PX"], FAILED,
         lambda out, err, cmds: cmds == ["ID", "BOGUS", "PX"] and len(json.loads(out)) == 3 and
         err["command"] == "BOGUS"),
        ("--timeout", {}, ["move", "abs", "100000", "--timeout", "0.3", "--json"], TIMEOUT,
         lambda out, err, cmds: cmds[-1] == "STOP" and "STOP sent" in err["message"]),
        ("--watch --count 3", {}, ["status", "--watch", "--count", "3", "--json"], DONE,
         lambda out, err, cmds: len(out.splitlines()) == 3 and "STOP" not in cmds and
         all("timeMs" in json.loads(line) for line in out.splitlines())),
        ("a usage error", {}, ["move", "abs", "1x", "--json"], 2,
         lambda out, err, cmds: err["kind"] == "usage" and cmds == []),
    ]
    for what, device, args, want, ok in cases:
        rig = Rig(**device)
        status, out, err = rig.zrctl(*args)
        cmds = rig.commands()
        try:
            good = ok(out, err, cmds)
        except (TypeError, KeyError, ValueError, IndexError) as e:
            good = False
            out += " (%r)" % e
        check(status == want and good,
              "%s: %s: status %d, expected %d; %r %r %s" % (what, args, status, want, out, err,
                                                           cmds[-4:]))

    # In use by another zrctl: refused at once, the library naming the holder before zrctl's
    # error, or waited for with --lock-wait.
    rig = Rig()
    holder = rig.start("status", "--watch", "--count", "40")
    check(rig.wait_for("PX", holder), "the holder polled")
    status, _, err = rig.zrctl("status", "--json")
    check(status == CANNOT_OPEN and err["kind"] == "cannotOpen" and "in use" in err["message"],
          "in use: %d %r" % (status, err))
    named = "controller 0 is in use by zrctl (process %d)" % holder.pid
    check(named in rig.stderr.splitlines()[0], "the holder named: %r" % rig.stderr)
    # Picked by its ID, it cannot be asked while it is held.
    status, _, err = rig.zrctl("--id", "ZR-SIM", "status", "--json")
    check(status == CANNOT_OPEN and err["message"] == 'no controller that could be opened '
          'answers ID "ZR-SIM"; one or more are in use by another program',
          "--id, in use: %d %r" % (status, err))
    status, out, err = rig.zrctl("--lock-wait", "20", "status", "--json")
    check(status == DONE and json.loads(out)["state"] == "IDLE", "--lock-wait: %d %r" % (status,
                                                                                        err))
    holder.communicate(timeout=20)

    # A cable pulled during one step stays pulled for the steps after, until the state folder
    # goes (a power cycle).
    rig = Rig(faults={"noReplyFrom": 20})
    status, _, err = rig.zrctl("status", "--json")
    check(status == DONE, "before the cable goes: %d %r" % (status, err))
    status, _, err = rig.zrctl("move", "abs", "1000", "--wait", "--json")
    check(status == NO_REPLY_AFTER_MOTION and err["motionSent"] and
          "may still be moving" in err["message"], "the cable goes: %d %r" % (status, err))
    for step in ("the next step", "the step after"):
        status, _, err = rig.zrctl("status", "--json")
        check(status == NO_REPLY and not err["motionSent"] and err["command"] == "CCR" and
              all(c["reply"] is None for c in rig.calls() if c.get("fn") == tracefile.SEND_RECV),
              "%s: %d %r %r" % (step, status, err, rig.commands()))
    shutil.rmtree(rig.env["TRAVENOLDCOM_STATE"])
    status, out, err = rig.zrctl("status", "--json")
    check(status == DONE and json.loads(out)["position"] == 0,
          "after a power cycle: %d %r" % (status, err))

    # SIGTERM during a wait: STOP, then the end by that signal.
    rig = Rig()
    proc = rig.start("move", "abs", "100000", "--wait")
    check(rig.wait_for("PX", proc), "the wait polled")
    proc.send_signal(signal.SIGTERM)
    proc.communicate(timeout=20)
    check(proc.returncode == -signal.SIGTERM and rig.commands()[-1] == "STOP",
          "SIGTERM: %s %s" % (proc.returncode, rig.commands()[-2:]))

    # The wait of its own: for another's motion, stopping nothing when its time runs out.
    rig = Rig()
    rig.zrctl("move", "abs", "100000")
    status, _, err = rig.zrctl("wait", "--timeout", "0.3", "--json")
    check(status == TIMEOUT and "STOP" not in rig.commands(), "wait: %d %r" % (status, err))
    rig.zrctl("move", "abs", "0")
    rig.zrctl("stop")
    status, out, _ = rig.zrctl("wait", "--json")
    check(status == DONE and json.loads(out)["state"] == "IDLE", "wait: %d %r" % (status, out))

    # Picked by what it is: the device number, wherever it is listed.
    rig = Rig(settings={"DN": "A-7"})
    status, out, _ = rig.zrctl("--device-number", "A-7", "send", "ID")
    check(status == DONE and out == "ZR-SIM\n", "--device-number: %d %r" % (status, out))
    status, _, err = rig.zrctl("--json", "--id", "nobody", "status")
    check(status == 3 and err["kind"] == "noController", "--id nobody: %d %r" % (status, err))


def session():
    """The afternoon through one process: one Open, one Close."""
    rig = Rig()
    lines = ["set microstep 4", "set current 800", "get", "move abs 1000 --wait",
             "move inc -250 --wait", "move abs -40 --wait", "move inc 90 --wait", "jog +",
             "status", "stop --wait", "home - --wait", "status", "set current 5000",
             'send "ID" PX', "move abs 100000", "status"]
    status, out, _ = rig.zrctl("session", "--timeout", "30", stdin="\n".join(lines) + "\n")
    answers = [json.loads(line) for line in out.splitlines()]
    check(status == DONE and len(answers) == len(lines) + 1, "session: %d %r" % (status, out))
    by = dict(zip(lines, answers))
    check(all(a["input"] == line for line, a in zip(lines, answers)), "inputs echoed")
    check([a["exit"] for a in answers[:-1]] == [0] * 12 + [1, 0, 0, 0],
          "exits: %s" % [a.get("exit") for a in answers])
    check(by["get"]["result"]["microstep"] == 4, "get: %r" % by["get"])
    check(by["move inc 90 --wait"]["result"]["position"] == 50, "moves: %r" % answers[3:7])
    check(by["set current 5000"]["error"]["reply"] == "?VALUE", "refusal: %r" % answers[12])
    check(answers[8]["result"]["moving"] and answers[11]["result"]["home"], "status in between")
    # Input ended with the last move running: the session stopped it.
    check(answers[-1] == {"end": "input", "stopSent": True, "reply": "OK"},
          "the end: %r" % answers[-1])
    calls = rig.calls()
    opens = [c for c in calls if c.get("fn") == "fnTravenoldComOpen"]
    closes = [c for c in calls if c.get("fn") == "fnTravenoldComClose"]
    check(len(opens) == 1 and len(closes) == 1 and calls[-1].get("fn") == "fnTravenoldComClose",
          "one Open, one Close: %d, %d" % (len(opens), len(closes)))

    # --leave-running lets it go on; Ctrl-C while waiting for input stops it.
    rig = Rig()
    status, out, _ = rig.zrctl("session", "--leave-running", stdin="move abs 100000\n")
    check(status == DONE and json.loads(out.splitlines()[-1])["stopSent"] is False and
          "STOP" not in rig.commands(), "--leave-running: %r" % out)
    # Ctrl-C, or a rig's terminate(), with the input still open as a rig's Popen keeps it: the
    # session stops the motion and ends by itself, without its input being closed first.
    for sig in (signal.SIGINT, signal.SIGTERM):
        rig = Rig()
        proc = rig.start("session")
        proc.stdin.write("jog -\n")
        proc.stdin.flush()
        check(rig.wait_for("J-", proc), "the session jogged")
        time.sleep(0.2)
        proc.send_signal(sig)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        out = proc.stdout.read()
        proc.stdin.close()
        lines = out.splitlines()
        check(proc.returncode == -sig and rig.commands()[-1] == "STOP" and lines and
              json.loads(lines[-1])["end"] == sig.name,
              "%s in a session: %s %r" % (sig.name, proc.returncode, out))


for test in (afternoon, faults, session):
    print("==", test.__name__)
    test()
shutil.rmtree(WORK, ignore_errors=True)
if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("rig: ok")
