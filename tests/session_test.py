#!/usr/bin/env python3
"""`zrctl session` as a test rig feeds it, on the stand-in library: only whole lines run, input is
read no faster than the session takes it, a lost reply after the session's motion says so, a
watch streams, what a line may not carry is refused before anything goes out, and a result a
command printed before it failed is answered beside its error.

Usage: session_test.py <zrctl>
"""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from zrctlrig import Rig as BaseRig, check, run_tests  # noqa: E402  (the path above)

ZRCTL = os.path.abspath(sys.argv[1])
WORK = tempfile.mkdtemp(prefix="zrctl-session-")

# Exit statuses as the help lists them.
DONE, USAGE, NO_REPLY, TIMEOUT, NO_REPLY_AFTER_MOTION = 0, 2, 4, 8, 10


class Rig(BaseRig):
    def __init__(self, **device):
        super().__init__(WORK, {"devices": [dict({"product": "Travenold ZR-1",
                                                   "virtualClockStepUs": 20000}, **device)]})

    def session(self, stdin, *args):
        """A session fed `stdin` (bytes): its status and its answers, one JSON object a line."""
        self.forget_trace()
        p = subprocess.run([ZRCTL, "session", *args], env=self.env, capture_output=True,
                           timeout=60, input=stdin, cwd=self.dir)
        self.stderr = p.stderr.decode(errors="replace")
        return p.returncode, [json.loads(line) for line in p.stdout.decode().splitlines()]

    def query(self, command):
        """`status` or `get` as JSON, after the session."""
        p = subprocess.run([ZRCTL, command, "--json"], env=self.env, capture_output=True,
                           text=True, timeout=60)
        return json.loads(p.stdout)


def refused_whole(answers, line, why):
    """The answers end with the line refused as a usage error, then the session's end."""
    return (len(answers) >= 2 and answers[-2]["input"] == line and answers[-2]["exit"] == USAGE
            and answers[-2]["error"]["kind"] == "usage" and why in answers[-2]["error"]["message"]
            and answers[-1]["end"] == "input")


def whole_lines():
    """A line runs once its line feed came: a cut last line or one over the limit is refused
    whole, nothing of it goes out, and the session ends as an error."""
    cut = "before its line feed"
    long = "a line over 65536 bytes"
    spaces = b" " * 70000
    cases = [
        # (input, session arguments, the refused line as answered, why, lines run before it,
        #  the current after)
        (b"move abs 12000\n"[:11], ["--leave-running"], "move abs 12", cut, 0, 1000),
        (b"set current 1200\nset current 1", [], "set current 1", cut, 1, 1200),
        (b"status\r\nset current 1\r", [], "set current 1\r", cut, 1, 1000),
        (spaces + b"set current 7\n", [], " " * 65536, long, 0, 1000),
        (b"status\n" + spaces + b"set current 7\nset current 9\n", [], " " * 65536, long, 1,
         1000),
    ]
    for stdin, args, line, why, before, current in cases:
        rig = Rig()
        status, answers = rig.session(stdin, *args)
        sent = rig.commands()
        check(status == USAGE and len(answers) == before + 2 and
              all(a["exit"] == DONE for a in answers[:before]) and
              refused_whole(answers, line, why),
              "%r: %d %r" % (stdin[-40:], status, [str(a)[:200] for a in answers]))
        check(not {"X12", "CUR=1", "CUR=7", "CUR=9"} & set(sent),
              "%r sent: %r" % (stdin[-40:], sent))
        position, setting = rig.query("status")["position"], rig.query("get")["current"]
        check(position == 0 and setting == current,
              "%r left: position %r, current %r" % (stdin[-40:], position, setting))
    # At the limit a line is still a line, and a last line with its line feed runs.
    rig = Rig()
    status, answers = rig.session(b" " * (65536 - len("status")) + b"status\nset current 900\n")
    check(status == DONE and [a.get("exit") for a in answers] == [0, 0, None] and
          rig.query("get")["current"] == 900, "at the limit: %d %r" % (status, answers[1:]))


def bounded_input():
    """While a line runs, the session takes no more input than a few lines ahead: the rest waits
    in the pipe, however fast the writer is."""
    rig = Rig()
    proc = subprocess.Popen([ZRCTL, "session"], env=rig.env, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Three seconds of readings: no more lines are taken meanwhile.
    proc.stdin.write(b"status --watch --count 30\n")
    proc.stdin.flush()
    fd = proc.stdin.fileno()
    os.set_blocking(fd, False)
    chunk = b"status\n" * 10000
    accepted, end = 0, time.time() + 1.5
    while time.time() < end and accepted < 32 << 20:
        try:
            accepted += os.write(fd, chunk)
        except BlockingIOError:
            time.sleep(0.01)
    proc.terminate()
    try:
        proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    # The pipe holds some; the reader a few lines and one read's worth.
    check(accepted < 1 << 20, "the session took %d bytes of input while one line ran" % accepted)


def after_motion():
    """A reply lost after any motion of the session is status 10, whichever line lost it; one
    lost before any motion is 4. A motion sent raw is the session's too."""
    cases = [
        # (lines, the status of the line that lost the reply)
        (["move abs 100000", "status"], NO_REPLY_AFTER_MOTION),
        (["send X100000", "status"], NO_REPLY_AFTER_MOTION),
        (["jog +", "status"], NO_REPLY_AFTER_MOTION),
        (["status"], NO_REPLY),
    ]
    for lines, lost in cases:
        rig = Rig(faults={"noReplyFrom": 3})
        status, answers = rig.session(("\n".join(lines) + "\n").encode())
        last = answers[-1] if answers else {}
        check(status == lost and len(answers) == len(lines) and last.get("exit") == lost and
              last["error"]["kind"] == ("noReplyAfterMotion" if lost == NO_REPLY_AFTER_MOTION
                                        else "noReply") and
              last["error"]["motionSent"] == (lost == NO_REPLY_AFTER_MOTION),
              "%r: %d %r" % (lines, status, answers))
    # The session's end stops a motion sent raw, as it stops its own move.
    rig = Rig()
    status, answers = rig.session(b"send X100000\n")
    check(status == DONE and answers[-1] == {"end": "input", "stopSent": True, "reply": "OK"} and
          rig.commands()[-1] == "STOP", "a raw motion at the end: %d %r" % (status, answers))


def watch_and_comments():
    """A watch answers every reading as it comes, as it prints them outside a session; blank lines
    and comments are passed over."""
    rig = Rig()
    status, answers = rig.session(b"status --watch --count 3\nstatus\n")
    readings = answers[:3]
    check(status == DONE and len(answers) == 5 and
          all(a["input"] == "status --watch --count 3" and a["exit"] == DONE and
              "timeMs" in a["result"] for a in readings) and
          readings[0]["result"]["timeMs"] < readings[2]["result"]["timeMs"] and
          answers[3]["input"] == "status" and "timeMs" not in answers[3]["result"],
          "a watch of three: %d %r" % (status, answers))
    # Until the motor stands: the readings show it moving, the last one standing.
    rig = Rig()
    status, answers = rig.session(b"move abs 500\nstatus --watch --until idle\n")
    watch = answers[1:-1]
    check(status == DONE and len(watch) >= 2 and
          [a["result"]["moving"] for a in watch] == [True] * (len(watch) - 1) + [False],
          "a watch until idle: %d %r" % (status, answers))
    # A watch that times out: its readings, then its error; the session goes on.
    rig = Rig()
    status, answers = rig.session(b"jog +\nstatus --watch --timeout 0.35\nstop --wait\n")
    watch = answers[1:-2]
    check(status == DONE and len(watch) >= 3 and
          all(a["exit"] == DONE for a in watch[:-1]) and watch[-1]["exit"] == TIMEOUT and
          watch[-1]["error"]["kind"] == "timeout" and answers[-2]["input"] == "stop --wait" and
          answers[-2]["exit"] == DONE, "a watch timing out: %d %r" % (status, answers))

    rig = Rig()
    status, answers = rig.session(b"# set up\n\n   \t\n\r\n  # indented\nstatus\n#\n")
    check(status == DONE and [a.get("input") for a in answers] == ["status", None] and
          rig.commands() == ["CCR", "PX", "MST", "EO"],
          "blank lines and comments: %d %r" % (status, answers))


def refused_lines():
    """What a line may not carry is a usage error for that line, with nothing sent; the session
    goes on."""
    rig = Rig()
    cases = [
        (b"--record rec.jsonl status", "--record"),
        (b"--record=rec.jsonl move abs 1000", "--record"),
        (b'send "A\x00B"', "NUL"),
        (b"send A\x00B", "NUL"),
        (b"send X10\x00 PX", "NUL"),
        (b"set device-number 7\x00", "NUL"),
    ]
    for line, why in cases:
        status, answers = rig.session(line + b"\nstatus\n")
        check(status == DONE and len(answers) == 3 and answers[0]["exit"] == USAGE and
              answers[0]["input"] == line.decode() and why in answers[0]["error"]["message"] and
              answers[1]["exit"] == DONE and rig.commands() == ["CCR", "PX", "MST", "EO"],
              "%r: %d %r %r" % (line, status, answers, rig.commands()))
    check(not os.path.exists(os.path.join(rig.dir, "rec.jsonl")), "a line's --record wrote a file")


def result_beside_error():
    """A command that prints its result and then fails on it answers both, as it prints both
    outside a session: a settings diff that finds the controller differing gives its differences
    with its error, not the error alone."""
    rig = Rig()
    status, answers = rig.session(b"settings save unit.json\nset current 1500\n"
                                  b"settings diff unit.json\n")
    diff = answers[2] if len(answers) > 2 else {}
    check(status == DONE and diff.get("exit") == 1 and
          diff.get("result", {}).get("differences") ==
          [{"key": "current", "from": 1500, "to": 1000}] and
          diff.get("error", {}).get("kind") == "failed",
          "a diff that differs, in a session: %d %r" % (status, answers))


def input_set_not_to_wait():
    """A caller that hands over its input set not to wait (O_NONBLOCK) gets its lines run as they
    come: no line yet is not the end of the input, which ended the session with status 0."""
    rig = Rig()
    read_end, write_end = os.pipe()
    os.set_blocking(read_end, False)
    p = subprocess.Popen([ZRCTL, "session"], env=rig.env, stdin=read_end,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=rig.dir)
    os.close(read_end)
    time.sleep(1.0)
    try:
        os.write(write_end, b"status\n")
    except BrokenPipeError:
        pass
    os.close(write_end)
    out, _ = p.communicate(timeout=60)
    answers = [json.loads(line) for line in out.decode().splitlines()]
    check(p.returncode == DONE and len(answers) == 2 and answers[0].get("input") == "status" and
          answers[0].get("exit") == DONE,
          "a session whose input does not wait: %d %r" % (p.returncode, answers))


run_tests((whole_lines, bounded_input, after_motion, watch_and_comments, refused_lines,
           result_beside_error, input_set_not_to_wait),
          WORK, "session")
