#!/usr/bin/env python3
"""The panel's own options, answered on the command line: --version with no display at all (the
toolkit's X11 platform, which ends the program when no display is there, is asked for), --help,
and a refused option that an early answer must not swallow.

Usage: program_options.py <TravenoldZR> <project version>
"""
import os
import subprocess
import sys

PROGRAM = os.path.abspath(sys.argv[1])
VERSION = sys.argv[2]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(args, display):
    """The program's status, standard output and standard error. display: "none" for no display
    and the X11 platform, else the name of the toolkit's platform to use."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["QT_QPA_PLATFORM"] = "xcb" if display == "none" else display
    try:
        p = subprocess.run([PROGRAM, *args], env=env, capture_output=True, text=True, timeout=30)
    except subprocess.TimeoutExpired:
        return None, "", "timed out: a window may have opened"
    return p.returncode, p.stdout, p.stderr


version_line = "TravenoldZR %s\n" % VERSION

# --version, however it is asked for, answers with the program's name and the project's version
# and opens nothing: with no display, anything that reached the display would end the program
# with a message on standard error and another status.
for args in (["--version"], ["-v"], ["--library", "/nowhere/libTravenoldCom.so", "--version"],
             ["--version", "--help"]):
    status, out, err = run(args, "none")
    check((status, out, err) == (0, version_line, ""), "%s: %r" % (args, (status, out, err)))

# With the toolkit's own options in front the same answer comes, after the application has read
# them.
status, out, _ = run(["-platform", "offscreen", "--version"], "none")
check((status, out) == (0, version_line), "-platform offscreen --version: %r" % ((status, out),))

# --help lists every option of the program's, --version among them.
status, out, err = run(["--help"], "offscreen")
check(status == 0, "--help: status %r, %r" % (status, err))
for needed in ("-v, --version", "--library <PATH>", "-h, --help"):
    check(needed in out, "--help without %r:\n%s" % (needed, out))

# An unknown option is refused even beside --version: nothing is printed on standard output and
# the refusal names it.
status, out, err = run(["--bogus", "--version"], "offscreen")
check(status == 1 and out == "" and "Unknown option 'bogus'" in err,
      "--bogus --version: %r" % ((status, out, err),))

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
