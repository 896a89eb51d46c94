#!/usr/bin/env python3
"""The folders are the layers, and the includes show it.

Each folder of the programs includes only from the folders below it: a window never from zrctl's
code, the binding and the simulated controller only from what they share (the C header, the
controller's facts, the recording's format). An include names its folder from the project's root;
only a header of the including file's own folder goes by its bare name. A form's custom widget
names its header the same way.

Usage: layers_test.py PROJECT_ROOT
"""
import pathlib
import re
import sys

# Each folder and the folders right below it; a folder may include from any folder below it.
BELOW = {
    "app": {"select", "panel"},
    "select": {"host"},
    "panel": {"plot", "settings", "host"},
    "plot": {"host"},
    "cli": {"settings"},
    "settings": {"link"},
    "host": {"link"},
    "link": {"recording", "device", "include"},
    "sim": {"recording", "device", "include"},
    "recording": {"include"},
    "device": set(),
    "include": set(),
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
UI_HEADER = re.compile(r"<header>([^<]+)</header>")


def reachable(folder):
    seen, todo = set(), list(BELOW[folder])
    while todo:
        f = todo.pop()
        if f not in seen:
            seen.add(f)
            todo.extend(BELOW[f])
    return seen


def faults_in(root):
    ours = {}  # a header's name: the folders that have one of that name
    for p in root.glob("*/*.h"):
        if p.parent.name in BELOW:
            ours.setdefault(p.name, set()).add(p.parent.name)
    faults = []
    for folder in BELOW:
        allowed = reachable(folder) | {folder}
        for path in sorted((root / folder).glob("*")):
            if path.suffix not in (".h", ".cpp", ".ui"):
                continue
            where = path.relative_to(root)
            lines = path.read_text(encoding="utf-8").splitlines()
            for number, line in enumerate(lines, 1):
                if path.suffix == ".ui":
                    found = [("\"", m) for m in UI_HEADER.findall(line)]
                else:
                    m = INCLUDE.match(line)
                    found = [(m.group(1), m.group(2))] if m else []
                for bracket, name in found:
                    fault = judge(folder, path.suffix, bracket, name, ours, allowed)
                    if fault:
                        faults.append(f"{where}:{number}: {name}: {fault}")
    return faults


def judge(folder, suffix, bracket, name, ours, allowed):
    if "/" in name:
        top = name.split("/")[0]
        if top not in BELOW:
            return None  # a system or Qt header
        if top not in allowed:
            return f"{folder}/ may not include from {top}/"
        return None
    if bracket == "<":
        return "our header by a bare name" if name in ours else None
    if name.startswith("ui_"):
        return None  # the form's class, made in the build tree
    # A form's header is read from the build tree: it must name its folder.
    if suffix == ".ui":
        return "a form's widget header must name its folder"
    if folder not in ours.get(name, set()):
        return "a header of another folder must name its folder"
    return None


def main():
    root = pathlib.Path(sys.argv[1])
    faults = faults_in(root)
    # The check reads something: every folder of the programs is there.
    missing = [f for f in BELOW if not (root / f).is_dir()]
    for fault in missing:
        print(f"no folder {fault}/")
    for fault in faults:
        print(fault)
    if faults or missing:
        return 1
    print(f"{len(BELOW)} folders, every include from below")
    return 0


if __name__ == "__main__":
    sys.exit(main())
