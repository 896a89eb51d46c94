#!/usr/bin/env python3
"""A session recorded from zrctl on the stand-in library replays in it: the same commands and
results, a changed reply shows the changed value, a recording cut short diverges at the right
exchange; zrctl replay's transcript, its refusals, and a file that cannot be written.

The recorded calls are also held to tests/support/record-move-to-limit.jsonl, which the Windows
build's recording under Wine is held to as well: the same session gives the same file on both.

Usage: record_test.py <zrctl> <expected calls>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

ZRCTL = os.path.abspath(sys.argv[1])
EXPECTED = os.path.abspath(sys.argv[2])
WORK = tempfile.mkdtemp(prefix="record-test-")
failures = []

# A virtual clock (exact, repeatable motion) and a plus limit at 200 that a move to 300 meets.
SETUP = {"devices": [{"product": "Travenold ZR-1", "virtualClockStepUs": 20000,
                      "axis": {"position": 0, "home": -1500, "minusLimit": -20000,
                               "plusLimit": 200}}]}


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def path(name):
    return os.path.join(WORK, name)


def run(*args, replay=None, state="state", env=None):
    e = dict(os.environ)
    for key in ("LD_LIBRARY_PATH", "TRAVENOLDCOM_TRACE", "TRAVENOLDCOM_REPLAY",
                "TRAVENOLDCOM_REPLAY_MODE", "TRAVENOLDZR_RECORD"):
        e.pop(key, None)
    e.pop("TRAVENOLDCOM_REPLAY_SESSION", None)
    e["TRAVENOLDCOM_SIM"] = path("setup.json")
    e["TRAVENOLDCOM_STATE"] = path(state)
    if replay:
        e["TRAVENOLDCOM_REPLAY"] = replay
    e.update(env or {})
    p = subprocess.run([ZRCTL, *args], env=e, capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


def lines(name):
    with open(path(name)) as f:
        return [json.loads(line) for line in f]


def calls(name):
    """The calls without their times: what must be the same in a replay."""
    return [{k: v for k, v in c.items() if k != "us"} for c in lines(name)[1:]]


def write(name, header, body):
    with open(path(name), "w") as f:
        for obj in [header, *body]:
            f.write(json.dumps(obj, separators=(",", ":")) + "\n")


def exchanges(body):
    return [c for c in body if c.get("fn") == "fnTravenoldComSendRecv"]


def main():
    with open(path("setup.json"), "w") as f:
        json.dump(SETUP, f)

    # Recorded: a move that meets the plus limit, waited for.
    move = ("--record", None, "move", "abs", "300", "--wait")
    status, out, err = run(*[path("live.jsonl") if a is None else a for a in move])
    check(status == 7 and out.strip() == "200", "the recorded move: %d %r %r" % (status, out, err))
    live = lines("live.jsonl")
    header, body = live[0], live[1:]
    check(header["format"] == "travenoldzr-record" and header["version"] == 3
          and header["program"] == "zrctl" and header["library"].endswith("TravenoldCom.so")
          and "process" not in header, "header: %r" % header)

    with open(EXPECTED) as f:
        check(calls("live.jsonl") == [json.loads(line) for line in f],
              "the recorded calls differ from " + EXPECTED)

    # Replayed by the same command, itself recorded: the same output and the same calls.
    status2, out2, err2 = run(*[path("again.jsonl") if a is None else a for a in move],
                              replay=path("live.jsonl"), state="state2")
    check((status2, out2, err2) == (status, out, err),
          "replay differs: %r" % ((status2, out2, err2),))
    check(calls("again.jsonl") == calls("live.jsonl"), "the replay's calls differ")

    # One reply changed: the last position read shows it.
    changed = [dict(c) for c in body]
    last_px = [c for c in exchanges(changed) if c["command"] == "PX"][-1]
    last_px["reply"] = "187"
    write("changed.jsonl", header, changed)
    status, out, err = run("move", "abs", "300", "--wait", replay=path("changed.jsonl"),
                           state="state3")
    check(status == 7 and out.strip() == "187" and "187" in err,
          "changed reply: %d %r %r" % (status, out, err))

    # Cut short after the tenth exchange: the eleventh is reported as the divergence, and from
    # there zrctl meets no reply after its motion went out (status 10).
    cut, seen = [], 0
    for c in body:
        if c.get("fn") == "fnTravenoldComSendRecv":
            seen += 1
            if seen > 10:
                break
        cut.append(c)
    write("cut.jsonl", header, cut)
    status, out, err = run("move", "abs", "300", "--wait", replay=path("cut.jsonl"),
                           state="state4")
    eleventh = exchanges(body)[10]["command"]
    check(status == 10 and ("diverged at exchange 11: expected the end of the recording, got "
                            '"%s"' % eleventh) in err, "cut short: %d %r" % (status, err))

    # A different command: told with the recording's line, expected and got.
    status, out, err = run("move", "abs", "250", "--wait", replay=path("live.jsonl"),
                           state="state5")
    x_line = 1 + next(i for i, c in enumerate(body, 1) if c.get("command") == "X300")
    check(status == 10 and 'expected "X300", got "X250"' in err
          and "(line %d of the recording)" % x_line in err, "divergence: %d %r" % (status, err))

    # The transcript: every exchange, the limit error, the summary.
    status, out, err = run("replay", path("live.jsonl"))
    n = len(exchanges(body))
    check(status == 0 and "  exchanges: %d\n" % n in out and '"X300": 1' in out
          and "limit errors: 1" in out and "limit error latched" in out
          and "the last 20 exchanges before the end:" in out
          and ('#%d "PX" -> "200"' % n) in out, "transcript:\n" + out + err)

    # Refused: the reason and the line, status 2, for the transcript and for the replay.
    with open(path("bad.jsonl"), "w") as f:
        f.write(json.dumps(header) + "\n" + '{"us":1,"fn":"fnTravenoldComSendRecv"\n')
    status, out, err = run("replay", path("bad.jsonl"))
    check(status == 2 and "line 2: not JSON" in err and out == "", "bad file: %r" % err)
    status, out, err = run("status", replay=path("bad.jsonl"))
    check(status != 0 and "line 2: not JSON" in err, "bad replay: %d %r" % (status, err))

    # A recording that cannot be written is told once and the command goes on.
    status, out, err = run("--record", path("no/such/folder.jsonl"), "send", "PX", state="s6")
    check(status == 0 and out.strip() == "0" and err.count("Cannot record") == 1,
          "unwritable: %d %r %r" % (status, out, err))
    status, out, err = run("send", "PX", state="s6",
                           env={"TRAVENOLDZR_RECORD": path("env.jsonl")})
    check(status == 0 and [c["command"] for c in exchanges(lines("env.jsonl")[1:])] == ["PX"],
          "TRAVENOLDZR_RECORD")

    # A script of commands with the variable set: each run adds its session after the others.
    status, out, err = run("send", "ID", state="s6",
                           env={"TRAVENOLDZR_RECORD": path("env.jsonl")})
    every = lines("env.jsonl")
    heads = [i for i, c in enumerate(every) if "format" in c]
    check(status == 0 and heads == [0, heads[-1]] and len(heads) == 2
          and [c.get("command") for c in exchanges(every)] == ["PX", "ID"],
          "two runs, two sessions: %r" % every)
    status, out, err = run("replay", path("env.jsonl"))
    check(status == 0 and "Session 1 of 2" in out and "Session 2 of 2" in out
          and out.index('"PX"') < out.index("Session 2 of 2") < out.index('"ID"'),
          "transcript of two sessions:\n" + out + err)
    # Replay takes the first session, or the one asked for.
    status, out, err = run("send", "PX", replay=path("env.jsonl"), state="s7")
    check(status == 0 and out.strip() == "0" and err == "", "first session: %r %r" % (out, err))
    status, out, err = run("send", "ID", replay=path("env.jsonl"), state="s8",
                           env={"TRAVENOLDCOM_REPLAY_SESSION": "2"})
    check(status == 0 and out.strip() and err == "", "second session: %r %r" % (out, err))
    status, out, err = run("send", "ID", replay=path("env.jsonl"), state="s9",
                           env={"TRAVENOLDCOM_REPLAY_SESSION": "3"})
    check(status != 0 and "there is no session 3, the recording holds 2" in err,
          "no third session: %d %r" % (status, err))

    # A file that is not a recording is left as it is.
    with open(path("notes.txt"), "w") as f:
        f.write("my notes\n")
    status, out, err = run("--record", path("notes.txt"), "send", "PX", state="s6")
    with open(path("notes.txt")) as f:
        check(status == 0 and "is not a session recording" in err and f.read() == "my notes\n",
              "notes: %d %r" % (status, err))

    shutil.rmtree(WORK)
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
