#!/usr/bin/env python3
"""Reads an installer's tables back with msiinfo (msitools) and checks what Windows will do with
it: per machine into the architecture's Program Files, every file of the install tree and no
other, the Python wheel beside zrctl.exe, the stand-in library alone in the optional feature,
the three shortcuts and the names the architecture gives them, Apps & features' folder and
Modify, the upgrade, and the dialogs: that they chain from the licence to the install and from
an installed product's page to its change, and that the feature box and the folder reach the
install. With --apart, that two installers (the x64 and the x86 one) can be installed side by
side: nothing a user sees or the registry holds of one is the other's.

Usage: msi_tables.py <installer.msi> <x64|x86> <version> <install tree>
       msi_tables.py --apart <installer.msi> <installer.msi>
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
    """The rows of a table, as dicts by column name; none when the installer has no such table."""
    tables = subprocess.run(["msiinfo", "tables", msi], check=True, capture_output=True,
                            text=True).stdout.split()
    if name not in tables:
        return []
    # Run in a scratch folder: msiinfo writes a table's binary columns (the Icon table's
    # pictures) as files into a folder named after the table, where it runs.
    with tempfile.TemporaryDirectory() as scratch:
        out = subprocess.run(["msiinfo", "export", os.path.abspath(msi), name], check=True,
                             capture_output=True, text=True, cwd=scratch).stdout
    lines = out.split("\r\n") if "\r\n" in out else out.split("\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


# What each architecture's installer calls itself and its shortcuts: the x86 one says so, as
# both can be installed at once.
NAMES = {
    "x64": {"product": "TravenoldZR", "simulated": "TravenoldZR (simulated controller)"},
    "x86": {"product": "TravenoldZR (x86)", "simulated": "TravenoldZR (x86, simulated controller)"},
}


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--apart":
        apart(*sys.argv[2:])
        return
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    msi, arch, version, tree = sys.argv[1:]
    names = NAMES.get(arch, NAMES["x64"])
    props = {r["Property"]: r["Value"] for r in table(msi, "Property")}
    for name, want in {"ProductName": names["product"], "ProductVersion": version,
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
    check(set(shortcuts) == {names["product"], names["simulated"],
                             names["product"] + " command prompt"},
          f"the shortcuts are {sorted(shortcuts)}")
    program = shortcuts.get(names["product"], {})
    simulated = shortcuts.get(names["simulated"], {})
    for row in (program, simulated):
        check(row.get("Target") == "[INSTALLDIR]TravenoldZR.exe" and
              row.get("Directory_") == "ProgramMenuFolder" and row.get("Icon_") in icons,
              f"a shortcut is not the program's in the Start menu with its icon: {row}")
    check(not program.get("Arguments"), "the program's shortcut passes arguments")
    check(simulated.get("Arguments") == '--library "[INSTALLDIR]simulator\\TravenoldCom.dll"',
          f"the simulated controller's shortcut: {simulated.get('Arguments')!r}")
    check(program.get("Component_") in features["Program"] and
          simulated.get("Component_") in features["Simulator"], "a shortcut in the wrong feature")
    check_prompt(shortcuts.get(names["product"] + " command prompt", {}), arch, features, icons)
    # A shortcut is no file: a registry value of the machine's, under the product's own key,
    # stands for it.
    for row in table(msi, "Registry"):
        if row["Component_"] in {r["Component_"] for r in shortcuts.values()}:
            check(row["Root"] == "2" and row["Key"] == "Software\\" + names["product"],
                  f"a shortcut's registry value is not under HKLM\\Software\\"
                  f"{names['product']}: {row}")
    check_apps_and_features(msi, props)
    check_interface(msi, tree, levels)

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


def check_prompt(prompt, arch, features, icons):
    # cmd.exe of the program's own word size, in the install folder, with that folder on PATH.
    system = "System64Folder" if arch == "x64" else "SystemFolder"
    check(prompt.get("Target") == f"[{system}]cmd.exe" and prompt.get("WkDir") == "INSTALLDIR"
          and prompt.get("Directory_") == "ProgramMenuFolder" and prompt.get("Icon_") in icons,
          f"the command prompt's shortcut: {prompt}")
    check(prompt.get("Arguments", "").startswith('/k set "PATH=[INSTALLDIR];%PATH%"'),
          f"the command prompt does not put the install folder on PATH: {prompt.get('Arguments')}")
    check(prompt.get("Component_") in features["Program"],
          "the command prompt's shortcut is not the program's")


def check_apps_and_features(msi, props):
    # Modify opens the dialogs (an installed product's page); the folder is the one chosen.
    check("ARPNOMODIFY" not in props, "Apps & features offers no Modify")
    actions = {r["Action"]: r for r in table(msi, "CustomAction")}
    sequence = {r["Action"]: int(r["Sequence"]) for r in table(msi, "InstallExecuteSequence")}
    setters = [a for a, r in actions.items() if r["Source"] == "ARPINSTALLLOCATION"]
    check(len(setters) == 1 and actions[setters[0]]["Type"] == "51" and
          actions[setters[0]]["Target"] == "[INSTALLDIR]",
          f"ARPINSTALLLOCATION is not set at once from the install folder: {setters}")
    at = sequence.get(setters[0] if setters else "", 0)
    check(sequence["CostFinalize"] < at < sequence["RegisterProduct"],
          "ARPINSTALLLOCATION is not set between the folder's choice and the product's entry")


def events_of(msi):
    events = collections.defaultdict(list)
    for r in sorted(table(msi, "ControlEvent"), key=lambda r: int(r["Ordering"] or 0)):
        events[(r["Dialog_"], r["Control_"])].append((r["Event"], r["Argument"], r["Condition"]))
    return events


def walk(dialogs, events, start):
    """The pages Enter leads through from `start`, and how the last one ends."""
    pages, page = [], start
    while page in dialogs and page not in pages:
        pages.append(page)
        pressed = events.get((page, dialogs[page]["Control_Default"]), [])
        page = next((a for e, a, _ in pressed if e == "NewDialog"), None)
        if page is None:
            return pages, [(e, a) for e, a, _ in pressed if e == "EndDialog"]
    return pages, "a loop"


def check_interface(msi, tree, levels):
    dialogs = {r["Dialog"]: r for r in table(msi, "Dialog")}
    controls = collections.defaultdict(dict)
    for r in table(msi, "Control"):
        controls[r["Dialog_"]][r["Control"]] = r
    events = events_of(msi)
    ui = {r["Action"]: r for r in table(msi, "InstallUISequence")}
    seq = {a: int(r["Sequence"]) for a, r in ui.items()}
    for page, condition in (("LicenceDlg", "NOT Installed"), ("MaintenanceDlg", "Installed")):
        check(page in dialogs and ui.get(page, {}).get("Condition", "").startswith(condition) and
              seq["CostFinalize"] < seq.get(page, 0) < seq["ExecuteAction"],
              f"{page} is not shown (on {condition}) once the costs are known: {ui.get(page)}")
    for at in (-1, -2, -3):
        shown = [a for a, s in seq.items() if s == at]
        check(len(shown) == 1 and shown[0] in dialogs, f"no page for the end {at}: {shown}")
    check(walk(dialogs, events, "LicenceDlg") ==
          (["LicenceDlg", "FeaturesDlg", "FolderDlg"], [("EndDialog", "Return")]),
          f"a first install's pages: {walk(dialogs, events, 'LicenceDlg')}")
    check(walk(dialogs, events, "MaintenanceDlg") ==
          (["MaintenanceDlg", "ChangeDlg"], [("EndDialog", "Return")]),
          f"an installed product's pages: {walk(dialogs, events, 'MaintenanceDlg')}")
    for name, dialog in dialogs.items():
        check_page(name, dialog, controls[name], events, dialogs)
    check_choices(msi, controls, events, levels, ui)
    licence = controls["LicenceDlg"]
    with open(os.path.join(tree, "LICENSES", "TravenoldZR.txt"), encoding="utf-8") as f:
        first = f.readline().strip()
    check(any(c["Type"] == "ScrollableText" and first in c["Text"] for c in licence.values()),
          f"the licence page does not show the licence ({first!r})")
    accept = [c["Property"] for c in licence.values() if c["Type"] == "CheckBox"]
    enabling = {(r["Control_"], r["Action"], r["Condition"]) for r in
                table(msi, "ControlCondition") if r["Dialog_"] == "LicenceDlg"}
    check(len(accept) == 1 and ("Next", "Enable", f'{accept[0]} = "1"') in enabling and
          int(licence.get("Next", {}).get("Attributes") or 0) & 2 == 0,
          f"Next is not held until the licence is accepted: {enabling}")
    styles = {r["TextStyle"] for r in table(msi, "TextStyle")}
    props = {r["Property"]: r["Value"] for r in table(msi, "Property")}
    used = {c["Text"][2:c["Text"].index("}")] for page in controls.values()
            for c in page.values() if c["Type"] != "ScrollableText" and c["Text"].startswith("{\\")}
    check(props.get("DefaultUIFont") in styles and used <= styles,
          f"text styles named but not there: {used - styles}, default {props.get('DefaultUIFont')}")


def check_page(name, dialog, controls, events, dialogs):
    ends = dialog["Control_Default"] == dialog["Control_Cancel"]
    for key in ("Control_First", "Control_Default", "Control_Cancel"):
        check(dialog[key] in controls, f"{name}: its {key} {dialog[key]!r} is no control of it")
    # Tab goes round every control that takes it, and back to the first.
    cycle, at = [], dialog["Control_First"]
    while at and at not in cycle and at in controls:
        cycle.append(at)
        at = controls[at]["Control_Next"]
    tabbed = {c for c, r in controls.items() if r["Control_Next"]}
    check(at == dialog["Control_First"] and set(cycle) == tabbed,
          f"{name}: Tab goes {cycle} then {at!r}, not round {sorted(tabbed)}")
    for (page, control), pressed in events.items():
        for event, argument, _ in pressed:
            if page == name and event in ("NewDialog", "SpawnDialog"):
                check(argument in dialogs, f"{name}.{control} opens {argument}, no page")
    if not ends:
        check(("EndDialog", "Exit", "1") in events.get((name, dialog["Control_Cancel"]), []),
              f"{name}: Cancel does not end the installer as cancelled")


def check_choices(msi, controls, events, levels, ui):
    boxes = {page: [c["Property"] for c in controls[page].values() if c["Type"] == "CheckBox"]
             for page in ("FeaturesDlg", "ChangeDlg")}
    check(all(len(b) == 1 for b in boxes.values()) and boxes["FeaturesDlg"] == boxes["ChangeDlg"],
          f"the simulated controller's boxes: {boxes}")
    box = boxes["FeaturesDlg"][0] if boxes["FeaturesDlg"] else None
    first = events.get(("FeaturesDlg", "Next"), [])
    wanted = levels.get("Simulator", 0)
    check(any(e == "SetInstallLevel" and int(a) >= wanted and c == box for e, a, c in first) and
          any(e == "SetInstallLevel" and int(a) < wanted and c == f"NOT {box}"
              for e, a, c in first), f"a first install's box does not set the level: {first}")
    change = events.get(("ChangeDlg", "Apply"), [])
    check(("[ADDLOCAL]", "Simulator", box) in change and
          ("[REMOVE]", "Simulator", f"NOT {box}") in change,
          f"an installed product's box does not add or remove the feature: {change}")
    actions = {r["Action"]: r for r in table(msi, "CustomAction")}
    starts = [a for a, r in actions.items() if r["Source"] == box and a in ui]
    check(len(starts) == 1 and "!Simulator = 3" in ui[starts[0]]["Condition"] and
          ui[starts[0]]["Condition"].startswith("Installed AND"),
          f"the box does not start as the installed feature is: {starts}")
    check(("SetTargetPath", "INSTALLDIR", "1") == events.get(("FolderDlg", "Install"), [()])[0] and
          any(c["Type"] == "PathEdit" and c["Property"] == "INSTALLDIR"
              for c in controls["FolderDlg"].values()), "the folder page does not set the folder")
    # Uninstalling is Apps & features' (Wine would unregister the product and leave its files).
    removes = [k for k, pressed in events.items() for e, a, _ in pressed
               if (e, a) in (("[REMOVE]", "ALL"), ("Remove", "ALL"))]
    check(not removes, f"a page removes everything: {removes}")


def apart(first, second):
    """Two installers that can be installed at once: every name a user sees, every component and
    every registry value of one is not the other's."""
    def facts(msi):
        props = {r["Property"]: r["Value"] for r in table(msi, "Property")}
        return {
            "product name": {props["ProductName"]},
            "product code": {props["ProductCode"]},
            "upgrade code": {props["UpgradeCode"]},
            "shortcut": {r["Name"] for r in table(msi, "Shortcut")},
            "component": {r["ComponentId"] for r in table(msi, "Component")},
            "registry value": {(r["Root"], r["Key"], r["Name"]) for r in table(msi, "Registry")},
        }
    a, b = facts(first), facts(second)
    for what in a:
        check(a[what] and b[what] and not a[what] & b[what],
              f"both installers have the {what} {sorted(a[what] & b[what])}")
    for failure in failures:
        print("FAIL", failure)
    if failures:
        sys.exit(1)
    print(f"ok: {', '.join(sorted(a['product name'] | b['product name']))} install side by side")


if __name__ == "__main__":
    main()
