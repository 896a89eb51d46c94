"""The exceptions by kind are zrctl's exit statuses: generated from cli/Exit.h, the same as
zrctl's help lists, and a kind added there gets its class with nothing else written."""
import os
import re
import subprocess
import sys

import pytest

import travenoldzr

SOURCE = os.environ["TRAVENOLDZR_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SOURCE, "python"))
import gen_info  # noqa: E402  (the generator, python/gen_info.py)


def exit_h():
    with open(os.path.join(SOURCE, "cli", "Exit.h"), encoding="utf-8") as f:
        return f.read()


def help_statuses():
    """(status, meaning) from zrctl --help's EXIT STATUS list."""
    text = subprocess.run([os.environ["TRAVENOLDZR_ZRCTL"], "--help"], capture_output=True,
                          text=True, check=True).stdout
    found, current = [], None
    for line in text.splitlines():
        m = re.match(r"^  (\d+)\s+(.*)$", line)
        if m:
            current = [int(m.group(1)), m.group(2)]
            found.append(current)
        elif current and re.match(r"^ {7}\S", line):
            current[1] += "\n" + line.strip()
        elif current:
            current = None
    return [tuple(s) for s in found]


def test_the_statuses_are_zrctls():
    statuses = travenoldzr.EXIT_STATUSES
    assert statuses == tuple(gen_info.read_exit_statuses(exit_h()))
    # The meanings as the help prints them, status by status.
    assert [(s, m) for s, _, m in statuses] == help_statuses()


def test_every_kind_has_its_class():
    for status, kind, _ in travenoldzr.EXIT_STATUSES:
        if kind == "done":
            assert kind not in travenoldzr.CLASSES
            continue
        cls = travenoldzr.CLASSES[kind]
        assert issubclass(cls, travenoldzr.Error) and cls.kind == kind
        assert cls.exit_status == status and getattr(travenoldzr, cls.__name__) is cls
    assert travenoldzr.CLASSES["failed"] is travenoldzr.Refused
    assert travenoldzr.CLASSES["limit"] is travenoldzr.LimitHit
    assert issubclass(travenoldzr.NoReplyAfterMotion, travenoldzr.NoReply)


ADDED = '''    {kDamagedRecording, "damagedRecording",
     "a damaged recording: a line cut short"},
'''


def test_a_kind_added_to_exit_h_gets_its_class(tmp_path):
    """As another status would be added: in the enum and the table. Generated anew, the package
    raises it as its own class, and knows it by name."""
    text = exit_h().replace("    kInterrupted = 130,", "    kDamagedRecording = 11,\n"
                            "    kInterrupted = 130,")
    text = text.replace("#if defined(_WIN32)\n    // Windows", ADDED + "#if defined(_WIN32)\n"
                        "    // Windows")
    assert "kDamagedRecording, " in text
    (tmp_path / "Exit.h").write_text(text)
    package = tmp_path / "travenoldzr"
    package.mkdir()
    for name in os.listdir(os.path.dirname(travenoldzr.__file__)):
        if name.endswith(".py") and name != "_kinds.py":
            (package / name).write_text(
                open(os.path.join(os.path.dirname(travenoldzr.__file__), name)).read())
    gen_info.write(os.path.join(SOURCE, "CMakeLists.txt"), str(tmp_path / "Exit.h"), str(package))
    probe = ("import travenoldzr as t\n"
             "e = t._errors.from_json({'kind': 'damagedRecording', 'message': 'm'}, 11, None,"
             " t.CLASSES)\n"
             "print(type(e).__name__, isinstance(e, t.DamagedRecording), e.exit_status)\n")
    out = subprocess.run([sys.executable, "-c", probe], cwd=tmp_path, capture_output=True,
                         text=True, env=dict(os.environ, PYTHONPATH=str(tmp_path)))
    assert out.stdout.split() == ["DamagedRecording", "True", "11"], out.stderr


@pytest.mark.parametrize("broken,instead,why", [
    ("    {kBusy, \"busy\", \"busy: the controller answered ?BUSY (a motion is running)\"},\n",
     "", "statuses without a kind"),
    ("{kBusy, ", "{kBusyish, ", "names kBusyish, which enum Status lacks"),
    ("{kBusy, \"busy\"", "{kBusy, \"limit\"", "read as"),
])
def test_a_table_the_generator_cannot_trust_is_refused(broken, instead, why):
    """Never a package whose kinds are not zrctl's: the build stops instead."""
    assert broken in exit_h()
    with pytest.raises(ValueError, match=why):
        gen_info.read_exit_statuses(exit_h().replace(broken, instead))


def test_a_kind_unknown_to_the_package_is_still_an_error():
    e = travenoldzr._errors.from_json({"kind": "fromANewerZrctl", "message": "m"}, 12, None,
                                      travenoldzr.CLASSES)
    assert type(e) is travenoldzr.Error and e.kind == "fromANewerZrctl" and e.exit_status == 12


def test_the_version_is_the_projects():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        version = re.search(r"project\(TravenoldZR VERSION ([0-9.]+)", f.read()).group(1)
    assert travenoldzr.__version__ == version
    out = subprocess.run([os.environ["TRAVENOLDZR_ZRCTL"], "--version"], capture_output=True,
                         text=True).stdout
    assert out == "zrctl %s\n" % version
