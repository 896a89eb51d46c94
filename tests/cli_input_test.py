#!/usr/bin/env python3
"""zrctl against the stand-in library: the numbers it takes on its command line, the signals
a terminal's Ctrl-\\ and a file size limit send it while a motor runs, and a recording's file
name in what it says of the recording.

Usage: cli_input_test.py <zrctl>
"""
import json
import os
import resource
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from zrctlrig import Rig as BaseRig, check, run_tests  # noqa: E402  (the path above)

ZRCTL = os.path.abspath(sys.argv[1])
WORK = tempfile.mkdtemp(prefix="zrctl-input-")

# A controller on a virtual clock: 20 ms pass per exchange, so a long move takes seconds.
VIRTUAL = {"devices": [{"product": "Travenold ZR-1", "virtualClockStepUs": 20000}]}


class Rig(BaseRig):
    """A fresh state folder (a power-cycled controller) with its exchange trace."""

    def __init__(self, trace=True):
        super().__init__(WORK, VIRTUAL, trace)

    def run(self, *args, stdin=None, preexec_fn=None):
        self.forget_trace()
        p = subprocess.run([ZRCTL, *args], env=self.env, capture_output=True, text=True,
                           timeout=60, input=stdin, preexec_fn=preexec_fn, cwd=self.dir)
        return p.returncode, p.stdout, p.stderr

    def start(self, *args, preexec_fn=None):
        self.forget_trace()
        return subprocess.Popen([ZRCTL, *args], env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, cwd=self.dir,
                                preexec_fn=preexec_fn)

    def wait_for(self, command, proc, seconds=20):
        end = time.time() + seconds
        while time.time() < end:
            if command in self.commands():
                return True
            if proc.poll() is not None:
                break
            time.sleep(0.02)
        return False

    def motor(self):
        """The controller's state as a later status reads it."""
        _, out, _ = self.run("status", "--json")
        return json.loads(out)


def fractions():
    """A number with a fraction, an exponent or anything around its digits is refused before the
    library is touched: a script's computed 2.5 must not move to 2 and call it done."""
    refused = [
        ["move", "abs", "2.5", "--wait"], ["move", "abs", "3.5"], ["move", "abs", "-2.5"],
        ["move", "abs", "2.0"], ["move", "abs", "2."], ["move", "abs", ".5"],
        ["move", "inc", "0.4"], ["move", "inc-home", "7.9"], ["move", "abs", "1e3"],
        ["move", "abs", "1E3"], ["move", "abs", " 5"], ["move", "abs", "5 "],
        ["move", "abs", "+-5"], ["move", "abs", "\uff15"], ["move", "abs", "2147483648"],
        ["move", "abs", "-2147483649"], ["set", "high-speed", "2000.5"],
        ["set", "current", "800.0"], ["set", "microstep", "4.0"], ["set-position", "1.5"],
        ["move", "abs", "10", "--high", "2000.5"], ["move", "abs", "10", "--low=1.5"],
        ["jog", "+", "--accel", "5000.5"], ["-d", "0.5", "status"], ["status", "-d", "0.0"],
        ["status", "--watch", "--count", "2.5"],
    ]
    for args in refused:
        rig = Rig()
        status, _, err = rig.run(*args)
        check(status == 2 and "zrctl:" in err, "%s: status %d %r" % (args, status, err))
        check(rig.calls() == [], "%s: the library was called: %s" % (args, rig.commands()))
    rig = Rig()
    _, _, err = rig.run("move", "abs", "2.5")
    check('the position "2.5" is not a whole number' in err, "the reason: %r" % err)

    # What a whole decimal number may look like still goes out as the number it is.
    taken = [
        (["move", "abs", "+7"], ["X7"]), (["move", "abs", "007"], ["X7"]),
        (["move", "abs", "-0"], ["X0"]), (["move", "abs", "-2147483648"], ["X-2147483648"]),
        (["move", "abs", "2147483647"], ["X2147483647"]), (["move", "inc", "-250"], ["-250"]),
        (["set", "high-speed", "2000"], ["HSPD=2000"]),
        (["move", "abs", "10", "--high", "+1500"], ["HSPD=1500", "X10"]),
    ]
    for args, want in taken:
        rig = Rig()
        status, _, err = rig.run(*args)
        check(status == 0 and rig.commands() == want,
              "%s: status %d, exchanges %s, expected %s" % (args, status, rig.commands(), want))

    # A session's line is read the same way: refused, and the session goes on.
    rig = Rig()
    status, out, _ = rig.run("--json", "session", stdin="move abs 2.5\nset-position 3\n")
    lines = [json.loads(line) for line in out.splitlines()]
    check(status == 0 and lines[0]["input"] == "move abs 2.5" and lines[0]["exit"] == 2 and
          lines[1]["exit"] == 0 and not any(c.startswith("X") for c in rig.commands()),
          "session: %d %r %s" % (status, out, rig.commands()))


def cores_allowed():
    soft, hard = resource.getrlimit(resource.RLIMIT_CORE)
    resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))


def quit_signal():
    """SIGQUIT (Ctrl-\\) is an end like Ctrl-C: a motion zrctl started is sent STOP, the
    controller closed, and zrctl ends by SIGQUIT as it ends by SIGINT, so without a core file
    (nothing crashed); a watch sends nothing."""
    for args in (["move", "abs", "100000", "--wait"], ["status", "--watch"]):
        rig = Rig()
        watch = args[0] == "status"
        if watch:
            rig.run("jog", "+")
        proc = rig.start(*args, preexec_fn=cores_allowed)
        check(rig.wait_for("PX", proc), "%s polled" % args)
        proc.send_signal(signal.SIGQUIT)
        # Waited for here, for the whole status: whether a core was dumped is in it.
        proc.stdout.read()
        err = proc.stderr.read()
        _, raw = os.waitpid(proc.pid, 0)
        proc.returncode = -os.WTERMSIG(raw) if os.WIFSIGNALED(raw) else os.WEXITSTATUS(raw)
        proc.stdout.close()
        proc.stderr.close()
        cmds = rig.commands()
        check(proc.returncode == -signal.SIGQUIT and "SIGQUIT" in err,
              "SIGQUIT %s: status %s %r" % (args, proc.returncode, err))
        check(not os.WCOREDUMP(raw), "SIGQUIT %s: a core was dumped" % args)
        check((("STOP" not in cmds) if watch else cmds[-1] == "STOP") and rig.closed_last(),
              "SIGQUIT %s: STOP, then Close: %s" % (args, cmds[-3:]))
        doc = rig.motor()
        check(doc["moving"] if watch else
              doc["state"] in ("DECEL", "IDLE") and doc["position"] < 100000,
              "the motor after SIGQUIT %s: %r" % (args, doc))


def file_size_limit():
    """A recording that reaches the file size limit stops, cut back to its last whole line and
    told on standard error; the move goes on to its end and is waited for, as on a full disk."""
    rig = Rig(trace=False)  # the trace would meet the same limit
    record = os.path.join(rig.dir, "session.jsonl")
    limit = 16384  # a second of a move's polls is more

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    status, out, err = rig.run("--record", record, "move", "abs", "10000", "--wait",
                               preexec_fn=limited)
    check(status == 0 and out == "10000\n" and "Recording the session to" in err and
          "failed" in err, "move with the recording at its limit: %d %r %r" % (status, out, err))
    with open(record, encoding="ascii") as f:
        text = f.read()
    check(0 < len(text) <= limit and text.endswith("\n"),
          "the recording ends with a whole line: %d bytes, ending %r" % (len(text), text[-40:]))
    try:
        check(all("fn" in json.loads(line) or "format" in json.loads(line)
                  for line in text.splitlines()), "the recording's lines read back")
    except ValueError as e:
        check(False, "the recording's lines read back: %s" % e)
    doc = rig.motor()
    check(not doc["moving"] and doc["position"] == 10000, "the motor after the move: %r" % doc)


def record_name_escaped():
    """A recording's file name is outside text: the problem that names it reaches the terminal
    escaped, never as the escape sequence it may hold."""
    rig = Rig(trace=False)
    name = os.path.join(rig.dir, "missing", "a\x1b[31mb.jsonl")
    status, _, err = rig.run("--record", name, "status")
    check("\x1b" not in err and "a\\x1b[31mb.jsonl" in err,
          "the recording's problem with its name escaped: %d %r" % (status, err))


run_tests((fractions, quit_signal, file_size_limit, record_name_escaped),
          WORK, "zrctl input")
