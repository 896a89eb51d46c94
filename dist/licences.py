#!/usr/bin/env python3
"""Writes the licences and notices that go with a package, from the one list of them
(dist/licences.txt).

Usage:
  licences.py windows <list> <folder> [NAME=VALUE ...] [--runtime DLL ...]
      every text of the list into <folder> (the LICENSES folder), with Windows line ends;
      --runtime names the MinGW DLLs shipped, where they are on this machine.
  licences.py deb <list> <copyright> [NAME=VALUE ...]
      the Debian package's copyright file (machine-readable format 1.0).
NAME=VALUE fills @NAME@ in our own texts (dist/licences/*.in) and in the list.

Importable: tests/licences_test.py reads the list through it.
"""
import configparser
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COPYRIGHT_OF = "copyright of "


class Entry:
    def __init__(self, name, section):
        self.name = name
        self.about = " ".join(section.get("about", "").split())
        self.text = section["text"]
        self.windows = section.get("windows", "").split()
        self.deb = section.get("deb", "").split()
        self.upstream = section.get("upstream")
        self.licence = section.get("licence")
        self.copyright = section.get("copyright")


def read_list(path):
    parser = configparser.ConfigParser(interpolation=None, comment_prefixes=("#",))
    parser.optionxform = str
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    entries = [Entry(name, parser[name]) for name in parser.sections()]
    own = entries[0]
    if not own.licence or not own.copyright:
        sys.exit(f"{path}: the first text, the program's own, names no licence or copyright")
    return entries


def fill(text, defines, what):
    text = re.sub(r"@([A-Z0-9_]+)@", lambda m: defines.get(m.group(1), m.group(0)), text)
    left = re.findall(r"@[A-Z0-9_]+@", text)
    if left:
        sys.exit(f"licences.py: {what}: nothing given for {', '.join(sorted(set(left)))}")
    return text


def debian_copyright_of(path):
    """The copyright file of the Debian package that installed path."""
    owner = subprocess.run(["dpkg-query", "-S", os.path.realpath(path)], capture_output=True,
                           text=True)
    if owner.returncode != 0:
        # dpkg knows a file by the path it installed it at, which may be through a link.
        owner = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True)
    if owner.returncode != 0:
        sys.exit(f"licences.py: no Debian package installed {path}")
    package = owner.stdout.split(":")[0].split(",")[0].strip()
    return f"/usr/share/doc/{package}/copyright"


def source_of(entry, runtime):
    """Where an entry's text is read from on this machine."""
    if entry.text.startswith(COPYRIGHT_OF):
        name = entry.text[len(COPYRIGHT_OF):]
        found = [p for p in runtime if os.path.basename(p) == name]
        if len(found) != 1:
            sys.exit(f"licences.py: {entry.name}: {name} is not among the run-time DLLs given")
        return debian_copyright_of(found[0])
    return entry.text if os.path.isabs(entry.text) else os.path.join(ROOT, entry.text)


def text_of(entry, defines, runtime=()):
    source = source_of(entry, runtime)
    with open(source, encoding="utf-8") as f:
        text = f.read()
    if source.endswith(".in"):
        text = fill(text, defines, entry.name)
    return text


def write_windows(entries, folder, defines, runtime):
    os.makedirs(folder, exist_ok=True)
    names = set()
    for entry in entries:
        if not entry.windows:
            continue
        names.add(entry.name)
        text = text_of(entry, defines, runtime).replace("\r\n", "\n")
        # Notepad before Windows 10 shows a bare LF as nothing at all, and reads a text without
        # a byte-order mark in the ANSI code page.
        encoding = "ascii" if text.isascii() else "utf-8-sig"
        with open(os.path.join(folder, entry.name), "w", encoding=encoding, newline="\r\n") as f:
            f.write(text)
    # A text dropped from the list leaves the folder too.
    for stale in set(os.listdir(folder)) - names:
        os.remove(os.path.join(folder, stale))


def dep5(text):
    """The paragraphs of a machine-readable copyright file, as lists of (field, value)."""
    paragraphs = []
    for block in re.split(r"\n\s*\n(?=\S)", text.strip()):
        fields = []
        for line in block.split("\n"):
            if line[:1] in (" ", "\t") and fields:
                fields[-1] = (fields[-1][0], fields[-1][1] + "\n" + line)
            elif ":" in line:
                name, value = line.split(":", 1)
                fields.append((name, value.strip()))
        paragraphs.append(fields)
    return paragraphs


def field(paragraph, name):
    for key, value in paragraph:
        if key.lower() == name.lower():
            return value
    return None


def upstream_parts(entry, text):
    """From a package's copyright file, the copyright holders and licences of the part of its
    sources we compile in: (holders, {licence: text})."""
    holders, licences, wanted = [], {}, []
    for paragraph in dep5(text):
        files = field(paragraph, "Files")
        if files is not None:
            patterns = files.split()
            if any(p == "*" or p.startswith(entry.upstream) for p in patterns):
                holders += [h.strip() for h in field(paragraph, "Copyright").split("\n") if h.strip()]
                wanted.append(field(paragraph, "License").split("\n")[0].strip())
        elif field(paragraph, "License"):
            name, _, body = field(paragraph, "License").partition("\n")
            licences[name.strip()] = body
    missing = [name for name in wanted if name not in licences]
    if missing:
        sys.exit(f"licences.py: {entry.name}: no text for {', '.join(missing)}")
    return list(dict.fromkeys(holders)), {name: licences[name] for name in dict.fromkeys(wanted)}


def indent(text):
    """Text as a field's continuation lines: each line indented, a blank one as " ."."""
    return "\n".join(" " + line if line.strip() else " ." for line in text.strip("\n").split("\n"))


def write_deb(entries, path, defines):
    own = entries[0]
    copyright = fill(own.copyright, defines, own.name)
    out = ["Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
           "Upstream-Name: TravenoldZR",
           f"Source: {fill('@TRAVENOLDZR_HOMEPAGE@', defines, 'the list')}",
           "",
           f"Files: {' '.join(own.deb)}",
           f"Copyright: {copyright}",
           f"License: {own.licence}",
           indent(text_of(own, defines)),
           ""]
    standalone = {}
    for entry in entries[1:]:
        if not entry.deb:
            continue
        if not entry.upstream:
            sys.exit(f"licences.py: {entry.name}: a text for the Debian package needs upstream")
        holders, licences = upstream_parts(entry, text_of(entry, defines))
        standalone.update(licences)
        # Our files that have it compiled in are ours too.
        out += [f"Files: {' '.join(entry.deb)}",
                "Copyright: " + "\n ".join([copyright] + holders),
                "License: " + " and ".join([own.licence] + list(licences)),
                "Comment: " + entry.about.replace("\n", " "),
                ""]
    for name, body in standalone.items():
        out += [f"License: {name}", body.strip("\n"), ""]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


def main():
    args = sys.argv[1:]
    if len(args) < 3 or args[0] not in ("windows", "deb"):
        sys.exit(__doc__)
    mode, list_path, output = args[:3]
    defines, runtime, rest = {}, [], args[3:]
    if "--runtime" in rest:
        runtime = rest[rest.index("--runtime") + 1:]
        rest = rest[:rest.index("--runtime")]
    for define in rest:
        name, _, value = define.partition("=")
        defines[name] = value
    entries = read_list(list_path)
    if mode == "windows":
        write_windows(entries, output, defines, runtime)
    else:
        write_deb(entries, output, defines)


if __name__ == "__main__":
    main()
