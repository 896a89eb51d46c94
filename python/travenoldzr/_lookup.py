"""Where zrctl is found, as a user expects: the argument, then TRAVENOLDZR_ZRCTL, then PATH, then
where the Debian package and the Windows installer put it. A pure function of the platform, the
environment and a test for a file, so the Windows places are tested on any system."""
import ntpath
import os
import posixpath
from typing import Callable, List, Mapping, Optional

from ._errors import ZrctlNotFound

ENVIRONMENT_VARIABLE = "TRAVENOLDZR_ZRCTL"

# The Debian package's programs (dist/Package.cmake: installed under /usr, into bin).
DEBIAN_PLACE = "/usr/bin/zrctl"
# The Windows installer's folder under Program Files (dist/windows/TravenoldZR.wxs.in), in the
# order a 64-bit Python on 64-bit Windows sees them: the x64 install, then the x86 one.
WINDOWS_FOLDER = "TravenoldZR"
WINDOWS_PROGRAM_FILES = ("ProgramW6432", "ProgramFiles", "ProgramFiles(x86)")


def _windows(platform: str) -> bool:
    return platform.startswith("win")


def places(platform: str, environ: Mapping[str, str]) -> List[str]:
    """Where zrctl is looked for after the argument and the environment variable, in order."""
    windows = _windows(platform)
    path = ntpath if windows else posixpath
    name = "zrctl.exe" if windows else "zrctl"
    found: List[str] = []
    for folder in environ.get("PATH", "").split(";" if windows else ":"):
        if windows:
            folder = folder.strip('"')  # Windows lets an entry be quoted
        # An empty entry, or one that is not absolute, means the current folder: a program there
        # is whoever put it there, not the one installed.
        if folder and path.isabs(folder):
            found.append(path.join(folder, name))
    if windows:
        for variable in WINDOWS_PROGRAM_FILES:
            program_files = environ.get(variable)
            if program_files and path.isabs(program_files):
                found.append(path.join(program_files, WINDOWS_FOLDER, name))
        found.append(ntpath.join("C:\\Program Files", WINDOWS_FOLDER, name))
    elif platform.startswith("linux"):
        found.append(DEBIAN_PLACE)
    # Each place once, in its first position.
    return list(dict.fromkeys(found))


def find_zrctl(zrctl: Optional[str], *, platform: str, environ: Mapping[str, str],
               is_file: Callable[[str], bool]) -> str:
    """The zrctl to run. A zrctl given (the argument, else the environment variable) is the one
    used: when it is not there, that is the error, and no other is looked for."""
    given = zrctl if zrctl is not None else environ.get(ENVIRONMENT_VARIABLE) or None
    if given is not None:
        if is_file(given):
            return given
        source = "the zrctl argument" if zrctl is not None else ENVIRONMENT_VARIABLE
        raise ZrctlNotFound("zrctl not found: %s names %r, which is no file" % (source, given),
                            [given])
    looked = places(platform, environ)
    for place in looked:
        if is_file(place):
            return place
    raise ZrctlNotFound(
        "zrctl not found: not in %s, nor on PATH, nor where the %s puts it; looked at: %s"
        % (ENVIRONMENT_VARIABLE, "Windows installer" if _windows(platform) else
           "Debian package", ", ".join(looked) if looked else "nowhere (PATH is empty)"),
        looked)


def is_program(path: str) -> bool:
    return os.path.isfile(path) and os.access(path, os.X_OK)
