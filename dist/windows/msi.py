#!/usr/bin/env python3
"""Builds the Windows installer from an install tree, with wixl, and adds its dialogs
(msi_ui.py).

Usage: msi.py <TravenoldZR.wxs> <install tree> <x64|x86> <version> <output.msi>

The files are the install tree's (cmake --install lays it out; scripts/windows does): listed
here, never written down twice. What is under simulator/ goes to the optional Simulator feature,
the rest to the program's. GUIDs are derived from the architecture and a file's place, and the
ProductCode from the version, so the same tree gives the same installer and every version a new
product of the same UpgradeCode.
"""
import hashlib
import os
import subprocess
import sys
import tempfile
import uuid
from xml.sax.saxutils import quoteattr

import msi_ui

# Only ever a seed for names: never change it, or upgrades lose track of the components.
NAMESPACE = uuid.UUID("46E8B682-DBC2-45DB-9FAC-90CC7CCC9CA3")


def guid(*parts):
    return str(uuid.uuid5(NAMESPACE, "/".join(parts))).upper()


def ident(prefix, relpath):
    # An MSI identifier: letters, digits, "_" and "."; the path's hash keeps it short and unique.
    return prefix + hashlib.sha1(relpath.encode()).hexdigest()[:24]


def fragment(tree, arch, work):
    win64 = "yes" if arch == "x64" else "no"
    groups = {"ProgramFiles": [], "SimulatorFiles": []}
    lines = ['<?xml version="1.0" encoding="utf-8"?>',
             '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">', "  <Fragment>"]

    def walk(folder, rel, depth):
        indent = "  " * depth
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            relpath = f"{rel}/{name}" if rel else name
            if os.path.isdir(path):
                lines.append(f"{indent}<Directory Id={quoteattr(ident('d', relpath))} "
                             f"Name={quoteattr(name)}>")
                walk(path, relpath, depth + 1)
                lines.append(f"{indent}</Directory>")
            elif os.path.isfile(path):
                cid = ident("c", relpath)
                group = "SimulatorFiles" if relpath.startswith("simulator/") else "ProgramFiles"
                groups[group].append(cid)
                lines.append(f"{indent}<Component Id={quoteattr(cid)} "
                             f"Guid={quoteattr(guid(arch, relpath))} Win64={quoteattr(win64)}>")
                lines.append(f"{indent}  <File Id={quoteattr(ident('f', relpath))} "
                             f"Name={quoteattr(name)} Source={quoteattr(os.path.relpath(path, work))} KeyPath=\"yes\"/>")
                lines.append(f"{indent}</Component>")
            else:
                sys.exit(f"msi.py: {relpath} is neither a file nor a folder")

    lines.append('    <DirectoryRef Id="INSTALLDIR">')
    walk(tree, "", 3)
    lines.append("    </DirectoryRef>")
    for group, components in groups.items():
        if not components:
            sys.exit(f"msi.py: nothing in the install tree for {group}")
        lines.append(f'    <ComponentGroup Id="{group}">')
        lines += [f"      <ComponentRef Id={quoteattr(c)}/>" for c in components]
        lines.append("    </ComponentGroup>")
    lines += ["  </Fragment>", "</Wix>", ""]
    return "\n".join(lines)


def main():
    if len(sys.argv) != 6 or sys.argv[3] not in ("x64", "x86"):
        sys.exit(__doc__)
    wxs, tree, arch, version, output = sys.argv[1:]
    wxs, tree, output = (os.path.abspath(p) for p in (wxs, tree, output))
    with tempfile.TemporaryDirectory() as work:
        files = os.path.join(work, "files.wxs")
        with open(files, "w", encoding="utf-8") as out:
            out.write(fragment(tree, arch, work))
        defines = {
            "Arch": arch,
            "Version": version,
            "ProductCode": guid(arch, "product", version),
            "ProgramShortcutGuid": guid(arch, "shortcut", "program"),
            "SimulatorShortcutGuid": guid(arch, "shortcut", "simulator"),
            "PromptShortcutGuid": guid(arch, "shortcut", "prompt"),
        }
        # wixl takes a file's name relative to the source that names it.
        command = ["wixl", "--arch", arch, "--output", output]
        for name, value in defines.items():
            command += ["--define", f"{name}={value}"]
        # In the work folder: wixl leaves a copy of the icon in an Icon folder where it runs.
        subprocess.run(command + [wxs, files], check=True, cwd=work)
    # The program's own licence, as the licence page shows it, is the one in the tree.
    with open(os.path.join(tree, "LICENSES", "TravenoldZR.txt"), encoding="utf-8") as licence:
        msi_ui.add_interface(output, licence.read().strip())


main()
