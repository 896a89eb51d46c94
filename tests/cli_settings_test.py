#!/usr/bin/env python3
"""zrctl's settings files against the stand-in library: a file it saved is one it takes back,
whatever the controller answered to DN; the saved file is its user's alone whatever the umask;
only a regular file within the bound is read, so a FIFO or a device never holds it up; and the
file names and values in its messages are escaped once, as every text from outside is.

Usage: cli_settings_test.py <zrctl>
"""
import json
import os
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from zrctlrig import Rig as BaseRig, check, run_tests  # noqa: E402  (the path above)
from zrctlrig import SETTING_COMMAND, SETTINGS_SOURCE, SETTINGS_TARGET  # noqa: E402

ZRCTL = os.path.abspath(sys.argv[1])
WORK = tempfile.mkdtemp(prefix="zrctl-settings-")
# The largest settings file zrctl reads (SettingsFile::kMaxBytes).
MAX_BYTES = 64 * 1024

# One controller to save from and one, set up otherwise, to apply to.
SOURCE, TARGET = SETTINGS_SOURCE, SETTINGS_TARGET


class Rig(BaseRig):
    """A fresh state folder (a power-cycled controller) with its exchange trace; zrctl runs in
    the rig's folder, so a file name in a message is the short one it was given."""

    def __init__(self, device=SOURCE):
        super().__init__(WORK, {"devices": [device]})

    def run(self, *args, preexec_fn=None, timeout=20):
        """zrctl's status, output and errors; a run that outlives `timeout` is killed and fails
        the test (status None), so a read that hangs is a failure, not a stuck test."""
        self.forget_trace()
        try:
            p = subprocess.run([ZRCTL, *args], env=self.env, capture_output=True, encoding="utf-8",
                               errors="surrogateescape", timeout=timeout, preexec_fn=preexec_fn,
                               cwd=self.dir)
        except subprocess.TimeoutExpired:
            check(False, "%s: still running after %d s" % (list(args), timeout))
            return None, "", ""
        return p.returncode, p.stdout, p.stderr

    def path(self, name):
        return os.path.join(self.dir, name)

    def sent(self):
        return [c for c in self.commands() if SETTING_COMMAND.match(c)]


def saved_file(device=SOURCE):
    """A file saved from `device`, and its text."""
    rig = Rig(device)
    status, _, err = rig.run("settings", "save", "unit.json")
    check(status == 0, "save from %r: %s %r" % (device, status, err))
    with open(rig.path("unit.json")) as f:
        return rig.path("unit.json"), f.read()


def round_trip():
    """Whatever the controller answered to DN is saved as it came, and the file is taken back
    by diff and apply: the device number is identity, checked against the rule of DN= only when
    --with-device-number would send it. Then a device number that cannot be sent refuses the
    whole apply before any controller is opened, rather than going out or being passed over."""
    answers = [
        ("a device number", None, True),
        ("33 characters", "D" * 33, False),
        ("a tab", "a\tb", False),
        ("not ASCII", "caf\u00e9", False),
    ]
    for name, answer, sendable in answers:
        device = dict(SOURCE, replies={"DN": answer}) if answer is not None else SOURCE
        rig = Rig(device)
        status, _, err = rig.run("settings", "save", "unit.json")
        check(status == 0, "%s: save: %s %r" % (name, status, err))
        with open(rig.path("unit.json"), encoding="utf-8") as f:
            saved = json.load(f)
        want = answer if answer is not None else "7"
        check(saved["source"]["deviceNumber"] == want, "%s: saved %r" % (name, saved["source"]))
        # The controller it came from matches it, with or without the flag.
        for args in (["diff"], ["apply"], ["apply", "--with-device-number"]):
            status, out, err = rig.run("settings", *args, "unit.json")
            if sendable or args != ["apply", "--with-device-number"]:
                check(status == 0 and rig.sent() == [] and
                      ("matches" in out or args == ["diff"]),
                      "%s: %s after save: %s %r %r %s" % (name, args, status, out, err,
                                                          rig.sent()))
            else:
                check(status == 2 and "source.deviceNumber" in err and
                      "1 to 32 printable ASCII characters" in err and
                      "nothing was sent" in err and rig.calls() == [],
                      "%s: %s after save: %s %r %r" % (name, args, status, err, rig.calls()))
        # Another controller takes its settings from it; the device number only with the flag.
        target = Rig(TARGET)
        status, out, _ = target.run("settings", "diff", rig.path("unit.json"))
        check(status == 1 and "CUR 800 -> 1200" in out and "DN" not in out,
              "%s: diff on another: %s %r" % (name, status, out))
        status, _, err = target.run("settings", "apply", rig.path("unit.json"))
        check(status == 0 and "CUR=1200" in target.sent() and
              not any(c.startswith("DN=") for c in target.sent()),
              "%s: apply without it: %s %r %s" % (name, status, err, target.sent()))
        status, _, _ = target.run("settings", "diff", rig.path("unit.json"))
        check(status == 0, "%s: diff after apply: %s" % (name, status))
        status, _, err = target.run("settings", "apply", rig.path("unit.json"),
                                    "--with-device-number")
        if sendable:
            check(status == 0 and target.sent() == ["DN=7"],
                  "%s: apply with the device number: %s %r %s" % (name, status, err,
                                                                  target.sent()))
        else:
            check(status == 2 and target.calls() == [],
                  "%s: apply with the device number: %s %r" % (name, status, err))


def refused_identity():
    """An identity query the controller refuses is not kept as its text: saved as the device
    number, "?ERR" would go out as DN=?ERR when the file is applied with it. The save is refused
    and writes nothing."""
    for query in ("DN", "ID", "VER"):
        rig = Rig(dict(SOURCE, replies={query: "?ERR"}))
        status, _, err = rig.run("settings", "save", "unit.json")
        check(status == 1 and not os.path.exists(rig.path("unit.json")) and
              ('"?ERR" to %s' % query) in err and "nothing was sent" in err,
              "a save where %s answers ?ERR: %s %r" % (query, status, err))


def umask(mask):
    return lambda: os.umask(mask)


def modes():
    """A settings file says how a motor is driven: it is its user's alone (0600), new or written
    over, whatever the umask, as the program's other files are; no side file stays."""
    for mask in (0o000, 0o077, 0o022):
        rig = Rig()
        status, _, err = rig.run("settings", "save", "new.json", preexec_fn=umask(mask))
        mode = stat.S_IMODE(os.stat(rig.path("new.json")).st_mode) if status == 0 else None
        check(status == 0 and mode == 0o600,
              "umask %03o, new file: %s %r mode %s" % (mask, status, err, oct(mode or 0)))
        old = rig.path("old.json")
        with open(old, "w") as f:
            f.write("old")
        os.chmod(old, 0o666)
        status, _, err = rig.run("settings", "save", "old.json", "--force",
                                 preexec_fn=umask(mask))
        mode = stat.S_IMODE(os.stat(old).st_mode)
        with open(old) as f:
            text = f.read()
        check(status == 0 and mode == 0o600 and json.loads(text)["format"] == 1,
              "umask %03o, over a file of mode 666: %s %r mode %s" % (mask, status, err,
                                                                      oct(mode)))
        left = sorted(n for n in os.listdir(rig.dir) if n.startswith(("new.json", "old.json")))
        check(left == ["new.json", "old.json"], "umask %03o: side files: %r" % (mask, left))


def not_regular():
    """apply and diff read a regular file only, and at most the bound: a FIFO (which would hold
    the open until a writer came), a device (/dev/zero never ends), a folder, or a file one byte
    over the bound is refused whole with status 2, before any controller is opened; a file of
    exactly the bound is read. save --force writes over a regular file only."""
    rig = Rig()
    path, text = saved_file()
    fifo = rig.path("fifo.json")
    os.mkfifo(fifo)
    os.mkdir(rig.path("folder.json"))
    over = rig.path("over.json")
    with open(over, "w") as f:
        f.write(text + " " * (MAX_BYTES + 1 - len(text)))
    exact = rig.path("exact.json")
    with open(exact, "w") as f:
        f.write(text + " " * (MAX_BYTES - len(text)))
    refused = [
        ("a FIFO", fifo, "it is not a regular file"),
        ("/dev/zero", "/dev/zero", "it is not a regular file"),
        ("a folder", rig.path("folder.json"), "it is not a regular file"),
        ("one byte over", over, "it is larger than %d bytes" % MAX_BYTES),
    ]
    for name, where, why in refused:
        for command in ("diff", "apply"):
            status, _, err = rig.run("settings", command, where)
            check(status == 2 and "cannot read" in err and why in err and rig.calls() == [],
                  "%s (%s): %s %r %r" % (name, command, status, err, rig.calls()))
    for command in ("diff", "apply"):
        status, _, err = rig.run("settings", command, exact)
        check(status == 0, "exactly %d bytes (%s): %s %r" % (MAX_BYTES, command, status, err))

    # A FIFO or a link is not written over: the save refuses, and it stays what it was.
    os.symlink(path, rig.path("link.json"))
    for name in ("fifo.json", "link.json"):
        before = os.lstat(rig.path(name))
        status, _, err = rig.run("settings", "save", name, "--force")
        after = os.lstat(rig.path(name))
        check(status == 1 and "not a regular file" in err and
              stat.S_IFMT(after.st_mode) == stat.S_IFMT(before.st_mode) and
              after.st_ino == before.st_ino, "save --force over %s: %s %r" % (name, status, err))
    with open(path) as f:
        check(f.read() == text, "the link's file was written through")


# A file name with an escape sequence, a backslash and a C1 control (CSI), as zrctl must show it:
# each byte of a control as \xHH, the backslash doubled, once.
ODD = "x\x1b[31m\\y\u009b"
SHOWN = '"x\\x1b[31m\\\\y\\x9b'


def raw_controls(text):
    return [c for c in text if ord(c) < 0x20 and c != "\n" or 0x7f <= ord(c) <= 0x9f]


def escapes():
    """Every file name and every value from a file in a message goes through the one escaping,
    once: no control reaches the terminal, and a backslash is never doubled twice."""
    rig = Rig()
    _, text = saved_file()
    with open(rig.path(ODD + ".json"), "w") as f:
        f.write(text)
    with open(rig.path(ODD + ".bad"), "w") as f:
        f.write(text.replace('"on"', '"maybe"'))
    cases = [
        ("save, existing", ["settings", "save", ODD + ".json"], 1,
         "cannot write " + SHOWN + '.json": it exists'),
        ("save, no folder", ["settings", "save", "nowhere/" + ODD], 1,
         'cannot write "nowhere/' + SHOWN[1:] + '"'),
        ("save --force, no folder", ["settings", "save", "nowhere/" + ODD, "--force"], 1,
         'cannot write "nowhere/' + SHOWN[1:] + '"'),
        ("diff, missing", ["settings", "diff", ODD], 2, "cannot read " + SHOWN + '"'),
        ("apply, missing", ["settings", "apply", ODD], 2, "cannot read " + SHOWN + '"'),
        ("diff, refused", ["settings", "diff", ODD + ".bad"], 2,
         SHOWN + '.bad": settings.power: "maybe" is refused'),
        ("apply, refused", ["settings", "apply", ODD + ".bad"], 2,
         SHOWN + '.bad": settings.power: "maybe" is refused'),
    ]
    for name, args, want_status, want in cases:
        for json_errors in (False, True):
            run_args = (["--json"] if json_errors else []) + args
            status, _, err = rig.run(*run_args)
            message = err
            if json_errors:
                try:
                    message = json.loads(err.splitlines()[-1])["message"]
                except (ValueError, IndexError, KeyError):
                    message = None
            check(status == want_status and message is not None and want in message and
                  not raw_controls(message) and "\\\\\\\\" not in message,
                  "%s%s: %s %r" % (name, " (JSON)" if json_errors else "", status, err))
    # diff names the file it differs from.
    rig.run("set", "current", "500")
    status, _, err = rig.run("settings", "diff", ODD + ".json")
    check(status == 1 and "differ from " + SHOWN + '.json"' in err and not raw_controls(err),
          "diff, differing: %s %r" % (status, err))

    # A value or a key from the file shows as a text: quoted and escaped once, not first in
    # JSON's escapes and then in zrctl's.
    values = [
        ("a value", text.replace('"on"', '"a\\tb\\u001b[0m\\\\"'),
         'settings.power: "a\\x09b\\x1b[0m\\\\" is refused'),
        ("a C1 value", text.replace('"on"', '"\\u009b2J"'), 'settings.power: "\\x9b2J" is refused'),
        ("a key", text.replace('"power"', '"\\u001b[2Jpower"', 1),
         "settings.\\x1b[2Jpower: \"on\" is refused"),
    ]
    for name, bad, want in values:
        with open(rig.path("value.json"), "w") as f:
            f.write(bad)
        for command in ("diff", "apply"):
            status, _, err = rig.run("settings", command, "value.json")
            check(status == 2 and want in err and not raw_controls(err) and rig.calls() == [],
                  "%s (%s): %s %r" % (name, command, status, err))


run_tests((round_trip, refused_identity, modes, not_regular, escapes),
          WORK, "zrctl settings files")
