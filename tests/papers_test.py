#!/usr/bin/env python3
"""The papers that go with a package, as shipped, against the one list of licences
(dist/licences.txt): the Windows zip's and installer's LICENSES folder and read-me, or the
Debian package's copyright file.

Usage:
  papers_test.py windows <x64|x86> <zip> <msi>
  papers_test.py deb <copyright file>
"""
import fnmatch
import os
import re
import subprocess
import sys
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "dist"))
sys.path.insert(0, os.path.join(ROOT, "tests", "windows"))
import licences  # noqa: E402

LIST = os.path.join(ROOT, "dist", "licences.txt")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def template_matches(template, text):
    """Whether text is the template with each @NAME@ filled in by something on one line."""
    parts = re.split(r"@[A-Z0-9_]+@", template.replace("\r\n", "\n"))
    pattern = "[^\n]+".join(re.escape(p) for p in parts)
    return re.fullmatch(pattern, text.replace("\r\n", "\n")) is not None


def packaged_copyrights(name):
    """The copyright files of the installed Debian packages that have a file of this name."""
    out = subprocess.run(["dpkg-query", "-S", f"*/{name}"], capture_output=True, text=True).stdout
    packages = {line.split(":")[0] for line in out.splitlines() if line.endswith(f"/{name}")}
    return {f"/usr/share/doc/{p}/copyright" for p in packages}


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def expected_text_ok(entry, shipped):
    """Whether a shipped text is what the list says it is."""
    if entry.text.startswith(licences.COPYRIGHT_OF):
        dll = entry.text[len(licences.COPYRIGHT_OF):]
        candidates = packaged_copyrights(dll)
        return check(candidates, f"{entry.name}: no installed package has {dll}") and check(
            any(read(c) == shipped for c in candidates),
            f"{entry.name} is none of {sorted(candidates)}")
    source = licences.source_of(entry, [])
    if source.endswith(".in"):
        return check(template_matches(read(source), shipped),
                     f"{entry.name} is not {entry.text} filled in: {shipped[:300]!r}")
    return check(read(source) == shipped, f"{entry.name} is not {source}")


def check_windows(arch, zip_path, msi):
    entries = licences.read_list(LIST)
    wanted = {e.name: e for e in entries if e.windows}
    with zipfile.ZipFile(zip_path) as z:
        infos = [i for i in z.infolist() if not i.is_dir()]
        top = {i.filename.split("/")[0] for i in infos}
        if not check(len(top) == 1, f"the zip holds {sorted(top)}, not one folder"):
            return
        files = {i.filename.split("/", 1)[1]: z.read(i) for i in infos}

    shipped = {p[len("LICENSES/"):] for p in files if p.startswith("LICENSES/")}
    check(shipped == set(wanted), f"LICENSES holds {sorted(shipped)}, the list "
          f"{sorted(wanted)}")
    for name in sorted(shipped & set(wanted)):
        raw = files[f"LICENSES/{name}"]
        check(raw.strip(), f"LICENSES/{name} is empty")
        check(b"\n" not in raw.replace(b"\r\n", b""), f"LICENSES/{name} has a line end that is "
              "not Windows'")
        check(raw.isascii() or raw.startswith(b"\xef\xbb\xbf"), f"LICENSES/{name} is UTF-8 "
              "without a byte-order mark, which Notepad may read in the ANSI code page")
        expected_text_ok(wanted[name], raw.decode("utf-8-sig").replace("\r\n", "\n"))

    # Each text covers something shipped, and every program and DLL has its texts.
    for entry in wanted.values():
        for pattern in entry.windows:
            check(fnmatch.filter(files, pattern), f"{entry.name} covers {pattern}, which is not "
                  "shipped")
    # A text for what every program holds ("*.dll") names no file's own licence.
    naming = [p for e in wanted.values() for p in e.windows if not re.fullmatch(r"\*\.\w+", p)]
    for path in files:
        if path.endswith((".exe", ".dll")):
            check(any(fnmatch.fnmatch(path, p) for p in naming),
                  f"{path} is shipped with no licence in the list")

    # The installer installs the same texts, with the program.
    import msi_tables  # noqa: E402 (msitools, only for this mode)
    components = {r["Component"]: r for r in msi_tables.table(msi, "Component")}
    directories = {r["Directory"]: r for r in msi_tables.table(msi, "Directory")}
    features = {r["Component_"]: r["Feature_"] for r in msi_tables.table(msi, "FeatureComponents")}
    in_msi = {}
    for row in msi_tables.table(msi, "File"):
        directory = directories[components[row["Component_"]]["Directory_"]]
        if directory["DefaultDir"].split("|")[-1] == "LICENSES" and \
                directory["Directory_Parent"] == "INSTALLDIR":
            in_msi[row["FileName"].split("|")[-1]] = row
    check(set(in_msi) == set(wanted), f"the installer's LICENSES holds {sorted(in_msi)}")
    for name, row in in_msi.items():
        size = len(files.get(f"LICENSES/{name}", b""))
        check(int(row["FileSize"]) == size, f"the installer's {name} is {row['FileSize']} "
              f"bytes, the zip's {size}")
        check(features.get(row["Component_"]) == "Program", f"{name} is not in the program's "
              "feature")

    # The read-me: how to start first; the x86 build named in the x86 package only.
    readme = files.get("README.txt", b"")
    check(b"\n" not in readme.replace(b"\r\n", b""), "README.txt has Unix line ends")
    lines = readme.decode("utf-8").split("\r\n")
    check(lines[2:3] == ["Extract all, then run TravenoldZR.exe."],
          f"README.txt does not start with extracting: {lines[:4]}")
    text = "\n".join(lines)
    check("@" not in text.replace("%USERPROFILE%", ""), "README.txt has a @NAME@ left")
    for needed in ("zrctl --help", "set TRAVENOLDCOM_", "TRAVENOLDCOM_SIM", "TRAVENOLDCOM_STATE",
                   "TRAVENOLDCOM_TRACE", "Environment Variables", "Windows 10", "Windows 11",
                   "LICENSES"):
        check(needed in text, f"README.txt does not say {needed!r}")
    # The installer's shortcuts by the names this architecture's installer gives them.
    product = "TravenoldZR (x86)" if arch == "x86" else "TravenoldZR"
    simulated = ("TravenoldZR (x86, simulated controller)" if arch == "x86"
                 else "TravenoldZR (simulated controller)")
    for needed in (f'"{product} command prompt"', f'shortcut "{simulated}"',
                   "ADDLOCAL=Simulator"):
        check(needed in text, f"README.txt does not say {needed!r}")
    check(("x86" in text) == (arch == "x86"), f"README.txt of the {arch} package "
          f"{'names' if 'x86' in text else 'does not name'} the x86 build")


def check_deb(path):
    entries = licences.read_list(LIST)
    own = entries[0]
    paragraphs = licences.dep5(read(path))
    header = paragraphs[0]
    check((licences.field(header, "Format") or "").startswith(
        "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0"),
        "not in the machine-readable format")
    files_paragraphs = {licences.field(p, "Files"): p for p in paragraphs
                        if licences.field(p, "Files") is not None}
    standalone = {licences.field(p, "License").split("\n")[0].strip(): p for p in paragraphs
                  if licences.field(p, "Files") is None and licences.field(p, "License")}

    def body(value):
        return "\n".join("" if line.strip() == "." else line[1:]
                         for line in value.split("\n")[1:]) + "\n"

    wanted = [e for e in entries if e.deb]
    check(set(files_paragraphs) == {" ".join(e.deb) for e in wanted},
          f"Files paragraphs {sorted(files_paragraphs)}, the list's "
          f"{sorted(' '.join(e.deb) for e in wanted)}")
    own_paragraph = files_paragraphs.get(" ".join(own.deb), [])
    own_licence = licences.field(own_paragraph, "License") or ""
    own_copyright = (licences.field(own_paragraph, "Copyright") or "").strip()
    check(own_licence.split("\n")[0] == own.licence, f"our licence is {own_licence[:60]!r}")
    check(template_matches(read(licences.source_of(own, [])), body(own_licence)),
          f"our licence's text is not {own.text}: {own_licence!r}")

    source_files = subprocess.run(["git", "ls-files"], cwd=ROOT, capture_output=True,
                                  text=True, check=True).stdout.split()
    for entry in wanted[1:]:
        paragraph = files_paragraphs.get(" ".join(entry.deb), [])
        holders, upstream = licences.upstream_parts(entry, read(licences.source_of(entry, [])))
        check(set(holders) <= {h.strip() for h in
                               (licences.field(paragraph, "Copyright") or "").split("\n")},
              f"{entry.name}: not every upstream copyright holder is named")
        check(own_copyright in (licences.field(paragraph, "Copyright") or ""),
              f"{entry.name}: our own copyright is not named for our files")
        names = (licences.field(paragraph, "License") or "").split(" and ")
        check(names == [own.licence] + list(upstream), f"{entry.name}: licences {names}")
        for name, text in upstream.items():
            given = licences.field(standalone.get(name, []), "License") or ""
            check(given.split("\n", 1)[1:] == [text.strip("\n")],
                  f"{entry.name}: the text of {name} is not upstream's")
        for pattern in entry.deb:
            check(fnmatch.filter(source_files, pattern), f"{entry.name}: {pattern} names none "
                  "of our files")


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "windows" and sys.argv[2] in ("x64", "x86"):
        check_windows(*sys.argv[2:])
    elif len(sys.argv) == 3 and sys.argv[1] == "deb":
        check_deb(sys.argv[2])
    else:
        sys.exit(__doc__)
    for failure in failures:
        print("FAIL", failure)
    if failures:
        sys.exit(1)
    print(f"ok: the {sys.argv[1]} package's papers are as dist/licences.txt lists them")


main()
