#!/usr/bin/env python3
"""The run paths of our programs and libraries, built and installed, search nowhere unintended.

An empty run path entry means the current folder, and a relative one is taken from the current
folder too: started from a folder someone else can write, such a program or library would load
whatever library was put there under a name it looks for. So no entry is empty or relative; an
entry may start with $ORIGIN (the file's own folder), which only programs need (to find the
stand-in library beside them or in its private folder when installed) and which, once installed,
must lead to a folder of the install. A shared library carries no run path at all: whoever
loads it has found its dependencies already, or the system's search does.

Every ELF program and shared library under the build folder is read (CMake's own probes aside),
then every one that `cmake --install` puts into a new prefix. The programs TravenoldZR and zrctl
must be among them with their $ORIGIN entries, so the check cannot pass by reading nothing. The
rules are first tried on a table of run paths whose verdicts are known.

Usage: run_paths.py BUILD_DIR
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

RUN_PATH = re.compile(r"\((RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\]")
ORIGIN = re.compile(r"^\$(?:ORIGIN|\{ORIGIN\})(?=/|$)")
PT_INTERP = 3


def elf_kind(path):
    """'program', 'library' or None (not an ELF program or shared library)."""
    try:
        with open(path, "rb") as f:
            head = f.read(64)
            if len(head) < 52 or head[:4] != b"\x7fELF":
                return None
            wide = head[4] == 2
            order = "<" if head[5] == 1 else ">"
            e_type = struct.unpack_from(order + "H", head, 16)[0]
            if e_type == 2:  # ET_EXEC
                return "program"
            if e_type != 3:  # not ET_DYN either: an object file or a core
                return None
            if wide:
                phoff = struct.unpack_from(order + "Q", head, 32)[0]
                phentsize, phnum = struct.unpack_from(order + "HH", head, 54)
            else:
                phoff = struct.unpack_from(order + "I", head, 28)[0]
                phentsize, phnum = struct.unpack_from(order + "HH", head, 42)
            f.seek(phoff)
            table = f.read(phentsize * phnum)
    except OSError:
        return None
    # A position-independent program is ET_DYN too; it names its interpreter, a library does not.
    for i in range(phnum):
        if struct.unpack_from(order + "I", table, i * phentsize)[0] == PT_INTERP:
            return "program"
    return "library"


def run_paths(path):
    """[(RUNPATH or RPATH, [entries])] from the file's dynamic section."""
    out = subprocess.run(["readelf", "-dW", str(path)], check=True, capture_output=True,
                         text=True).stdout
    return [(m.group(1), m.group(2).split(":")) for m in RUN_PATH.finditer(out)]


def judge(kind, entries, folder=None, root=None):
    """What is wrong with a run path of these entries in a file of this kind; folder and root
    (the file's folder and the install prefix) when installed, to follow $ORIGIN entries."""
    if kind == "library":
        return ["a shared library needs no run path"]
    problems = []
    for entry in entries:
        origin = ORIGIN.match(entry)
        if entry == "":
            problems.append("an empty entry, which means the current folder")
        elif origin:
            if root is not None:
                target = Path(os.path.normpath(str(folder) + entry[origin.end():]))
                if target != root and root not in target.parents:
                    problems.append(f"{entry} leads out of the install")
                elif not target.is_dir():
                    problems.append(f"{entry} leads to no folder of the install")
        elif not entry.startswith("/"):
            problems.append(f"{entry}: relative, so taken from the current folder")
    return problems


SELF_TEST = [
    # kind, run path, installed (file in root/bin), problems found
    ("program", "$ORIGIN:$ORIGIN/../lib/TravenoldZR", True, 0),
    ("program", "${ORIGIN}/../lib/TravenoldZR", True, 0),
    ("program", "$ORIGIN:$ORIGIN/../lib/x86_64-linux-gnu", True, 1),
    ("program", "$ORIGIN/../..", True, 1),
    ("program", "$ORIGINAL/lib", False, 1),
    ("program", "$ORIGIN:$ORIGIN/../lib/elsewhere", False, 0),
    ("program", "/usr/lib/qt6", False, 0),
    ("program", "::::", False, 5),
    ("program", "$ORIGIN:", False, 1),
    ("program", "lib:./lib", False, 2),
    ("program", "$LIB/x", False, 1),
    ("library", "::::::", False, 1),
    ("library", "$ORIGIN:$ORIGIN/../lib", True, 1),
]


def self_test():
    """The rules give the known verdicts on a small install of their own."""
    ok = True
    with tempfile.TemporaryDirectory() as scratch:
        root = Path(scratch).resolve()
        (root / "bin").mkdir()
        (root / "lib" / "TravenoldZR").mkdir(parents=True)
        for kind, value, installed, expected in SELF_TEST:
            where = (root / "bin", root) if installed else (None, None)
            found = judge(kind, value.split(":"), *where)
            if len(found) != expected:
                print(f"run_paths: the rules are wrong on {kind} [{value}]: {found}")
                ok = False
    return ok


def elf_files(top, skip=()):
    for folder, subfolders, files in os.walk(top):
        subfolders[:] = sorted(d for d in subfolders if d not in skip)
        for name in sorted(files):
            path = Path(folder) / name
            if path.is_symlink():
                continue
            kind = elf_kind(path)
            if kind:
                yield path, kind


def check_tree(top, root=None, skip=()):
    """(problems, names of the programs seen with an $ORIGIN entry) for the ELF files under top."""
    problems = []
    with_origin = set()
    for path, kind in elf_files(top, skip):
        for tag, entries in run_paths(path):
            if kind == "program" and any(ORIGIN.match(e) for e in entries):
                with_origin.add(path.name)
            for why in judge(kind, entries, path.parent, root):
                problems.append(f"{path.relative_to(top)}: {tag} [{':'.join(entries)}]: {why}")
    return problems, with_origin


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    if not self_test():
        return 1
    build = Path(sys.argv[1]).resolve()
    problems = []
    # CMakeFiles holds CMake's compiler probes, not ours.
    found, origin_build = check_tree(build, skip={"CMakeFiles", ".git"})
    problems += [f"build: {p}" for p in found]
    with tempfile.TemporaryDirectory() as scratch:
        prefix = Path(scratch).resolve() / "prefix"
        subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)], check=True,
                       stdout=subprocess.DEVNULL)
        found, origin_installed = check_tree(prefix, root=prefix)
        problems += [f"installed: {p}" for p in found]
    for where, seen in (("build", origin_build), ("installed", origin_installed)):
        for program in ("TravenoldZR", "zrctl"):
            if program not in seen:
                problems.append(f"{where}: {program} not found with an $ORIGIN run path")
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} run path problem(s)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
