#!/usr/bin/env python3
"""Builds the Debian package python3-travenoldzr_<version>_all.deb from the wheel: the module
into Debian's dist-packages, the example beside the package's papers, depending on the main
package `travenoldzr` of the same version (whose zrctl it runs).

Usage: make_deb.py <wheel> <copyright> <changelog.gz> <examples folder> <version> <maintainer>
                   <homepage> <output.deb>
"""
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

PACKAGE = "python3-travenoldzr"
DESCRIPTION = """\
ZR stepper-motor controllers from Python, over zrctl
 The travenoldzr module drives a ZR controller from Python through one
 zrctl session: a method for each zrctl command, readings as typed objects,
 an exception for each of zrctl's exit statuses, and a pytest plugin
 (pytest -p travenoldzr.testing) that gives each test a simulated controller
 of its own."""


def unpack_wheel(wheel, folder):
    """A pure wheel's files, as an installer lays them out; its RECORD goes, as the files are
    dpkg's to remove, not pip's."""
    with zipfile.ZipFile(wheel) as z:
        for member in z.infolist():
            if member.is_dir() or member.filename.endswith(".dist-info/RECORD"):
                continue
            target = os.path.join(folder, member.filename)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with z.open(member) as source, open(target, "wb") as out:
                shutil.copyfileobj(source, out)


def installed_size(root):
    total = 0
    for folder, _, files in os.walk(root):
        total += 1
        total += sum((os.path.getsize(os.path.join(folder, f)) + 1023) // 1024 for f in files)
    return total


def main():
    if len(sys.argv) != 9:
        sys.exit(__doc__)
    wheel, copyright, changelog, examples, version, maintainer, homepage, output = sys.argv[1:]
    with tempfile.TemporaryDirectory() as work:
        root = os.path.join(work, "root")
        unpack_wheel(wheel, os.path.join(root, "usr", "lib", "python3", "dist-packages"))
        doc = os.path.join(root, "usr", "share", "doc", PACKAGE)
        os.makedirs(os.path.join(doc, "examples"))
        shutil.copy(copyright, os.path.join(doc, "copyright"))
        shutil.copy(changelog, os.path.join(doc, "changelog.gz"))
        for name in sorted(os.listdir(examples)):
            if name.endswith((".py", ".json")):
                shutil.copy(os.path.join(examples, name), os.path.join(doc, "examples", name))
        for folder, folders, files in os.walk(root):
            os.chmod(folder, 0o755)
            for f in files:
                os.chmod(os.path.join(folder, f), 0o644)
        control = os.path.join(root, "DEBIAN")
        os.makedirs(control)
        with open(os.path.join(control, "control"), "w", encoding="utf-8") as f:
            f.write("Package: %s\nSource: travenoldzr\nVersion: %s\nArchitecture: all\n"
                    "Maintainer: %s\nInstalled-Size: %d\n"
                    "Depends: python3:any (>= 3.11~), travenoldzr (= %s)\n"
                    "Section: python\nPriority: optional\nHomepage: %s\nDescription: %s\n"
                    % (PACKAGE, version, maintainer, installed_size(root) - 1, version,
                       homepage, DESCRIPTION))
        os.chmod(os.path.join(control, "control"), 0o644)
        if os.path.exists(output):
            os.remove(output)
        subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", root, output],
                       check=True, stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
