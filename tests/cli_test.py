#!/usr/bin/env python3
"""zrctl against the stand-in library: the exact exchanges of each command, waits, exit statuses,
JSON, Ctrl-C and the progress line, checked through the library's exchange trace.

Usage: cli_test.py <zrctl>
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import terminal  # noqa: E402  (found through the path above)
import tracefile  # noqa: E402
from zrctlrig import Rig as BaseRig, check, run_tests  # noqa: E402

ZRCTL = os.path.abspath(sys.argv[1])
WORK = tempfile.mkdtemp(prefix="zrctl-test-")

# A controller on a virtual clock: 20 ms pass per exchange, so waits are exact and quick.
VIRTUAL = {"devices": [{"product": "Travenold ZR-1", "virtualClockStepUs": 20000}]}


class Rig(BaseRig):
    """A fresh state folder (power-cycled controllers) and a set-up of its own."""

    def __init__(self, setup=None):
        super().__init__(WORK, setup)

    def use(self, setup):
        path = os.path.join(self.dir, "setup%d.json" % BaseRig.count)
        BaseRig.count += 1
        with open(path, "w") as f:
            json.dump(setup, f)
        self.env["TRAVENOLDCOM_SIM"] = path

    def run(self, *args, program=ZRCTL, env=None):
        if os.path.exists(self.trace):
            os.remove(self.trace)
        p = subprocess.run([program, *args], env=env or self.env, capture_output=True,
                           text=True, timeout=60)
        return p.returncode, p.stdout, p.stderr

    def start(self, *args):
        if os.path.exists(self.trace):
            os.remove(self.trace)
        return subprocess.Popen([ZRCTL, *args], env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def wait_for(self, command, proc, seconds=20):
        """Until the command (any, for None) has been sent, while the process runs."""
        end = time.time() + seconds
        while time.time() < end:
            if (self.commands() if command is None else command in self.commands()):
                return True
            if proc.poll() is not None:
                break
            time.sleep(0.02)
        return False


def exchanges():
    """Each command's exchanges, exactly and in order, on a freshly powered controller."""
    table = [
        (["status"], ["CCR", "PX", "MST", "EO"]),
        (["get"], ["ID", "VER", "DN", "MX", "POL", "EO", "HSPD", "LSPD", "ACC", "CUR", "ACR",
                   "TMP"]),
        # Every word is a command; the refused ones still go out, and send then exits with 1.
        (["send", "ID", "-100", "--json"], ["ID", "-100", "--json"], 1),
        (["move", "abs", "1000", "--high", "2000", "--low", "200", "--accel", "5000"],
         ["HSPD=2000", "LSPD=200", "ACC=5000", "X1000"]),
        (["move", "abs", "-7.5"], [], 2),  # a fraction is refused: nothing goes out
        (["move", "inc", "250"], ["+250"]),
        (["move", "inc", "-250"], ["-250"]),
        (["move", "inc-home", "5", "--accel=3000"], ["ACC=3000", ">5"]),
        (["move", "inc-home", "-5"], ["<5"]),
        # 40 steps take 247 ms: the seventh poll, 280 ms on, finds the motor standing.
        (["move", "inc", "40", "--wait"], ["MST", "PX", "+40"] + ["MST", "PX"] * 7),
        (["jog", "+", "--high", "1500"], ["HSPD=1500", "J+"]),
        (["jog", "-"], ["J-"]),
        (["home", "-", "--low", "50"], ["LSPD=50", "H-"]),
        (["stop"], ["STOP"]),
        (["stop", "--wait"], ["MST", "STOP", "MST", "PX"]),
        (["abort"], ["ABORT"]),
        (["set-position", "5"], ["PX=5"]),
        (["clear"], ["CLR"]),
        (["set", "microstep", "4"], ["MX=4"]),
        (["set", "power", "off"], ["EO=0"]),
        (["set", "power", "on"], ["EO=1"]),
        (["set", "current", "800"], ["CUR=800"]),
        (["set", "idle-current", "200"], ["ACR=200"]),
        (["set", "direction", "low"], ["POL", "POL= 0"]),
        (["set", "direction", "high"], ["POL", "POL= 1"]),
        (["set", "limit-polarity", "high"], ["POL", "POL= 3"]),
        (["-d", "0", "set", "device-number", "A-12"], ["DN=A-12"]),
        (["list"], []),
    ]
    for args, want, *expected in table:
        rig = Rig(VIRTUAL)
        status, out, err = rig.run(*args)
        check(status == (expected or [0])[0], "%s: status %d (%s)" % (args, status, err.strip()))
        check(rig.commands() == want, "%s: exchanges %s, expected %s" % (args, rig.commands(),
                                                                        want))
        if (expected or [0])[0] == 2:
            check(not rig.calls() or not any(c.get("fn") == "fnTravenoldComOpen"
                                             for c in rig.calls()),
                  "%s: refused, yet a controller was opened" % args)
        elif args[0] != "list":
            check(rig.closed_last(), "%s: the controller was not closed last" % args)
        else:
            check(not any(c.get("fn") == "fnTravenoldComOpen" for c in rig.calls()),
                  "list opened a controller")

    rig = Rig(VIRTUAL)
    status, out, _ = rig.run("send", "ID", "PX=12", "PX", "BOGUS")
    check(out == "ZR-SIM\nOK\n12\n?CMD\n", "send prints one reply a line: %r" % out)


def waits():
    rig = Rig(VIRTUAL)
    status, out, err = rig.run("move", "abs", "1000", "--wait")
    check(status == 0 and out == "1000\n", "move --wait on a pipe: %d %r %r" % (status, out, err))
    cmds = rig.commands()
    check(cmds[:2] == ["MST", "X1000"] and cmds[2:] == ["MST", "PX"] * ((len(cmds) - 2) // 2),
          "wait polls MST, PX: %s" % cmds[:5])
    mst = [c for c in rig.calls() if c.get("command") == "MST"]
    check(len(mst) > 10 and mst[-1]["reply"] == "0" and all(c["reply"] != "0" for c in mst[1:-1]),
          "the wait ends at the first MST with the motion bits clear")
    # The next process finds the motor where this one left it.
    status, out, _ = rig.run("status", "--json")
    check(status == 0 and json.loads(out)["position"] == 1000, "position kept: %r" % out)

    status, out, _ = rig.run("move", "inc", "-300", "--wait")
    check(status == 0 and out == "700\n", "inc --wait ends on start + distance: %r" % out)

    # A limit on the way: the wait ends with status 1 where the motor stopped.
    rig = Rig({"devices": [{"product": "Travenold ZR-1", "virtualClockStepUs": 20000,
                            "axis": {"plusLimit": 800}}]})
    status, out, err = rig.run("move", "abs", "1000", "--wait")
    check(status == 7 and out == "800\n" and "+LIM ERR" in err,
          "limit during the wait: %d %r %r" % (status, out, err))
    status, out, _ = rig.run("status", "--json")
    check(json.loads(out)["state"] == "+LIM ERR", "the limit error is latched: %r" % out)
    # Moving away with the error still latched is no limit hit: the wait runs to the target.
    status, out, err = rig.run("move", "abs", "0", "--wait")
    check(status == 0 and out == "0\n", "away from a latched limit: %d %r %r" % (status, out, err))
    rig.run("clear")
    status, out, err = rig.run("move", "abs", "900", "--wait")
    check(status == 7 and out == "800\n", "the limit again: %d %r %r" % (status, out, err))


def unreadable_status():
    """A status reply that is not a number decides nothing: no wait ends on it as a success, and
    no status reports it as an idle motor."""
    for reply in ("BUSY", "12abc", "4294967296"):
        rig = Rig({"devices": [{"product": "Travenold ZR-1", "virtualClockStepUs": 20000,
                                "replies": {"MST": reply}}]})
        status, out, err = rig.run("move", "abs", "1000", "--wait")
        check(status == 1 and reply in err and "may still be moving" in err,
              "move --wait on MST %r: %d %r %r" % (reply, status, out, err))
        check(rig.commands() == ["MST", "X1000"] + ["MST", "PX"] * 10 and rig.closed_last(),
              "the wait gives up after ten unreadable polls: %s" % rig.commands())
        status, out, err = rig.run("status")
        check(status == 1 and "state     unknown\n" in out and ("status    %s\n" % reply) in out
              and reply in err, "status on MST %r: %d %r %r" % (reply, status, out, err))
        status, out, _ = rig.run("status", "--json")
        doc = json.loads(out)
        check(status == 1 and doc["state"] is None and doc["home"] is None and
              doc["status"] is None and doc["statusReply"] == reply and doc["position"] > 0,
              "status --json on MST %r: %d %r" % (reply, status, out))


def wrong_success():
    """No success a rig could be misled by: a value that cannot be read, a motion that ends
    elsewhere, a refused command in a batch, a reply lost after a motion went out."""
    for setup, args, want, says in [
        ({"replies": {"PX": "12abc"}}, ["status"], 1, 'position  unreadable: "12abc"'),
        ({"faults": {"garbageTo": {"CCR": "#?!"}}}, ["status"], 1, 'unreadable: "#?!"'),
        ({"replies": {"TMP": "hot"}}, ["get"], 1, "TMP   hot  (unreadable)"),
        ({"replies": {"PX": "500"}}, ["move", "abs", "1000", "--wait"], 1,
         "stopped at 500, not 1000"),
        ({"axis": {"home": None, "minusLimit": -300}}, ["home", "-", "--wait"], 7, "-LIM ERR"),
        ({}, ["send", "ID", "BOGUS", "PX"], 1, 'refused "BOGUS": ?CMD'),
        ({"faults": {"noReplyTo": ["PX"]}}, ["move", "abs", "100", "--wait"], 10,
         'No reply to "PX" after a motion went out: the motor may still be moving'),
    ]:
        rig = Rig({"devices": [dict(VIRTUAL["devices"][0], **setup)]})
        status, out, err = rig.run(*args)
        check(status == want and says in out + err, "%s on %s: %d %r %r" % (args, setup, status,
                                                                            out, err))
    check(rig.commands()[:2] == ["MST", "X100"], "the move went out: %s" % rig.commands())
    rig = Rig(VIRTUAL)
    rig.run("send", "ID", "BOGUS", "PX")
    check(rig.commands() == ["ID", "BOGUS", "PX"], "a refusal cuts no batch short")


def statuses():
    """Every exit status, and nothing sent when the arguments are wrong."""
    usage = [
        ["bogus"], ["status", "--bogus"], ["move", "abs", "1x"], ["move", "abs"],
        ["move", "sideways", "5"], ["move", "abs", "99999999999"], ["-d", "x", "status"],
        ["set", "microstep", "3"], ["set", "power", "maybe"], ["jog", "up"],
        ["move", "inc", "-2147483648"], ["send", "x" * 65], ["send", "caf\u00e9\u20ac"],
        ["set", "device-number", "\u20ac"], ["send", ""], ["status", "--high", "5"], [],
    ]
    for args in usage:
        rig = Rig(VIRTUAL)
        status, out, err = rig.run(*args)
        check(status == 2 and err, "usage %s: status %d" % (args, status))
        check(rig.calls() == [], "usage %s: the library was called" % args)

    rig = Rig(VIRTUAL)
    status, _, err = rig.run("set", "current", "5000")
    check(status == 1 and "?VALUE" in err, "refused setting: %d %r" % (status, err))
    status, _, err = rig.run("move", "abs", "10", "--high", "0")
    check(status == 1 and rig.commands() == ["HSPD=0"],
          "a refused profile sends no move: %s" % rig.commands())
    rig.run("set", "power", "off")
    status, _, err = rig.run("move", "abs", "10")
    check(status == 1 and "?POWER OFF" in err, "refused move: %d %r" % (status, err))

    rig = Rig({"devices": [{"product": "Travenold ZR-1", "replies": {"POL": "16777216"}}]})
    status, _, err = rig.run("set", "direction", "low")
    check(status == 1 and rig.commands() == ["POL"] and "not changed" in err,
          "a POL reply beyond 24 bits changes nothing: %s" % rig.commands())

    several = {"devices": [{"product": "Travenold ZR-1"}, {"product": "QX-9"},
                           {"product": "zr mini"}]}
    for setup, args, text in [
        ({"devices": []}, ["status"], "no ZR controller"),
        ({"devices": [{"product": "QX-9"}]}, ["status"], "QX-9"),
        (several, ["status"], "several"),
        (several, ["-d", "3", "status"], "no controller 3"),
        (several, ["-d", "-1", "status"], "no controller -1"),
        ({"devices": []}, ["list"], "no ZR controller"),
    ]:
        rig = Rig(setup)
        status, _, err = rig.run(*args)
        check(status == 3 and text in err, "%s on %s: %d %r" % (args, setup, status, err))
    rig = Rig({"devices": [{"product": "Travenold ZR-1", "failOpen": True}]})
    status, _, err = rig.run("status")
    check(status == 9 and "open" in err, "open failed: %d %r" % (status, err))
    rig = Rig(several)
    status, out, _ = rig.run("-d", "2", "send", "ID")
    check(status == 0 and out == "ZR-SIM\n", "-d picks the controller")

    rig = Rig({"devices": [{"product": "Travenold ZR-1", "faults": {"noReplyTo": ["MST"]}}]})
    status, _, err = rig.run("status")
    check(status == 4 and "No Reply" in err and rig.closed_last(),
          "no reply: %d %r %s" % (status, err, rig.calls()[-1:]))

    # The library cannot be loaded, or lacks a function.
    rig = Rig()
    alone = os.path.join(rig.dir, "alone")
    os.makedirs(alone)
    shutil.copy(ZRCTL, alone)
    status, _, err = rig.run("list", program=os.path.join(alone, "zrctl"))
    check(status == 5 and "libTravenoldCom" in err, "no library: %d %r" % (status, err))
    empty = os.path.join(rig.dir, "empty")
    os.makedirs(empty)
    src = os.path.join(empty, "x.c")
    with open(src, "w") as f:
        f.write("int nothing_here(void) { return 0; }\n")
    if shutil.which("cc"):
        subprocess.run(["cc", "-shared", "-fPIC", "-o", os.path.join(empty, "libTravenoldCom.so"),
                        src], check=True)
        env = dict(rig.env, LD_LIBRARY_PATH=empty)
        status, _, err = rig.run("status", env=env)
        check(status == 5 and "fnTravenoldComGetNumDevices" in err,
              "library without the functions: %d %r" % (status, err))

    # In use: while one process has the controller open, Open in another fails.
    rig = Rig(VIRTUAL)
    holder = rig.start("status", "--watch")
    check(rig.wait_for(None, holder), "the watch started")
    trace_env = dict(rig.env, TRAVENOLDCOM_TRACE=os.path.join(rig.dir, "second.txt"))
    status, _, err = rig.run("status", env=trace_env)
    check(status == 9 and "in use" in err, "in use: %d %r" % (status, err))
    holder.kill()  # a killed process releases the lock
    holder.wait()
    holder.stdout.close()
    holder.stderr.close()
    status, _, err = rig.run("status", env=trace_env)
    check(status == 0, "the lock goes with the process: %d %r" % (status, err))


def lost_output():
    """Output that cannot be written is no success; a reader that goes away cuts no batch short
    and leaves no watch running."""
    full = os.path.exists("/dev/full")
    # Where the output goes: a full disk, or a pipe nobody reads any more.
    for args, target, want in [
        (["get", "--json"], "full", ["ID", "VER", "DN", "MX", "POL", "EO", "HSPD", "LSPD", "ACC",
                                     "CUR", "ACR", "TMP"]),
        (["status"], "full", ["CCR", "PX", "MST", "EO"]),
        (["move", "abs", "100", "--wait"], "full", None),
        (["--help"], "full", []),
        (["send", "ID", "PX=12", "PX"], "full", ["ID", "PX=12", "PX"]),
        (["send", "ID", "PX=12", "PX"], "pipe", ["ID", "PX=12", "PX"]),
        # The watch ends at its first lost reading and, having started nothing, stops nothing.
        (["status", "--watch"], "pipe", ["CCR", "PX", "MST", "EO"]),
        (["list"], "pipe", []),
    ]:
        if target == "full" and not full:
            continue
        rig = Rig(VIRTUAL)
        if target == "full":
            out = open("/dev/full", "w")
        else:
            read_end, write_end = os.pipe()
            os.close(read_end)
            out = os.fdopen(write_end, "w")
        with out:
            p = subprocess.run([ZRCTL, *args], env=rig.env, stdout=out, stderr=subprocess.PIPE,
                               text=True, timeout=20)
        cmds = rig.commands()
        check(p.returncode == 1 and "output could not be written" in p.stderr,
              "%s to %s: status %d %r" % (args, target, p.returncode, p.stderr))
        check((want is None or cmds == want) and "STOP" not in cmds and
              (cmds == [] or rig.closed_last()),
              "%s to %s: exchanges %s" % (args, target, cmds))
    # A lost reply after lost output: the lost reply is the tool's end, told once, nothing after.
    if full:
        rig = Rig({"devices": [{"faults": {"noReplyTo": ["TMP"]}}]})
        with open("/dev/full", "w") as out:
            p = subprocess.run([ZRCTL, "send", "ID", "VER", "TMP"], env=rig.env, stdout=out,
                               stderr=subprocess.PIPE, text=True, timeout=20)
        told = p.stderr.splitlines()
        check(p.returncode == 4 and len(told) == 1 and "No reply to \"TMP\"" in told[0],
              "a lost reply after lost output: %d %r" % (p.returncode, p.stderr))


def escapes():
    """Text from outside reaches no terminal raw: controls as \\xHH, a backslash doubled."""
    hostile = {"ID": "ZR\x1b]0;t\x07", "VER": "a\\b\x7f", "MST": "\x1b[31m\x9b2J",
               "PX": "1\r2"}
    rig = Rig({"devices": [{"product": "Travenold ZR-1\x1b[2J\n", "virtualClockStepUs": 20000,
                            "replies": hostile}]})
    # The set-up's texts come back as the set-up has them: U+009B is one control character.
    shown = {"ID": r"ZR\x1b]0;t\x07", "VER": r"a\\b\x7f", "MST": r"\x1b[31m\x9b2J",
             "PX": r"1\x0d2"}
    product = r"Travenold ZR-1\x1b[2J\x0a"
    for args, want_out, want_err in [
        (["list"], "0  %s\n" % product, ""),
        (["send", "ID", "VER", "PX"], "%s\n%s\n%s\n" % (shown["ID"], shown["VER"], shown["PX"]),
         ""),
        (["get"], "ID    %s\nVER   %s\n" % (shown["ID"], shown["VER"]), ""),
        (["status"], "status    %s\n" % shown["MST"], '"%s"' % shown["MST"]),
        (["move", "abs", "5", "--wait"], "", '"%s" to 10 status requests in a row; the wait gave '
         'up at position %s ' % (shown["MST"], shown["PX"])),
        (["-d", "3", "status"], "", "0  " + product),
        (["move", "abs", "\x1b[2J"], "", r'"\x1b[2J" is not'),
        (["set", "power", "\x1b[2J"], "", r'not "\x1b[2J"'),
    ]:
        status, out, err = rig.run(*args)
        raw = [c for c in out + err if (ord(c) < 32 and c != "\n") or 0x7f <= ord(c) <= 0x9f]
        check(raw == [] and want_out in out and want_err in err,
              "%s: escaped %r %r" % (args, out, err))
    # JSON escapes in its own way, and carries the text exactly.
    _, out, _ = rig.run("list", "--json")
    check(json.loads(out)[0]["product"] == "Travenold ZR-1\x1b[2J\n", "list --json: %r" % out)
    _, out, _ = rig.run("get", "--json")
    check(json.loads(out)["id"] == hostile["ID"], "get --json: %r" % out)


def accented():
    """A product with accents in a UTF-8 set-up file reads as written: in plain output in this
    system's encoding (UTF-8) and in JSON in UTF-8. A text the code page the program reads
    (ISO-8859-1) cannot hold is refused by the library, by name and place."""
    product = "Travenold ZR Contr\u00f4leur pr\u00e9cis (simul\u00e9)"
    rig = Rig({"devices": [{"product": product}]})
    for args, want in [(["list"], b"0  " + product.encode() + b"\n"),
                       (["list", "--json"],
                        b'[{"index":0,"product":"' + product.encode() + b'","zr":true}]\n')]:
        p = subprocess.run([ZRCTL, *args], env=rig.env, capture_output=True, timeout=60)
        check(p.returncode == 0 and p.stdout == want, "%s: %r %r" % (args, p.stdout, p.stderr))
    rig = Rig({"devices": [{"product": "Travenold \u03a9"}]})
    status, out, err = rig.run("list")
    check(status != 0 and out == "" and 'set-up.devices[0].product: "Travenold \\u03a9" is not '
          'accepted: U+03A9 is not in ISO-8859-1' in err, "refused: %d %r %r" % (status, out, err))


def quoted_messages():
    """Typed text shows in a message exactly as typed (a "%1" included), cut at 40 characters."""
    long_text = "%1" + "x" * 70
    cut = '"%s\u2026" (72 characters)' % long_text[:40]
    for args, says in [
        (["set", "device-number", long_text],
         "the device number %s is too long: the field takes at most 61 characters" % cut),
        (["send", long_text],
         "the command %s is too long: the controller takes at most 64 characters" % cut),
        (["move", "abs", "%1%2"], 'the position "%1%2" is not a 32-bit number'),
        (["set", "power", "%2"], 'power must be on or off, not "%2"'),
        (["jog", "%1"], 'jog must be + or -, not "%1"'),
        (["set", "device-number", "%1\u20ac"], 'the character "\u20ac" cannot be sent'),
    ]:
        rig = Rig(VIRTUAL)
        status, _, err = rig.run(*args)
        check(status == 2 and says in err, "%s: %d %r" % (args[:2], status, err))
    rig = Rig(VIRTUAL)
    rig.run("set", "power", "off")
    status, _, err = rig.run("move", "abs", "10")
    check(status == 1 and 'the controller refused "X10": ?POWER OFF' in err,
          "refused: %d %r" % (status, err))


def json_output():
    rig = Rig({"devices": [{"product": "Travenold ZR-1", "settings": {"DN": "007", "MX": 8}},
                           {"product": "QX-9"}]})
    _, out, _ = rig.run("list", "--all", "--json")
    check(json.loads(out) == [{"index": 0, "product": "Travenold ZR-1", "zr": True},
                              {"index": 1, "product": "QX-9", "zr": False}],
          "list --all --json: %r" % out)
    _, out, _ = rig.run("list", "--json")
    check(json.loads(out) == [{"index": 0, "product": "Travenold ZR-1", "zr": True}],
          "list --json: %r" % out)
    _, out, _ = rig.run("status", "--json")
    check(json.loads(out) == {"position": 0, "current": 300, "power": "on", "state": "IDLE",
                              "moving": False, "home": False, "minusLimit": False,
                              "plusLimit": False, "minusLimitError": False,
                              "plusLimitError": False, "status": 0, "statusReply": "0"},
          "status --json: %r" % out)
    _, out, _ = rig.run("get", "--json")
    doc = json.loads(out)
    # The names set and settings files use; the temperature always with its decimal.
    check(doc == {"id": "ZR-SIM", "version": "V1.04", "deviceNumber": "007", "microstep": 8,
                  "polarity": 1, "direction": "high", "limitPolarity": "low", "power": "on",
                  "highSpeed": 1000, "lowSpeed": 100, "accel": 1000, "current": 1000,
                  "idleCurrent": 300, "temperature": doc.get("temperature")} and
          type(doc["temperature"]) is float and re.search(r'"temperature":\d+\.\d}', out),
          "get --json: %r" % out)
    rig.run("home", "-", "--wait")
    check(rig.commands()[:2] == ["MST", "H-"], "home --wait: %s" % rig.commands()[:3])
    _, out, _ = rig.run("status", "--json")
    doc = json.loads(out)
    check(doc["home"] and doc["position"] == 0 and doc["status"] == 8, "home input: %r" % out)


def interrupts():
    """Ctrl-C, and the ends a supervisor or a lost terminal sends, stop a motion zrctl started;
    a watch, which started none, stops nothing."""
    move = ["move", "abs", "100000", "--wait"]
    for args, sig in ((move, signal.SIGINT), (["status", "--watch"], signal.SIGINT),
                      (["status", "--watch", "--json"], signal.SIGINT), (move, signal.SIGTERM),
                      (move, signal.SIGHUP), (["status", "--watch"], signal.SIGTERM)):
        rig = Rig(VIRTUAL)
        if args[0] == "status":
            rig.run("jog", "+")
        proc = rig.start(*args)
        check(rig.wait_for("PX", proc), "%s polled" % args)
        proc.send_signal(sig)
        out, err = proc.communicate(timeout=20)
        cmds = rig.commands()
        # Death by the same signal: a shell shows $? = 130 for SIGINT and stops its loops, and
        # timeout(1) or a service manager sees the end it asked for.
        check(proc.returncode == -sig,
              "%s %s: status %s %r" % (sig.name, args, proc.returncode, err))
        watch = args[0] == "status"
        check((("STOP" not in cmds) if watch else cmds[-1] == "STOP") and rig.closed_last() and
              sig.name in err, "%s %s: STOP, then Close: %s %r" % (sig.name, args, cmds[-3:], err))
        if "--json" in args:
            times = [json.loads(line)["timeMs"] for line in out.splitlines()]
            check(all(json.loads(line)["state"] for line in out.splitlines()) and
                  times == sorted(times) and times[-1] - times[0] >= 100 * (len(times) - 1),
                  "--watch --json: one object a line, with a monotonic time: %r" % times)
        # Decelerating, or already stopped short of where it was going; a watched jog runs on.
        _, out, _ = rig.run("status", "--json")
        doc = json.loads(out)
        check(doc["moving"] if watch else
              doc["state"] in ("DECEL", "IDLE") and doc["position"] < 100000,
              "the motor after %s %s: %r" % (sig.name, args, out))

    # timeout(1) ends the wait with SIGTERM: its own status, and the motor stopped.
    if shutil.which("timeout"):
        rig = Rig(VIRTUAL)
        status, _, err = rig.run("1", ZRCTL, *move, program=shutil.which("timeout"))
        check(status == 124 and rig.commands()[-1] == "STOP" and rig.closed_last(),
              "timeout 1 %s: %d %s %r" % (move, status, rig.commands()[-2:], err))


def refused_stop():
    """A STOP the controller refuses after Ctrl-C is not reported as done."""
    rig = Rig({"devices": [{"product": "Travenold ZR-1", "virtualClockStepUs": 20000,
                            "replies": {"STOP": "?BUSY"}}]})
    proc = rig.start("move", "abs", "100000", "--wait")
    check(rig.wait_for("PX", proc), "the move polled")
    proc.send_signal(signal.SIGINT)
    _, err = proc.communicate(timeout=20)
    check(proc.returncode == -signal.SIGINT and '"?BUSY"' in err and "may still be moving" in err,
          "refused STOP: %s %r" % (proc.returncode, err))


def interrupt_in_loop():
    """Ctrl-C goes to the whole foreground group: the shell and zrctl. The loop must stop."""
    rig = Rig(VIRTUAL)
    script = ('for i in 1 2; do echo "start $i"; [ "$i" = 1 ] && "$ZRCTL" move abs 100000 '
              '--wait; echo "after $i: $?"; done')
    shell = subprocess.Popen(["bash", "-c", script], env=dict(rig.env, ZRCTL=ZRCTL),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             start_new_session=True)
    check(rig.wait_for("PX", shell), "the loop's move polled")
    os.killpg(shell.pid, signal.SIGINT)
    out, err = shell.communicate(timeout=20)
    check(out == "start 1\n" and shell.returncode in (-signal.SIGINT, 130),
          "Ctrl-C ends the shell loop: %s %r %r" % (shell.returncode, out, err))
    check(rig.commands()[-1] == "STOP", "STOP sent: %s" % rig.commands()[-2:])


def interrupt_before_move():
    """Ctrl-C or SIGTERM during the exchanges before a move: the move is never sent."""
    profile = ["--high", "100", "--low", "50", "--accel", "100", "--wait"]
    for args, before, sig in ((["move", "abs", "1000", *profile], "X1000", signal.SIGINT),
                              (["home", "+", *profile], "H+", signal.SIGINT),
                              (["move", "abs", "1000", *profile], "X1000", signal.SIGTERM)):
        rig = Rig({"latencyUs": 300000, "devices": [{"product": "Travenold ZR-1"}]})
        proc = rig.start(*args)
        check(rig.wait_for("MST", proc), "%s: the status read" % args)
        proc.send_signal(sig)
        out, err = proc.communicate(timeout=20)
        cmds = rig.commands()
        check(proc.returncode == -sig and before not in cmds and "STOP" not in cmds
              and "not sent" in err and rig.closed_last(),
              "Ctrl-C before %s: %s %s %r" % (before, proc.returncode, cmds, err))


def on_terminal(args, env):
    """Runs zrctl with a terminal as its standard output; returns status, output, seconds."""
    status, out, seconds = terminal.run([ZRCTL, *args], env, timeout=30)
    return status, out.decode(), seconds


def progress_line():
    rig = Rig(VIRTUAL)
    status, out, seconds = on_terminal(["move", "abs", "1000", "--wait"], rig.env)
    # Each update starts with a carriage return; the terminal writes the final newline as one
    # too, which is no update.
    updates = out.count("\r") - out.count("\r\n")
    check(status == 0, "terminal wait: status %d" % status)
    check(updates >= 2 and "target 1000" in out, "a progress line on a terminal: %r" % out[-80:])
    check(out.rstrip("\r\n").split("\r")[-1].startswith("position 1000  target 1000  IDLE"),
          "the line ends on the target: %r" % out[-80:])
    # At most ten a second: the first shows at once, the last on stopping.
    check(updates <= seconds * 10 + 2, "%d updates in %.2f s" % (updates, seconds))
    polls = rig.commands().count("MST")
    check(polls > updates, "fewer updates (%d) than polls (%d)" % (updates, polls))
    status, out, _ = rig.run("move", "abs", "0", "--wait")
    check("\r" not in out and "target" not in out, "no progress line on a pipe: %r" % out)


def persistence():
    # A move goes on after the process that started it ends (the monotonic clock).
    rig = Rig({"devices": [{"product": "Travenold ZR-1"}]})
    # 3000 steps at 2000 steps/s take 1.6 s: time enough for a slow (sanitized) start.
    started = time.time()
    rig.run("move", "abs", "3000", "--high", "2000", "--accel", "20000")
    _, out, _ = rig.run("status", "--json")
    if time.time() - started < 1.5:
        check(json.loads(out)["state"] != "IDLE", "the move is running: %r" % out)
    time.sleep(max(0.0, started + 2.0 - time.time()))
    _, out, _ = rig.run("status", "--json")
    doc = json.loads(out)
    check(doc["state"] == "IDLE" and doc["position"] == 3000, "the move went on: %r" % out)
    # Settings and the virtual clock's time are kept; another set-up has controllers of its own.
    rig = Rig(VIRTUAL)
    rig.run("set", "microstep", "8")
    rig.run("send", "PX")
    t1 = [c["simUs"] for c in rig.calls() if "simUs" in c][-1]
    rig.run("send", "PX")
    t2 = [c["simUs"] for c in rig.calls() if "simUs" in c][-1]
    check(t2 == t1 + 20000, "the virtual clock goes on from where it was: %d, %d" % (t1, t2))
    _, out, _ = rig.run("get", "--json")
    check(json.loads(out)["microstep"] == 8, "settings kept")
    rig.use(dict(VIRTUAL, devices=[dict(VIRTUAL["devices"][0], product="Travenold ZR-2")]))
    _, out, _ = rig.run("get", "--json")
    check(json.loads(out)["microstep"] == 1, "another set-up, another controller: %r" % out)
    # Deleting the folder is a power cycle.
    rig = Rig(VIRTUAL)
    rig.run("set", "microstep", "2")
    shutil.rmtree(rig.env["TRAVENOLDCOM_STATE"])
    _, out, _ = rig.run("get", "--json")
    check(json.loads(out)["microstep"] == 1, "power cycle: %r" % out)


def help_texts():
    status, out, _ = Rig().run("--help")
    # A summary starts in its column, and below the words of a command too long for it.
    for summary in ("position, current, power, state, inputs", "commands from standard input",
                    "save, apply or check a settings file"):
        line = [l for l in out.splitlines() if summary in l]
        check(len(line) == 1 and line[0].index(summary) == 40 and
              line[0][:40].endswith("  "), "summary in its column: %r" % line)
    _, set_help, _ = Rig().run("set", "--help")
    check("ACC=, steps/s\u00b2\n" in set_help, "a unit's sign: %r" % set_help)
    check(status == 0 and all(("\n  %d " % s) in out
                                 for s in (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 130)),
          "--help lists every exit status")
    check(not wrap_faults(out, prose=False), "--help: %r" % wrap_faults(out, prose=False))
    for command in ("list", "status", "get", "send", "move", "jog", "home", "stop", "abort",
                    "set-position", "clear", "set", "settings", "wait", "session", "help"):
        for args in ([command, "--help"], ["help", command]):
            status, out, _ = Rig().run(*args)
            check(status == 0 and out.startswith("Usage: zrctl") and command in out.split("\n")[0],
                  "%s: %d %r" % (args, status, out[:60]))
            check(not wrap_faults(out), "%s: %r" % (args, wrap_faults(out)))


def library_option():
    # --library loads exactly the file it names, here a copy of the stand-in in a folder whose
    # name is not ASCII and has a blank; the trace's first line names the file that answered.
    # The stand-in beside zrctl, which the usual search finds, is never taken in its place.
    original = os.path.join(os.path.dirname(ZRCTL), "libTravenoldCom.so")
    rig = Rig(VIRTUAL)
    folder = os.path.join(rig.dir, "\u041b\u0430\u0431 ZR")
    os.makedirs(folder)
    copy = os.path.join(folder, "libTravenoldCom.so")
    shutil.copy(original, copy)

    def loaded():
        """The file the trace's first line names: a recording's text keeps a byte a character."""
        first = tracefile.lines(rig.trace)[:1]
        return first and first[0].get("library", "").encode("latin-1") == os.fsencode(copy)

    for args in (["--library", copy, "status"], ["--library=" + copy, "status"]):
        status, out, err = rig.run(*args)
        check(status == 0 and loaded(), "%s: %d %r %r %r" % (args, status, out, err,
                                                            tracefile.lines(rig.trace)[:1]))
    # Refused before anything is loaded: a relative path (status 2), a file that is not there
    # (status 5, and no other file tried).
    missing = os.path.join(folder, "none", "libTravenoldCom.so")
    for args, want, words in (
            (["--library", "libTravenoldCom.so", "status"], 2, "absolute"),
            (["--library", os.path.relpath(copy), "status"], 2, "absolute"),
            (["--library", missing, "status"], 5, "loads exactly the file it names")):
        status, _, err = rig.run(*args)
        check(status == want and words in err and not os.path.exists(rig.trace),
              "%s: %d %r" % (args, status, err))
    # A session's library is the one it started with: a line's --library is refused, and the
    # session goes on on its library.
    lines = "--library %s status\nstatus\n" % original
    rig.forget_trace()
    p = subprocess.run([ZRCTL, "--library", copy, "session"], input=lines, env=rig.env,
                       capture_output=True, text=True, timeout=60)
    answers = [json.loads(line) for line in p.stdout.splitlines()]
    check(p.returncode == 0 and [a.get("exit") for a in answers] == [2, 0, None] and
          "takes no --library" in str(answers[0].get("error")) and loaded(),
          "a session line's --library: %d %r %r" % (p.returncode, p.stdout, p.stderr))
    _, out, _ = rig.run("--help")
    check("--library PATH" in out, "--help names --library: %r" % out)


def wrap_faults(text, prose=True):
    """Lines of a help past its width, and (in the prose after the usage lines) lines broken
    before a word that would have fitted: a paragraph reads as one, filled to the width."""
    width = 80
    lines = text.split("\n")
    faults = [line for line in lines if len(line) > width]
    if prose:
        body = lines[lines.index("") + 1:]
        for line, after in zip(body, body[1:]):
            if (line and after and not line.startswith(" ") and not after.startswith(" ") and
                    len(line) + 1 + len(after.split(" ")[0]) <= width):
                faults.append(line)
    return faults

# Two controllers set up differently: one to save from, one to apply to.
from zrctlrig import SETTINGS_SOURCE as SOURCE, SETTINGS_TARGET as TARGET  # noqa: E402
from zrctlrig import SETTING_COMMAND  # noqa: E402


def settings_files():
    source = Rig({"devices": [SOURCE]})
    path = os.path.join(source.dir, "unit1.json")
    status, out, err = source.run("settings", "save", path)
    check(status == 0 and out == "" and os.path.exists(path), "save: %d %r" % (status, err))
    with open(path) as f:
        saved = json.load(f)
    check(saved["format"] == 1 and saved["source"]["deviceNumber"] == "7" and
          saved["settings"]["current"] == 1200 and saved["settings"]["direction"] == "high" and
          saved["settings"]["limitPolarity"] == "high", "saved: %r" % saved)
    # Standard output without a file: the same settings.
    status, out, _ = source.run("settings", "save")
    check(status == 0 and json.loads(out)["settings"] == saved["settings"], "save to stdout")
    # An existing file is kept without --force, replaced with it, and no side file stays.
    with open(path, "w") as f:
        f.write("old")
    status, _, err = source.run("settings", "save", path)
    check(status == 1 and "--force" in err and open(path).read() == "old",
          "no overwrite: %d %r" % (status, err))
    status, _, _ = source.run("settings", "save", path, "--force")
    check(status == 0 and json.load(open(path)) ["settings"] == saved["settings"] and
          sorted(os.listdir(source.dir)) == sorted(["unit1.json", "state", "trace.txt"] +
                                                  [n for n in os.listdir(source.dir)
                                                   if n.startswith("setup")]),
          "overwrite with --force: %d %r" % (status, os.listdir(source.dir)))

    target = Rig({"devices": [TARGET]})
    status, out, _ = target.run("settings", "diff", path)
    check(status == 1 and "CUR 800 -> 1200" in out and "EO off -> on" in out and
          "POL limitPolarity low -> high" in out and "DN" not in out, "diff: %d %r" % (status, out))
    status, out, _ = target.run("settings", "apply", path, "--dry-run")
    sent = [c for c in target.commands() if SETTING_COMMAND.match(c)]
    check(status == 0 and "MX 8 -> 2" in out and sent == [], "dry run: %d %r %r" % (status, out, sent))
    status, out, err = target.run("--json", "settings", "apply", path)
    sent = [c for c in target.commands() if SETTING_COMMAND.match(c)]
    result = json.loads(out) if status == 0 else {}
    # Power last, as it goes on; the polarity word keeps bit 4 through both of its changes.
    check(status == 0 and sent == ["MX=2", "POL= 5", "POL= 7", "CUR=1200", "ACR=400",
                                   "HSPD=2000", "LSPD=200", "ACC=4000", "EO=1"] and
          result.get("failed", 0) is None and len(result["sent"]) == 9,
          "apply: %d %r %r %r" % (status, sent, out, err))
    status, out, _ = target.run("settings", "diff", path)
    check(status == 0, "diff after apply: %d %r" % (status, out))
    _, out, _ = target.run("get", "--json")
    got = json.loads(out)
    check(got["deviceNumber"] == "1" and got["polarity"] == 7 and got["power"] == "on",
          "after apply: %r" % got)
    status, _, _ = target.run("settings", "apply", path, "--with-device-number")
    check(status == 0 and target.commands()[-2:] == ["DN=7", "DN"], "device number: %r" %
          target.commands())

    # Power goes off before anything else changes.
    off = os.path.join(source.dir, "off.json")
    with open(off, "w") as f:
        json.dump(dict(saved, settings=dict(saved["settings"], power="off", current=900)), f)
    status, _, _ = target.run("settings", "apply", off)
    sent = [c for c in target.commands() if SETTING_COMMAND.match(c)]
    check(status == 0 and sent == ["EO=0", "CUR=900"], "power off first: %r" % sent)

    # A setting the controller refuses ends the apply, naming it and what went before it.
    refusing = Rig({"devices": [dict(TARGET, replies={"ACR=400": "?VALUE"})]})
    status, out, err = refusing.run("settings", "apply", path)
    sent = [c for c in refusing.commands() if SETTING_COMMAND.match(c)]
    check(status == 1 and "ACR 100 -> 400 was refused" in err and "?VALUE" in err and
          "sent before it: MX 8 -> 2, POL direction low -> high, POL limitPolarity low -> high, "
          "CUR 800 -> 1200;" in err and "not sent: HSPD 500 -> 2000" in err and
          sent == ["MX=2", "POL= 5", "POL= 7", "CUR=1200", "ACR=400"],
          "refused: %d %r %r" % (status, err, sent))
    refusing = Rig({"devices": [dict(TARGET, replies={"ACR=400": "?VALUE"})]})
    status, out, err = refusing.run("settings", "apply", path, "--json")
    result = json.loads(out)
    check(status == 1 and result["sent"] == ["microstep", "direction", "limitPolarity", "current"]
          and result["failed"]["key"] == "idleCurrent" and result["failed"]["reply"] == "?VALUE"
          and result["notSent"] == ["highSpeed", "lowSpeed", "accel", "power"] and
          json.loads(err.splitlines()[-1])["command"] == "ACR=400",
          "refused, JSON: %d %r %r" % (status, out, err))
    # OK, but the controller holds something else.
    ignoring = Rig({"devices": [dict(TARGET, replies={"ACR": "100"})]})
    status, _, err = ignoring.run("settings", "apply", path)
    check(status == 1 and "ACR 100 -> 400 did not take" in err, "not taken: %d %r" % (status, err))

    # Nothing is sent under a moving motor.
    moving = Rig({"devices": [TARGET]})
    moving.run("set", "power", "on")
    moving.run("move", "abs", "100000")
    status, _, err = moving.run("settings", "apply", path)
    sent = [c for c in moving.commands() if SETTING_COMMAND.match(c)]
    check(status == 1 and "moving" in err and sent == [], "moving: %d %r %r" % (status, err, sent))
    moving.run("abort")

    # A file that breaks a rule is refused with its key, its value and the rule, before any
    # controller is opened.
    good = json.dumps(saved)
    lines = json.dumps(saved, indent=4).split("\n")

    def first(key):
        """The number (from 1) of the first line of the indented file that holds `key`."""
        return next(i for i, line in enumerate(lines, 1) if line.strip().startswith(key))

    def twice(key, copy):
        """The indented file with the line `copy` right after the first line holding `key`,
        so the copy is on the line after it."""
        i = first(key) - 1
        comma = lines[i].endswith(",")
        indent = lines[i][:len(lines[i]) - len(lines[i].lstrip())]
        return "\n".join(lines[:i] + [lines[i] if comma else lines[i] + ","] +
                         [indent + copy + ("," if comma else "")] + lines[i + 1:])

    def edited(**settings):
        return json.dumps(dict(saved, settings=dict(saved["settings"], **settings)))
    bad = [
        ("not JSON", "format: 1", "(file)", "JSON"),
        ("truncated", good[:len(good) // 2], "(file)", "JSON"),
        ("a list", "[]", "(file)", "one JSON object"),
        ("no format", json.dumps({k: v for k, v in saved.items() if k != "format"}),
         "format", "required"),
        ("another format", json.dumps(dict(saved, format=2)), "format: 2", "reads format 1"),
        ("unknown key", edited(speed=5), "settings.speed: 5", "not a key here"),
        ("unknown top key", json.dumps(dict(saved, extra=1)), "extra: 1", "not a key here"),
        ("empty key", json.dumps(dict(saved, **{"": 1})), '"": 1', "not a key here"),
        ("missing setting", json.dumps(dict(saved, settings={k: v for k, v in
                                                                saved["settings"].items()
                                                                if k != "accel"})),
         "settings.accel: (missing)", "required"),
        ("microstep 3", edited(microstep=3), "settings.microstep: 3", "1, 2, 4 or 8"),
        ("current over", edited(current=3001), "settings.current: 3001", "0 to 3000"),
        ("idle current under", edited(idleCurrent=-1), "settings.idleCurrent: -1", "0 to 3000"),
        ("high speed 0", edited(highSpeed=0), "settings.highSpeed: 0", "1 to 1000000"),
        ("low speed over", edited(lowSpeed=1000001), "settings.lowSpeed: 1000001",
         "1 to 1000000"),
        ("accel 0", edited(accel=0), "settings.accel: 0", "1 to 100000000"),
        ("power", edited(power="maybe"), 'settings.power: "maybe"', '"on" or "off"'),
        ("direction", edited(direction=1), "settings.direction: 1", '"high" or "low"'),
        ("limit polarity", edited(limitPolarity="HIGH"), 'settings.limitPolarity: "HIGH"',
         '"high" or "low"'),
        ("current as text", edited(current="1200"), 'settings.current: "1200"', "whole number"),
        ("microstep fraction", edited(microstep=2.5), "settings.microstep: 2.5", "whole number"),
        ("settings as list", json.dumps(dict(saved, settings=[])), "settings: (a list)",
         "an object"),
        ("product as number", json.dumps(dict(saved, source=dict(saved["source"], product=5))),
         "source.product: 5", "a text"),
        # A key twice: the reader would keep one of the two without a word. The line named is
        # the second one's, its key compared as JSON reads it.
        ("a setting twice", twice('"current"', '"current": 900'),
         "settings.current: again on line %d (first on line %d)" % (first('"current"') + 1,
                                                                    first('"current"')),
         "each key once"),
        ("a setting twice, escaped", twice('"current"', '"\\u0063urrent": 900'),
         "settings.current: again on line %d" % (first('"current"') + 1), "each key once"),
        ("format twice", twice('"format"', '"format": 1'),
         "format: again on line %d" % (first('"format"') + 1), "each key once"),
        ("a source key twice", twice('"id"', '"id": "ZR-9"'),
         "source.id: again on line %d" % (first('"id"') + 1), "each key once"),
        ("twice on one line", good.replace('"format": 1', '"format": 1, "format": 1'),
         "format: again on line 1 (first on line 1)", "each key once"),
    ]
    for name, text, where, rule in bad:
        rig = Rig({"devices": [TARGET]})
        bad_path = os.path.join(rig.dir, "bad.json")
        with open(bad_path, "w") as f:
            f.write(text)
        for command in ("apply", "diff"):
            status, _, err = rig.run("settings", command, bad_path)
            check(status == 2 and where in err and rule in err and rig.calls() == [],
                  "bad file, %s (%s): %d %r %r" % (name, command, status, err, rig.calls()))
    # The device number is held to the rule of DN= when it would be sent, and only then: a file
    # saved from a controller whose DN answer breaks it is still taken without the device number.
    numbers = [
        ("device number too long", "D" * 33),
        ("device number not ASCII", "\u00e9"),
    ]
    for name, number in numbers:
        rig = Rig({"devices": [TARGET]})
        bad_path = os.path.join(rig.dir, "bad.json")
        with open(bad_path, "w") as f:
            json.dump(dict(saved, source=dict(saved["source"], deviceNumber=number)), f)
        status, _, err = rig.run("settings", "apply", bad_path, "--with-device-number")
        check(status == 2 and "source.deviceNumber" in err and
              "1 to 32 printable ASCII characters" in err and rig.calls() == [],
              "bad file, %s (apply --with-device-number): %d %r %r" % (name, status, err,
                                                                        rig.calls()))
        for command, taken in (("diff", 1), ("apply", 0), ("diff", 0)):
            status, _, err = rig.run("settings", command, bad_path)
            check(status == taken and "deviceNumber" not in err,
                  "%s (%s): %d %r" % (name, command, status, err))


run_tests((exchanges, waits, unreadable_status, wrong_success, statuses, lost_output, escapes,
           accented, quoted_messages, json_output, interrupts, refused_stop, interrupt_in_loop,
           interrupt_before_move, progress_line, persistence, help_texts, library_option,
           settings_files),
          WORK, "zrctl")
