#!/usr/bin/env python3
"""Reads an installer's tables back with msiinfo (msitools) and checks what Windows will do with
it: per machine into the architecture's Program Files, every file of the install tree and no
other, the Python wheel beside zrctl.exe, the stand-in library alone in the optional feature,
the two shortcuts, the upgrade.

Usage: msi_tables.py <installer.msi> <x64|x86> <version> <install tree>
"""
import collections
import os
import subprocess
import sys
import tempfile

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def table(msi, name):
    """The rows of a table, as dicts by column name."""
    # Run in a scratch folder: msiinfo writes a table's binary columns (the Icon table's
    # pictures) as files into a folder named after the table, where it runs.
    with tempfile.TemporaryDirectory() as scratch:
        out = subprocess.run(["msiinfo", "export", os.path.abspath(msi), name], check=True,
                             capture_output=True, text=True, cwd=scratch).stdout
    lines = out.split("\r\n") if "\r\n" in out else out.split("\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    msi, arch, version, tree = sys.argv[1:]
    props = {r["Property"]: r["Value"] for r in table(msi, "Property")}
    for name, want in {"ProductName": "TravenoldZR", "ProductVersion": version,
                       "ALLUSERS": "1"}.items():
        check(props.get(name) == want, f"{name} is {props.get(name)!r}, not {want!r}")
    check(props.get("Manufacturer"), "no Manufacturer")
    icons = {r["Name"] for r in table(msi, "Icon")}
    check(props.get("ARPPRODUCTICON") in icons, "Apps & features shows no icon of ours")

    summary = subprocess.run(["msiinfo", "suminfo", msi], check=True, capture_output=True,
                             text=True).stdout
    platform = "x64" if arch == "x64" else "Intel"
    check(f"Template: {platform};" in summary, f"not a {arch} package: {summary}")

    directories = {r["Directory"]: r for r in table(msi, "Directory")}
    program_files = "ProgramFiles64Folder" if arch == "x64" else "ProgramFilesFolder"
    install = directories.get("INSTALLDIR", {})
    check(install.get("Directory_Parent") == program_files and install.get("DefaultDir") ==
          "TravenoldZR", f"not installed into {program_files}\\TravenoldZR: {install}")

    def folder_of(directory):
        parts = []
        while directory != "INSTALLDIR":
            row = directories[directory]
            parts.insert(0, row["DefaultDir"].split("|")[-1])
            directory = row["Directory_Parent"]
        return "/".join(parts)

    components = {r["Component"]: r for r in table(msi, "Component")}
    wanted_bits = 256 if arch == "x64" else 0  # msidbComponentAttributes64bit
    wrong = [c for c, r in components.items() if int(r["Attributes"] or 0) & 256 != wanted_bits]
    check(not wrong, f"components not marked for {arch}: {wrong}")
    features = collections.defaultdict(set)
    for row in table(msi, "FeatureComponents"):
        features[row["Feature_"]].add(row["Component_"])

    # Every file of the tree, at its place, in the feature its place says; nothing else.
    installed = {}
    for row in table(msi, "File"):
        component = components[row["Component_"]]
        folder = folder_of(component["Directory_"])
        path = f"{folder}/{row['FileName'].split('|')[-1]}".lstrip("/")
        installed[path] = row["Component_"]
    shipped = {os.path.relpath(os.path.join(d, f), tree).replace(os.sep, "/")
               for d, _, files in os.walk(tree) for f in files}
    check(set(installed) == shipped, f"files not as in the tree: only in the installer "
          f"{sorted(set(installed) - shipped)}, only in the tree {sorted(shipped - set(installed))}")
    # The Python package's wheel beside zrctl.exe, with the program.
    wheel = f"travenoldzr-{version}-py3-none-any.whl"
    check(installed.get(wheel) in features["Program"] and
          installed.get("zrctl.exe") in features["Program"],
          f"the wheel {wheel} is not installed beside zrctl.exe with the program: "
          f"{sorted(p for p in installed if p.endswith(('.whl', 'zrctl.exe')))}")
    simulator = {p for p, c in installed.items() if c in features["Simulator"]}
    check(simulator == {"simulator/TravenoldCom.dll"}, f"the Simulator feature holds {simulator}")
    check("TravenoldCom.dll" not in installed, "a TravenoldCom.dll beside the program")

    levels = {r["Feature"]: int(r["Level"]) for r in table(msi, "Feature")}
    check(levels.get("Program") == 1, f"the program's feature is at level {levels.get('Program')}")
    check(levels.get("Simulator", 0) > 1, "the Simulator feature is installed by default")

    shortcuts = {r["Name"]: r for r in table(msi, "Shortcut")}
    program = shortcuts.get("TravenoldZR", {})
    simulated = shortcuts.get("TravenoldZR (simulated controller)", {})
    for row in (program, simulated):
        check(row.get("Target") == "[INSTALLDIR]TravenoldZR.exe" and
              row.get("Directory_") == "ProgramMenuFolder" and row.get("Icon_") in icons,
              f"a shortcut is not the program's in the Start menu with its icon: {row}")
    check(not program.get("Arguments"), "the program's shortcut passes arguments")
    check(simulated.get("Arguments") == '--library "[INSTALLDIR]simulator\\TravenoldCom.dll"',
          f"the simulated controller's shortcut: {simulated.get('Arguments')!r}")
    check(program.get("Component_") in features["Program"] and
          simulated.get("Component_") in features["Simulator"], "a shortcut in the wrong feature")

    upgrades = table(msi, "Upgrade")
    check(any(r["UpgradeCode"] == props.get("UpgradeCode") and r["ActionProperty"] ==
              "WIX_UPGRADE_DETECTED" and int(r["Attributes"]) & 1 for r in upgrades),
          f"no upgrade of older versions keeping their features: {upgrades}")
    actions = {r["Action"] for r in table(msi, "InstallExecuteSequence")}
    check({"FindRelatedProducts", "MigrateFeatureStates", "RemoveExistingProducts"} <= actions,
          "older versions are not replaced with their features kept")

    for failure in failures:
        print("FAIL", failure)
    if failures:
        sys.exit(1)
    print(f"ok: {os.path.basename(msi)}: {len(installed)} files into {program_files}\\TravenoldZR,"
          f" {len(shortcuts)} shortcuts, product {props['ProductCode']}, upgrade code "
          f"{props['UpgradeCode']}")


if __name__ == "__main__":
    main()
