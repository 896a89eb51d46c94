#!/usr/bin/env python3
"""A session recorded from zrctl on the stand-in library replays in it: the same commands and
results, a changed reply shows the changed value, a recording cut short diverges at the right
exchange; zrctl replay's transcript, its refusals, and a file that cannot be written. The stand-in's
trace is a recording too: the same calls as the recording of the same run, the divergence among
them, and the sessions of two programs writing one trace at once told apart.

The recorded calls are also held to tests/support/record-move-to-limit.jsonl, which the Windows
build's recording under Wine is held to as well: the same session gives the same file on both.

Usage: record_test.py <zrctl> <expected calls>
"""
import json
import resource
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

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


def environment(replay=None, state="state", env=None):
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
    return e


def run(*args, replay=None, state="state", env=None):
    p = subprocess.run([ZRCTL, *args], env=environment(replay, state, env), capture_output=True,
                       text=True, timeout=60)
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


# The keys only the stand-in's trace has: which process, and the controller's virtual clock.
TRACE_ONLY = ("process", "simUs")


def main():
    with open(path("setup.json"), "w") as f:
        json.dump(SETUP, f)

    # Recorded: a move that meets the plus limit, waited for.
    move = ("--record", None, "move", "abs", "300", "--wait")
    status, out, err = run(*[path("live.jsonl") if a is None else a for a in move],
                           env={"TRAVENOLDCOM_TRACE": path("live-trace.txt")})
    check(status == 7 and out.strip() == "200", "the recorded move: %d %r %r" % (status, out, err))
    live = lines("live.jsonl")
    header, body = live[0], live[1:]
    check(header["format"] == "travenoldzr-record" and header["version"] == 3
          and header["program"] == "zrctl" and header["library"].endswith("TravenoldCom.so")
          and "process" not in header, "header: %r" % header)

    # The stand-in's trace of the same run: the same calls, apart from its own keys, under a first
    # line that names the process and the library as the recording's does.
    traced = lines("live-trace.txt")
    check(traced[0]["format"] == "travenoldzr-record" and traced[0]["process"] > 0
          and all(c["process"] == traced[0]["process"] for c in traced[1:])
          and all(traced[0][k] == header[k] for k in ("program", "platform", "library")),
          "the trace's first line: %r" % traced[0])
    check([{k: v for k, v in c.items() if k not in ("us",) + TRACE_ONLY} for c in traced[1:]]
          == calls("live.jsonl"), "the trace's calls differ from the recording's")
    check(all("simUs" in c for c in exchanges(traced)), "the virtual clock is not in the trace")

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
                           state="state4", env={"TRAVENOLDCOM_TRACE": path("cut-trace.txt")})
    eleventh = exchanges(body)[10]["command"]
    told = 'diverged at exchange 11: expected the end of the recording, got "%s"' % eleventh
    check(status == 10 and told in err, "cut short: %d %r" % (status, err))
    # In the replaying run's trace: the divergence, then the exchange it cut off.
    traced = lines("cut-trace.txt")
    at = next((i for i, c in enumerate(traced) if "replay" in c), None)
    check(at is not None and traced[at] == {
        "us": traced[at]["us"], "process": traced[0]["process"], "replay": "diverged",
        "exchange": 11, "recordingLine": None, "expected": None, "got": eleventh}
        and len(exchanges(traced[:at])) == 10 and traced[at + 1]["command"] == eleventh
        and traced[at + 1]["reply"] is None, "the divergence in the trace: %r" % traced)
    status, out, err = run("replay", path("cut-trace.txt"))
    check(status == 0 and ("  replay diverged at exchange 11: expected the end of the recording, "
                           'got "%s"\n' % eleventh) in out, "the trace's transcript:\n" + out + err)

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

    # A bad line after the first: the session before it is shown and the line named, status 11
    # (the file is damaged); the replay has no controller to offer from what is left.
    with open(path("bad.jsonl"), "w") as f:
        f.write(json.dumps(header) + "\n" + '{"us":1,"fn":"fnTravenoldComSendRecv"\n')
    status, out, err = run("replay", path("bad.jsonl"))
    check(status == DAMAGED and "line 2: not JSON" in err and "  exchanges: 0\n" in out,
          "bad file: %d %r %r" % (status, out, err))
    status, out, err = run("status", replay=path("bad.jsonl"))
    check(status != 0 and "line 2: not JSON" in err, "bad replay: %d %r" % (status, err))
    damaged_recordings(header, body)
    not_a_recording_file()
    diverged_text_escaped_once()
    summary_bounded()
    paced_replay_interrupted()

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

    two_programs_one_trace()
    damaged_trace()
    damaged_sessions()

    # A file that is not a recording is left as it is.
    with open(path("notes.txt"), "w") as f:
        f.write("my notes\n")
    status, out, err = run("--record", path("notes.txt"), "send", "PX", state="s6")
    with open(path("notes.txt")) as f:
        check(status == 0 and "is not a session recording" in err and f.read() == "my notes\n",
              "notes: %d %r" % (status, err))

    recording_fails_at_a_lost_reply()
    a_trace_that_cannot_be_written()

    shutil.rmtree(WORK)
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("ok")
    return 0


# zrctl's status for a recording that breaks off at a line (cli/Exit.h).
DAMAGED = 11
BROKEN_OFF = "\nThe file breaks off at line %d: %s; nothing after it is read.\n"


def write_text(name, text):
    with open(path(name), "w") as f:
        f.write(text)


def text_of(name):
    with open(path(name)) as f:
        return f.read()


def broken_off(name, text, at, reason):
    """`text` breaks off at its line `at` for `reason`: zrctl replay shows exactly what the lines
    before it show, in their sessions, then names the line, with status 11."""
    write_text(name + "-before.jsonl", "".join(text.splitlines(True)[:at - 1]))
    write_text(name + ".jsonl", text)
    before = run("replay", path(name + "-before.jsonl"))
    status, out, err = run("replay", path(name + ".jsonl"))
    told = "line %d: %s" % (at, reason)
    check(before[0] == 0 and status == DAMAGED and out == before[1] + BROKEN_OFF % (at, reason)
          and told in err and len(err.splitlines()) == 1,
          "%s: %d %r\n%s" % (name, status, err, out[-400:]))


def damaged_recordings(header, body):
    """What a crash or a power loss leaves, and a line spoiled in the middle: the transcript shows
    every line before the break and stops there, never guessing at what follows, and the stand-in
    replays the session up to it."""
    text = text_of("live.jsonl")
    lines = text.splitlines(True)
    # The move's own exchange, well inside the session.
    x = 1 + next(i for i, c in enumerate(body, 1) if c.get("command") == "X300")
    cut = text[:-20]
    broken_off("cut", cut, len(lines), "cut short (the last line is incomplete)")
    broken_off("not-json", "".join(lines[:x] + ["PX 0\n"] + lines[x:]), x + 1, "not JSON")
    wrong = lines[x - 1].replace("fnTravenoldComSendRecv", "fnTravenoldComReset")
    broken_off("wrong-field", "".join(lines[:x - 1] + [wrong] + lines[x:]), x,
               'unknown function "fnTravenoldComReset"')
    # A line longer than any the format holds (a first line with six texts of 4096 bytes, each
    # byte six characters, must fit) is not read, let alone kept.
    too_long = "".join(lines[:3] + ["{" * 200000 + "\n"] + lines[3:])
    write_text("too-long-probe.jsonl", too_long)
    bound = re.search(r"longer than the (\d+) bytes", run("replay", path("too-long-probe.jsonl"))[2])
    check(bound and 6 * 6 * 4096 < int(bound.group(1)) < 200000, "the longest line: %r" % bound)
    if bound:
        broken_off("too-long", too_long, 4,
                   "longer than the %s bytes a line of a recording can be" % bound.group(1))

    # Replayed: the same move, with the cut last line (the close) told once on standard error.
    live = run("move", "abs", "300", "--wait", replay=path("live.jsonl"), state="cut-whole")
    write_text("cut-replay.jsonl", cut)
    status, out, err = run("move", "abs", "300", "--wait", replay=path("cut-replay.jsonl"),
                           state="cut-replay")
    told = ("TravenoldCom: replay %s: line %d: cut short (the last line is incomplete); the session"
            " is replayed up to the line before it\n" % (path("cut-replay.jsonl"), len(lines)))
    check((status, out) == live[:2] and err == told + live[2],
          "the cut recording replayed: %d %r %r" % (status, out, err))
    # Spoiled after the tenth exchange: the recording ends there, as one cut short after it does.
    tenth = [i for i, c in enumerate(body, 2) if c.get("fn") == "fnTravenoldComSendRecv"][9]
    write_text("spoiled.jsonl", "".join(lines[:tenth] + ["{]\n"] + lines[tenth:]))
    status, out, err = run("move", "abs", "300", "--wait", replay=path("spoiled.jsonl"),
                           state="spoiled")
    eleventh = exchanges(body)[10]["command"]
    check(status == 10 and err.count("line %d: not JSON" % (tenth + 1)) == 1
          and ('diverged at exchange 11: expected the end of the recording, got "%s"' % eleventh)
          in err, "the spoiled recording replayed: %d %r" % (status, err))


def damaged_sessions():
    """Sessions one after another: one of a later format ends the reading at its first line, and
    a session that begins after the break cannot be replayed; the one before it can."""
    text = text_of("env.jsonl")
    lines = text.splitlines(True)
    second = next(i for i, line in enumerate(lines[1:], 1) if '"format"' in line)
    later = json.loads(lines[second])
    later["version"] = 4
    broken_off("later-format", "".join(lines[:second] + [json.dumps(later) + "\n"]
                                       + lines[second + 1:]), second + 1,
               "format version 4 is newer than this program reads (3)")
    write_text("spoiled-first.jsonl", "".join(lines[:second] + ["{]\n"] + lines[second:]))
    status, out, err = run("send", "PX", replay=path("spoiled-first.jsonl"), state="s10")
    check(status == 0 and out.strip() == "0" and err.count("line %d: not JSON" % (second + 1)) == 1,
          "the session before the break: %d %r %r" % (status, out, err))
    status, out, err = run("send", "ID", replay=path("spoiled-first.jsonl"), state="s11",
                           env={"TRAVENOLDCOM_REPLAY_SESSION": "2"})
    check(status == 3 and ("replay %s: line %d: not JSON\n" % (path("spoiled-first.jsonl"),
                                                              second + 1)) in err
          and "replayed up to" not in err, "the session after the break: %d %r" % (status, err))


def damaged_trace():
    """Interleaved sessions broken in the middle: every line before the break is shown, in its
    own session."""
    lines = text_of("shared-trace.txt").splitlines(True)
    firsts = [i for i, line in enumerate(lines) if '"format"' in line]
    # Inside the second process's session, with the first's lines on both sides of it.
    at = firsts[1] + 2
    stranger = '{"us":1,"process":1,"fn":"fnTravenoldComClose","handle":100,"result":1}\n'
    broken_off("trace-broken", "".join(lines[:at] + [stranger] + lines[at:]), at + 1,
               "process 1 has no first line before it")


def not_a_recording_file():
    """Only a regular file is read: a device that never ends and a FIFO without a writer are
    refused at once, by the transcript and by the replay."""
    fifo = path("fifo")
    os.mkfifo(fifo)
    for name in ("/dev/zero", fifo):
        try:
            status, out, err = run("replay", name)
            check(status == 2 and ("cannot read \"%s\": it is not a regular file" % name) in err,
                  "zrctl replay %s: %d %r" % (name, status, err))
            status, out, err = run("list", replay=name, state="not-a-file")
            check(status == 3 and ("replay %s: it is not a regular file" % name) in err,
                  "replayed from %s: %d %r" % (name, status, err))
        except subprocess.TimeoutExpired:
            check(False, "%s was waited on" % name)


def diverged_text_escaped_once():
    """The divergence's commands show as every other line shows controller text: a backslash as
    \\\\ and a control byte as \\xHH, once."""
    head = {"format": "travenoldzr-record", "version": 3, "program": "zrctl",
            "programVersion": None, "platform": "test", "library": None, "libraryVersion": None,
            "started": "2027-01-04T00:00:00Z", "process": 7}
    lines = [head, {"us": 5, "process": 7, "replay": "diverged", "exchange": 2,
                    "recordingLine": 7, "expected": "X\\1", "got": "A\\B\u0001"},
             {"us": 6, "process": 7, "fn": "fnTravenoldComSendRecv", "handle": 100,
              "commandLength": 64, "replyLength": 64, "command": "A\\B\u0001", "reply": None,
              "result": 0}]
    write_text("diverged.jsonl", "".join(json.dumps(line) + "\n" for line in lines))
    status, out, err = run("replay", path("diverged.jsonl"))
    check(status == 0 and ('  replay diverged at exchange 2 (line 7 of the recording): expected '
                           '"X\\\\1", got "A\\\\B\\x01"\n') in out
          and '#1 "A\\\\B\\x01" -> no reply' in out, "the divergence's text:\n" + out + err)


def summary_bounded():
    """A session of more commands and refusals than the summary lists: the first 1000 of each
    are listed, in order, and the rest counted; every exchange still has its line."""
    head = {"format": "travenoldzr-record", "version": 3, "program": "zrctl"}
    body = [{"us": i, "fn": "fnTravenoldComSendRecv", "handle": 100, "commandLength": 64,
             "replyLength": 64, "command": "C%04d" % i, "reply": "?CMD", "result": 1}
            for i in range(1003)]
    write("many.jsonl", head, body)
    status, out, err = run("replay", path("many.jsonl"))
    listed = out.split("  refused: 1003\n")[-1].split("  limit errors")[0].splitlines()
    check(status == 0 and '#1003 "C1002" -> "?CMD"  refused\n' in out
          and '    "C0999": 1\n    (and 3 exchanges of the commands after these)\n' in out
          and '"C1000": 1' not in out.split("Summary")[1]
          and len(listed) == 1001 and listed[-1] == "    (and 3 more, each marked above)",
          "the bounded summary: %d %r\n%s" % (status, err, out[-300:]))


def paced_replay_interrupted():
    """At the recorded pace, an exchange recorded months after the one before waits no longer
    than the time-outs zrctl set, so Ctrl-C and SIGTERM end a watch as promptly as they do on a
    controller; the exchanges after it keep their recorded gaps."""
    status, out, err = run("--record", path("watch.jsonl"), "status", "--watch", "--count", "3",
                           state="watch")
    calls = lines("watch.jsonl")
    readings = [i for i, c in enumerate(calls) if c.get("command") == "CCR"]
    check(status == 0 and len(readings) == 3, "the recorded watch: %d %r" % (status, err))
    # The second reading and all after it, months on.
    months = 200 * 24 * 3600 * 10 ** 6
    for c in calls[readings[1]:]:
        c["us"] += months
    write("months.jsonl", calls[0], calls[1:])
    env = {"TRAVENOLDCOM_REPLAY_PACE": "1"}
    started = time.time()
    try:
        status, out, err = run("status", "--watch", "--count", "3", replay=path("months.jsonl"),
                               state="watch-paced", env=env)
        check(status == 0 and len(out.splitlines()) == 3 and time.time() - started < 15,
              "the paced watch: %d %r %r after %.1f s" % (status, out, err, time.time() - started))
    except subprocess.TimeoutExpired:
        check(False, "the paced watch waited for the months")
    for sig in (signal.SIGINT, signal.SIGTERM):
        p = subprocess.Popen([ZRCTL, "status", "--watch"],
                             env=environment(path("months.jsonl"), "watch-%d" % sig, env),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        first_reading = p.stdout.readline()
        time.sleep(0.5)  # into the second reading's first exchange
        p.send_signal(sig)
        sent = time.time()
        try:
            _, err = p.communicate(timeout=20)
            check(p.returncode == -sig and time.time() - sent < 10 and first_reading,
                  "the paced watch, %s: %r %r after %.1f s" % (sig, p.returncode, err,
                                                                time.time() - sent))
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            check(False, "the paced watch did not end on %s" % sig)


def wait_until(ready, what, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        if ready():
            return True
        time.sleep(0.02)
    check(False, what)
    return False


def recording_fails_at_a_lost_reply():
    """A lost reply writes out what the recording holds before zrctl ends; when that write fails
    (here the file may grow no further), it is told first, as zrctl tells its own problems, and
    the lost reply after it."""
    with open(path("silent.json"), "w") as f:
        json.dump({"devices": [{"faults": {"noReplyTo": ["TMP"]}}]}, f)
    env = {"TRAVENOLDCOM_SIM": path("silent.json")}
    status, _, err = run("--record", path("whole.jsonl"), "send", "ID", "TMP", state="silent",
                         env=env)
    header = len(open(path("whole.jsonl"), "rb").readline())
    check(status == 4 and "Recording" not in err, "the lost reply, recorded: %d %r" % (status, err))

    def small_files():
        # Room for the first line and a little more, not for the calls; a write past it fails
        # rather than ending the tool.
        resource.setrlimit(resource.RLIMIT_FSIZE, (header + 40, resource.RLIM_INFINITY))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

    p = subprocess.run([ZRCTL, "--record", path("no-room.jsonl"), "send", "ID", "TMP"],
                       env=environment(state="silent", env=env), capture_output=True, text=True,
                       timeout=60, preexec_fn=small_files)
    told = p.stderr.splitlines()
    recording = [i for i, line in enumerate(told) if "Recording the session" in line]
    lost = [i for i, line in enumerate(told) if "No Reply Error" in line]
    check(p.returncode == 4 and recording and lost and recording[0] < lost[0]
          and all(told[i].startswith("zrctl: ") for i in recording + lost),
          "a failed recording at a lost reply, then the lost reply: %d %r" %
          (p.returncode, p.stderr))


def a_trace_that_cannot_be_written():
    """A trace on a full disk, and one whose writes a file size limit stops part way: zrctl's
    commands go on as without a trace, the library says so once, and the file keeps whole lines,
    after which a later run adds its own session."""
    status, out, err = run("send", "ID", "PX", state="untraced",
                           env={"TRAVENOLDCOM_TRACE": "/dev/full"})
    told = [line for line in err.splitlines() if line.startswith("TravenoldCom: ")]
    check(status == 0 and len(out.split()) == 2
          and told == ['TravenoldCom: cannot write trace file "/dev/full": No space left on '
                       'device; the trace stops here'], "a full disk: %d %r %r" % (status, out, err))

    trace = path("limited-trace.txt")

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (1000, resource.RLIM_INFINITY))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

    p = subprocess.run([ZRCTL, "send"] + ["PX"] * 20,
                       env=environment(state="untraced", env={"TRAVENOLDCOM_TRACE": trace}),
                       capture_output=True, text=True, timeout=60, preexec_fn=limited)
    check(p.returncode == 0 and len(p.stdout.split()) == 20
          and p.stderr.count("TravenoldCom: cannot write trace file") == 1
          and "File too large; the trace stops here" in p.stderr,
          "a file size limit: %d %r %r" % (p.returncode, p.stdout, p.stderr))
    with open(trace, "rb") as f:
        text = f.read()
    check(0 < len(text) <= 1000 and text.endswith(b"\n"), "cut back to whole lines: %r" % text)

    status, out, err = run("send", "ID", state="untraced", env={"TRAVENOLDCOM_TRACE": trace})
    check(status == 0 and err == "", "the next run's trace: %d %r" % (status, err))
    with open(trace) as f:
        every = f.read().splitlines()
    whole = []
    for line in every:
        try:
            whole.append(json.loads(line))
        except ValueError:
            check(False, "a line that is not whole: %r" % line)
    firsts = [c for c in whole if "format" in c]
    check(len(firsts) == 2 and whole[-1].get("command") is None and
          [c.get("command") for c in exchanges(whole) if c["process"] == firsts[1]["process"]]
          == ["ID"], "the next run's session after the cut one: %r" % every)
    status, out, err = run("replay", trace)
    check(status == 0 and "Session 2 of 2" in out, "the trace read back: %d %r" % (status, err))


def two_programs_one_trace():
    """A move that polls until it is stopped, and a second zrctl between its polls, each on a
    controller of its own: their lines interleave in the one trace and read back apart."""
    trace = path("shared-trace.txt")
    env = {"TRAVENOLDCOM_TRACE": trace, "TRAVENOLDCOM_SIM": ""}  # the default set-up: real time
    mover = subprocess.Popen([ZRCTL, "move", "abs", "100000", "--wait"],
                             env=environment(state="mover", env=env), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)

    def of(pid):
        return [c for c in lines("shared-trace.txt") if c.get("process") == pid]

    def polls():
        return [c for c in exchanges(of(mover.pid)) if c["command"] == "PX"]

    if wait_until(lambda: os.path.exists(trace) and polls(), "the move polled"):
        status, out, err = run("send", "ID", "PX", state="sender", env=env)
        sender_out = out
        check(status == 0, "the second program: %d %r" % (status, err))
        after = len(polls())
        wait_until(lambda: len(polls()) > after, "the move polled after the second program")
    mover.send_signal(signal.SIGINT)
    mover.communicate(timeout=20)

    every = lines("shared-trace.txt")
    firsts = [c for c in every if "format" in c]
    check([c["process"] for c in firsts] == [mover.pid, firsts[-1]["process"]] and len(firsts) == 2
          and firsts[-1]["process"] != mover.pid and all(c["program"] == "zrctl" for c in firsts),
          "one first line each: %r" % firsts)
    sender = firsts[-1]["process"]
    check(all(c["process"] in (mover.pid, sender) for c in every), "lines of no program")
    # The sender's session lies among the mover's lines.
    where = [c["process"] for c in every]
    begun, ended = where.index(sender), len(where) - 1 - where[::-1].index(sender)
    check(mover.pid in where[:begun] and mover.pid in where[ended:], "not interleaved: %r" % where)
    check([c["command"] for c in exchanges(of(sender))] == ["ID", "PX"],
          "the sender's exchanges: %r" % of(sender))
    moved = [c["command"] for c in exchanges(of(mover.pid))]
    check(moved[:2] == ["MST", "X100000"] and moved[-1] == "STOP", "the mover's: %r" % moved)

    # zrctl replay gives each process's session, and the stand-in replays one of them.
    status, out, err = run("replay", trace)
    parts = out.split("Session 2 of 2")
    check(status == 0 and len(parts) == 2 and "Session 1 of 2" in parts[0]
          and ("Recorded by zrctl (process %d)" % mover.pid) in parts[0]
          and '"STOP" -> "OK"' in parts[0] and '"ID"' not in parts[0]
          and ("Recorded by zrctl (process %d)" % sender) in parts[1]
          and "  exchanges: 2\n" in parts[1] and '#1 "ID" -> "ZR-SIM"' in parts[1],
          "the transcript of the shared trace:\n" + out + err)
    status, out, err = run("send", "ID", "PX", replay=trace, state="again",
                           env={"TRAVENOLDCOM_REPLAY_SESSION": "2"})
    check(status == 0 and out == sender_out and err == "",
          "the second session replayed: %d %r %r" % (status, out, err))


if __name__ == "__main__":
    sys.exit(main())
