"""Where zrctl is found, on Linux and on Windows, as a pure function of the platform, the
environment and the files there."""
import pytest

import travenoldzr
from travenoldzr import _lookup

WIN = {"ProgramFiles": "C:\\Program Files", "ProgramW6432": "C:\\Program Files",
       "ProgramFiles(x86)": "C:\\Program Files (x86)"}
X64 = "C:\\Program Files\\TravenoldZR\\zrctl.exe"
X86 = "C:\\Program Files (x86)\\TravenoldZR\\zrctl.exe"

# (what, platform, the argument, the environment, the files there, the one found or None)
CASES = [
    ("the argument first", "linux", "/opt/z/zrctl",
     {"TRAVENOLDZR_ZRCTL": "/e/zrctl", "PATH": "/bin"}, {"/opt/z/zrctl", "/e/zrctl", "/bin/zrctl"},
     "/opt/z/zrctl"),
    ("the environment variable next", "linux", None, {"TRAVENOLDZR_ZRCTL": "/e/zrctl",
                                                      "PATH": "/bin"},
     {"/e/zrctl", "/bin/zrctl"}, "/e/zrctl"),
    ("an argument that is not there is no fallback", "linux", "/opt/z/zrctl", {"PATH": "/bin"},
     {"/bin/zrctl"}, None),
    ("PATH in its order", "linux", None, {"PATH": "/a:/b:/c"}, {"/b/zrctl", "/c/zrctl"},
     "/b/zrctl"),
    ("PATH before the package's place", "linux", None, {"PATH": "/opt/bin"},
     {"/opt/bin/zrctl", "/usr/bin/zrctl"}, "/opt/bin/zrctl"),
    ("the Debian package's place", "linux", None, {"PATH": "/bin"}, {"/usr/bin/zrctl"},
     "/usr/bin/zrctl"),
    ("no PATH at all", "linux", None, {}, {"/usr/bin/zrctl"}, "/usr/bin/zrctl"),
    ("a relative or empty PATH entry is the current folder: never", "linux", None,
     {"PATH": ":bin:."}, {"zrctl", "bin/zrctl", "./zrctl"}, None),
    ("Windows: PATH, with ; and quotes", "win32", None,
     dict(WIN, PATH='C:\\Windows;"D:\\Rig Tools"'), {"D:\\Rig Tools\\zrctl.exe", X64},
     "D:\\Rig Tools\\zrctl.exe"),
    ("Windows: the x64 installer's folder", "win32", None, dict(WIN, PATH="C:\\Windows"),
     {X64, X86}, X64),
    ("Windows: the x86 installer's folder", "win32", None, dict(WIN, PATH="C:\\Windows"),
     {X86}, X86),
    ("Windows: a 32-bit Python sees Program Files as (x86)", "win32", None,
     {"ProgramFiles": "C:\\Program Files (x86)", "ProgramW6432": "C:\\Program Files"},
     {X64}, X64),
    ("Windows: without the variables, the usual folder", "win32", None, {}, {X64}, X64),
    ("Windows: no Linux place", "win32", None, {}, {"/usr/bin/zrctl"}, None),
    ("Windows: the environment variable", "win32", None,
     dict(WIN, TRAVENOLDZR_ZRCTL="E:\\zr\\zrctl.exe"), {"E:\\zr\\zrctl.exe", X64},
     "E:\\zr\\zrctl.exe"),
    ("Windows: a relative PATH entry", "win32", None, {"PATH": "tools"},
     {"tools\\zrctl.exe"}, None),
]


@pytest.mark.parametrize("what,platform,given,environ,files,found", CASES,
                         ids=[c[0] for c in CASES])
def test_lookup(what, platform, given, environ, files, found):
    def is_file(path):
        return path in files

    if found is not None:
        assert _lookup.find_zrctl(given, platform=platform, environ=environ,
                                  is_file=is_file) == found
        return
    with pytest.raises(travenoldzr.ZrctlNotFound) as error:
        _lookup.find_zrctl(given, platform=platform, environ=environ, is_file=is_file)
    # The message names every place it looked, and the error is a FileNotFoundError too.
    assert isinstance(error.value, FileNotFoundError) and error.value.looked
    assert all(place in error.value.message for place in error.value.looked)


def test_not_found_from_open_names_the_places(tmp_path, monkeypatch):
    monkeypatch.delenv("TRAVENOLDZR_ZRCTL", raising=False)
    monkeypatch.setenv("PATH", str(tmp_path))
    if _lookup.is_program(_lookup.DEBIAN_PLACE):
        pytest.skip("zrctl is installed here")
    with pytest.raises(travenoldzr.ZrctlNotFound) as error:
        travenoldzr.open()
    assert str(tmp_path / "zrctl") in str(error.value) and "/usr/bin/zrctl" in str(error.value)
