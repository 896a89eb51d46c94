#!/usr/bin/env python3
"""No file of the tree puts things under a name of its choosing in the temporary folder.

Anyone can make a folder or a link in the temporary folder first, under a name that can be
guessed (a fixed word, a process id), and then read, replace or redirect what is written there,
or hand over a library to be loaded from it. So a temporary file or folder is made new under a
random name, by mkdtemp or mkstemp (a name template ending in XXXXXX), QTemporaryDir or
QTemporaryFile, mktemp in shell scripts, or Python's tempfile.mkdtemp. The checker refuses:

- a name under /tmp/ or /var/tmp/ spelled out (which also ignores $TMPDIR);
- the temporary folder joined with a name that is not a template: $TMPDIR/name,
  ${TMPDIR:-/tmp}/name, temp_directory_path() / "name", QDir::tempPath() + "/name";
- Python's tempfile.gettempdir() and tempfile.mktemp(), which lead to the same.

It reads every file git tracks (every file below the root, build folders aside, outside a git
checkout) except the fuzz corpus, whose files are inputs and not paths the tree uses. It first
proves on a small tree of its own that it finds planted cases and passes the right ways, so it
cannot pass by finding nothing.

Usage: no_fixed_tmp.py REPO_ROOT
"""
import os
import re
import subprocess
import sys
from pathlib import Path

from planted import agrees, planted_tree

TEMPLATE = "XXXXXX"
# A name under /tmp or /var/tmp, written out; not .../tmp/ inside another path or variable.
FIXED = re.compile(r"(?<![\w.$}/-])/(?:var/)?tmp/")
# $TMPDIR/rest or ${TMPDIR...}/rest, in shell.
TMPDIR_JOIN = re.compile(r"\$(?:TMPDIR\b|\{TMPDIR\b[^}]*\})/(?P<rest>[^\s\"')]*)")
# The temporary folder asked of C++ or Qt, then whatever follows it up to the statement's end.
CXX_TEMP = re.compile(
    r"(?:\btemp_directory_path\s*\(\s*\)|\btempPath\s*\(\s*\)|\bTempLocation\s*\))(?P<rest>[^;{}]*)"
)
# ...joined with something: a / or + straight after it, or after conversions like .string().
JOINED = re.compile(r"^\s*(?:\)\s*)?(?:\.\w+\(\s*\)\s*)*[/+]")
PYTHON_TEMP = re.compile(r"\btempfile\.(?:gettempdir|mktemp)\s*\(|\bgettempdir\s*\(")

SKIPPED = ("fuzz/corpus/",)


def tracked_files(root):
    """The files to read, relative to root."""
    names = None
    if (root / ".git").exists():
        try:
            out = subprocess.run(
                ["git", "-C", str(root), "ls-files", "-z"],
                check=True, capture_output=True,
            ).stdout
            names = [n for n in out.decode("utf-8", "surrogateescape").split("\0") if n]
        except (OSError, subprocess.CalledProcessError):
            pass
    if names is None:
        names = []
        for folder, subfolders, files in os.walk(root):
            subfolders[:] = [d for d in subfolders if d != ".git" and not d.startswith("build")]
            names += [os.path.relpath(os.path.join(folder, f), root) for f in files]
    me = Path(__file__).resolve()
    return sorted(
        n for n in names
        if not n.startswith(SKIPPED) and (root / n).resolve() != me and (root / n).is_file()
    )


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def findings(root):
    """(file, line, why) for every fixed temporary name in the files under root."""
    root = Path(root).resolve()
    found = []
    for name in tracked_files(root):
        data = (root / name).read_bytes()
        if b"\0" in data:
            continue  # not text
        text = data.decode("utf-8", "replace")
        for m in FIXED.finditer(text):
            found.append((name, line_of(text, m.start()), "a name under /tmp, spelled out"))
        for m in TMPDIR_JOIN.finditer(text):
            if TEMPLATE not in m.group("rest"):
                found.append((name, line_of(text, m.start()), "a fixed name in $TMPDIR"))
        for m in CXX_TEMP.finditer(text):
            if JOINED.match(m.group("rest")) and TEMPLATE not in m.group("rest"):
                found.append((name, line_of(text, m.start()), "a fixed name in the temporary folder"))
        for m in PYTHON_TEMP.finditer(text):
            found.append((name, line_of(text, m.start()), "tempfile.mkdtemp makes a folder safely"))
    return found


SELF_TEST_FILES = {
    "bench/bad.cpp": """
    const fs::path dir = fs::temp_directory_path() / ("bench-" + std::to_string(getpid()));
    dir = fs::temp_directory_path() /
          ("test-" + name);
    const QString work = QDir::tempPath() + "/work-" + QString::number(pid);
    const std::string s = QDir::tempPath().toStdString() + "/s";
    static char folder[] = "/tmp/fuzz-XXXXXX";
    auto loc = QStandardPaths::writableLocation(QStandardPaths::TempLocation) + "/x";
""",
    "bench/good.cpp": """
    QTemporaryDir temp;
    QTemporaryDir named(QDir::tempPath() + "/test-" + name + "-XXXXXX");
    static std::string folder = (std::filesystem::temp_directory_path() / "fuzz-XXXXXX").string();
    fs::path temp = fs::temp_directory_path(ec);
    setenv("TMPDIR", temp.c_str(), 1);
    const fs::path copy = dir / "tmp/lib.so";
""",
    "scripts/bad.sh": """#!/bin/sh
work=/tmp/run-$$
mkdir -p "$TMPDIR/run"
out="${TMPDIR:-/tmp}/bench"
""",
    "scripts/good.sh": """#!/bin/sh
work=$(mktemp -d)
out=$(mktemp -d "${TMPDIR:-/tmp}/bench.XXXXXX")
cp lib.so "$work/tmp/"
cmake --install build --prefix "${work}/tmp/prefix"
""",
    "tests/bad.py": """import tempfile
WORK = os.path.join(tempfile.gettempdir(), "work")
NAME = tempfile.mktemp()
""",
    "tests/good.py": """import tempfile
WORK = tempfile.mkdtemp(prefix="work-")
""",
    "CMakeLists.txt": "set(scratch /var/tmp/scratch)\nset(ok ${CMAKE_BINARY_DIR}/tmp/ok)\n",
    "fuzz/corpus/input": "/tmp/an-input-not-a-path\n",
}
SELF_TEST_FOUND = {
    ("bench/bad.cpp", 2), ("bench/bad.cpp", 3), ("bench/bad.cpp", 5), ("bench/bad.cpp", 6),
    ("bench/bad.cpp", 7), ("bench/bad.cpp", 8),
    ("scripts/bad.sh", 2), ("scripts/bad.sh", 3), ("scripts/bad.sh", 4),
    ("tests/bad.py", 2), ("tests/bad.py", 3),
    ("CMakeLists.txt", 1),
}


def self_test():
    """The checker finds exactly the planted cases of a tree made to hold both kinds."""
    with planted_tree(SELF_TEST_FILES) as root:
        found = {(f, line) for f, line, _ in findings(root)}
    return agrees("no_fixed_tmp", SELF_TEST_FOUND, found)


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    if not self_test():
        return 1
    problems = findings(sys.argv[1])
    for name, line, why in problems:
        print(f"{name}:{line}: {why}")
    if problems:
        print(f"{len(problems)} fixed temporary name(s): make them with mkdtemp, QTemporaryDir or mktemp")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
