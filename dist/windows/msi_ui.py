"""The installer's dialogs, added to what wixl wrote: wixl has no UI elements and ships none of
the ready-made dialog sets, so the tables are written here and imported with msibuild (msitools).

A first install goes licence, features (the simulated controller is one box to tick), folder, then
installs and ends on a finish page. An installed product (opened again, or Modify in Apps &
features) starts on a page that leads to the features' box again; Apps & features uninstalls.
Any page's Cancel leads to a page that says nothing was changed, a failure to one that says so.
With /qn none of this runs: the dialogs are only in the UI sequence, and the features are what
ADDLOCAL and the levels say.

The feature choice is a check box rather than the installer's tree control: two features, one of
them always installed, and a box is what a keyboard (and a test) can tick without a mouse. It
starts ticked on an installed product that has the feature.
"""
import os
import subprocess
import tempfile

WIDTH, HEIGHT = 370, 270
# Dialog attributes: visible, modal. Control attributes: visible, enabled, sunken, and for
# texts transparent and no "&" shortcut marks (a path or a name may hold an "&"; Wine marks
# them all the same, so our own texts hold none).
MODAL = 3
SHOWN, LIVE, SUNKEN = 1, 3, 7
TEXT = 0x30003
# Custom action type 51, run at once: sets a property from a formatted text.
SET_PROPERTY = 51

# The property the features page's box sets, and the feature it stands for.
SIMULATOR_CHOICE = "INSTALLSIMULATOR"
LICENCE_ACCEPTED = "LicenceAccepted"

SCHEMAS = {
    "Dialog": (["Dialog", "HCentering", "VCentering", "Width", "Height", "Attributes", "Title",
                "Control_First", "Control_Default", "Control_Cancel"],
               ["s72", "i2", "i2", "i2", "i2", "I4", "L128", "s50", "S50", "S50"], ["Dialog"]),
    "Control": (["Dialog_", "Control", "Type", "X", "Y", "Width", "Height", "Attributes",
                 "Property", "Text", "Control_Next", "Help"],
                ["s72", "s50", "s20", "i2", "i2", "i2", "i2", "I4", "S72", "L0", "S50", "L50"],
                ["Dialog_", "Control"]),
    "ControlEvent": (["Dialog_", "Control_", "Event", "Argument", "Condition", "Ordering"],
                     ["s72", "s50", "s50", "s255", "S255", "I2"],
                     ["Dialog_", "Control_", "Event", "Argument", "Condition"]),
    "ControlCondition": (["Dialog_", "Control_", "Action", "Condition"],
                         ["s72", "s50", "s50", "s255"],
                         ["Dialog_", "Control_", "Action", "Condition"]),
    "TextStyle": (["TextStyle", "FaceName", "Size", "Color", "StyleBits"],
                  ["s72", "s32", "i2", "I4", "I2"], ["TextStyle"]),
    "CheckBox": (["Property", "Value"], ["s72", "S64"], ["Property"]),
}


class Tables:
    def __init__(self):
        self.rows = {name: [] for name in SCHEMAS}

    def dialog(self, name, title, first, default, cancel):
        self.rows["Dialog"].append([name, 50, 50, WIDTH, HEIGHT, MODAL, title, first, default,
                                    cancel])

    def control(self, dialog, name, kind, x, y, w, h, attributes, text="", prop="", nxt=""):
        self.rows["Control"].append([dialog, name, kind, x, y, w, h, attributes, prop, text, nxt,
                                     ""])

    def event(self, dialog, control, event, argument, condition="1", order=1):
        self.rows["ControlEvent"].append([dialog, control, event, argument, condition, order])

    def condition(self, dialog, control, action, condition):
        self.rows["ControlCondition"].append([dialog, control, action, condition])


def page(t, name, title, heading, buttons, first, default, cancel="Cancel"):
    """A page's frame: its heading, the rules above and below, and its buttons, (name, label,
    enabled) from left to right, in one tab cycle after `first` (the page's own controls, in
    order). Enter presses `default`, Escape `cancel`."""
    t.control(name, "Heading", "Text", 15, 10, 340, 15, TEXT, "{\\Heading}" + heading)
    t.control(name, "TopLine", "Line", 0, 40, WIDTH, 0, SHOWN)
    t.control(name, "BottomLine", "Line", 0, 234, WIDTH, 0, SHOWN)
    order = first + [b[0] for b in buttons if b[2]]
    x = WIDTH - 10 - 62 * len(buttons)
    for at, (control, label, enabled) in enumerate(buttons):
        t.control(name, control, "PushButton", x + 62 * at, 243, 56, 17,
                  LIVE if enabled else SHOWN, label)
    controls = {row[1]: row for row in t.rows["Control"] if row[0] == name}
    for i, control in enumerate(order):
        controls[control][10] = order[(i + 1) % len(order)]
    t.dialog(name, "[ProductName] Setup: " + title, order[0], default, cancel)
    if cancel == "Cancel":
        t.event(name, "Cancel", "EndDialog", "Exit")


def licence_page(t, licence_rtf):
    d = "LicenceDlg"
    t.control(d, "Licence", "ScrollableText", 20, 50, 330, 150, SUNKEN, licence_rtf)
    t.control(d, "Accept", "CheckBox", 20, 207, 330, 18, LIVE, "I &accept the licence",
              LICENCE_ACCEPTED)
    page(t, d, "Licence", "Please read the licence of [ProductName]",
         [("Back", "< &Back", False), ("Next", "&Next >", False), ("Cancel", "Cancel", True)],
         ["Accept", "Licence"], "Next")
    t.condition(d, "Next", "Enable", f'{LICENCE_ACCEPTED} = "1"')
    t.condition(d, "Next", "Disable", f'{LICENCE_ACCEPTED} <> "1"')
    t.event(d, "Next", "NewDialog", "FeaturesDlg")


def simulator_box(t, d):
    t.control(d, "Intro", "Text", 20, 50, 330, 40, TEXT,
              "[ProductName], its command-line tool zrctl and a command prompt for it "
              "(\"[ProductName] command prompt\" in the Start menu) are always installed.")
    t.control(d, "Simulator", "CheckBox", 20, 95, 330, 18, LIVE,
              "Also install the &simulated controller", SIMULATOR_CHOICE)
    t.control(d, "SimulatorText", "Text", 38, 115, 312, 60, TEXT,
              "A stand-in for the maker's library that simulates ZR controllers, to try the "
              "program without hardware. Its own Start-menu shortcut starts the panel on it. "
              "The maker's TravenoldCom.dll, when you have it, goes into the install folder "
              "beside TravenoldZR.exe.")


def choose_simulator(t, d, control, installed):
    """What the box makes of the Simulator feature when `control` is pressed. A first install
    takes the level (the feature is at 1000, the rest at 1), as /qn does; an installed product
    keeps its features unless named, so the box names it, either way, as ADDLOCAL and REMOVE do
    on the command line. Both are properties the install carries out whatever ran the dialogs;
    Wine loses a feature set by the AddLocal event when it registers the product. (Wine 8 runs
    the dialogs and the install in one process and keeps the components' states of the dialogs'
    pass: a feature taken away here is unregistered there but its files stay. Windows installs
    in a process of its own; REMOVE=Simulator on the command line works under Wine too.)"""
    if not installed:
        t.event(d, control, "SetInstallLevel", "1000", SIMULATOR_CHOICE, 1)
        t.event(d, control, "SetInstallLevel", "1", f"NOT {SIMULATOR_CHOICE}", 2)
    else:
        t.event(d, control, "[ADDLOCAL]", "Simulator", SIMULATOR_CHOICE, 1)
        t.event(d, control, "[REMOVE]", "Simulator", f"NOT {SIMULATOR_CHOICE}", 2)


def features_page(t):
    d = "FeaturesDlg"
    simulator_box(t, d)
    page(t, d, "Features", "Choose what to install",
         [("Back", "< &Back", True), ("Next", "&Next >", True), ("Cancel", "Cancel", True)],
         ["Simulator"], "Next")
    t.event(d, "Back", "NewDialog", "LicenceDlg")
    choose_simulator(t, d, "Next", installed=False)
    t.event(d, "Next", "NewDialog", "FolderDlg", order=3)


def folder_page(t):
    d = "FolderDlg"
    t.control(d, "Intro", "Text", 20, 50, 330, 20, TEXT, "Install [ProductName] into this folder:")
    t.control(d, "Folder", "PathEdit", 20, 72, 330, 18, SUNKEN, "", "INSTALLDIR")
    t.control(d, "Note", "Text", 20, 100, 330, 60, TEXT,
              "Installing needs an administrator's consent. Click Install to install "
              "[ProductName] for every user of this computer.")
    page(t, d, "Folder", "Choose the install folder",
         [("Back", "< &Back", True), ("Install", "&Install", True), ("Cancel", "Cancel", True)],
         ["Folder"], "Install")
    t.event(d, "Back", "NewDialog", "FeaturesDlg")
    t.event(d, "Install", "SetTargetPath", "INSTALLDIR", order=1)
    t.event(d, "Install", "EndDialog", "Return", order=2)


def maintenance_pages(t):
    d = "MaintenanceDlg"
    t.control(d, "Intro", "Text", 20, 50, 330, 30, TEXT,
              "[ProductName] is installed in [INSTALLDIR].")
    t.control(d, "ChangeText", "Text", 20, 85, 330, 30, TEXT,
              "Change adds or removes the simulated controller. To uninstall [ProductName], use "
              "Uninstall in the list of installed apps in Settings (or Programs and Features).")
    # No Remove here: Apps & features has its own, and Wine 8, keeping the components' states of
    # the dialogs' pass, would unregister the product and leave its files.
    page(t, d, "Change", "Change [ProductName]",
         [("Change", "&Change...", True), ("Cancel", "Cancel", True)], [], "Change")
    t.event(d, "Change", "NewDialog", "ChangeDlg")

    d = "ChangeDlg"
    simulator_box(t, d)
    page(t, d, "Features", "Change what is installed",
         [("Back", "< &Back", True), ("Apply", "&Change", True), ("Cancel", "Cancel", True)],
         ["Simulator"], "Apply")
    t.event(d, "Back", "NewDialog", "MaintenanceDlg")
    choose_simulator(t, d, "Apply", installed=True)
    t.event(d, "Apply", "EndDialog", "Return", order=3)


def end_page(t, d, title, heading, text):
    t.control(d, "Text", "Text", 20, 50, 330, 100, TEXT, text)
    # Finish ends the installer, and so does Escape.
    page(t, d, title, heading, [("Finish", "&Finish", True)], [], "Finish", "Finish")
    t.event(d, "Finish", "EndDialog", "Return")


def end_pages(t):
    end_page(t, "ExitDlg", "Finished", "[ProductName] Setup has finished",
             "The Start menu has \"[ProductName]\" for the panel and \"[ProductName] command "
             "prompt\" for zrctl, and the simulated controller's shortcut when it is installed. "
             "Click Finish to close Setup.")
    end_page(t, "UserExitDlg", "Interrupted", "Setup was cancelled",
             "Nothing was changed. Open the installer again to install or change "
             "[ProductName].")
    end_page(t, "FatalErrorDlg", "Failed", "Setup ended with an error",
             "[ProductName] was not installed or changed; what was already on this computer is as "
             "it was.")


def rtf(text):
    """Plain text as a rich-text document for the licence box. Brackets are escaped too: the
    installer reads the control's text for properties in brackets."""
    out = []
    for ch in text.replace("\r\n", "\n"):
        if ch == "\n":
            out.append("\\par ")
        elif ch in "\\{}[]":
            out.append(f"\\'{ord(ch):02x}")
        elif ord(ch) < 128:
            out.append(ch)
        else:
            out.append(f"\\u{ord(ch) if ord(ch) < 32768 else ord(ch) - 65536}?")
    return "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Tahoma;}}\\fs16 " + "".join(out) + "}"


def idt_value(value):
    text = "" if value is None else str(value)
    if any(c in text for c in "\t\r\n"):
        raise ValueError(f"msi_ui.py: a tab or line end in a table's value: {text!r}")
    return text


def write_idt(folder, name, columns, types, keys, rows):
    path = os.path.join(folder, f"{name}.idt")
    with open(path, "w", encoding="utf-8", newline="\r\n") as out:
        out.write("\t".join(columns) + "\n" + "\t".join(types) + "\n" +
                  "\t".join([name] + keys) + "\n")
        for row in rows:
            out.write("\t".join(idt_value(v) for v in row) + "\n")
    return path


def exported(msi, name, folder):
    """A table wixl wrote, as its header and rows, to be written back with ours added."""
    text = subprocess.run(["msiinfo", "export", msi, name], check=True, capture_output=True,
                          text=True, cwd=folder).stdout
    lines = [line for line in text.replace("\r\n", "\n").split("\n") if line]
    columns, types, keys = (line.split("\t") for line in lines[:3])
    rows = [line.split("\t") for line in lines[3:]]
    return columns, types, keys[1:], rows


def add_interface(msi, licence_text):
    msi = os.path.abspath(msi)
    t = Tables()
    licence_page(t, rtf(licence_text + "\n\nThe licences of the libraries that come with it are "
                        "in the LICENSES folder of the install folder."))
    features_page(t)
    folder_page(t)
    maintenance_pages(t)
    end_pages(t)
    t.rows["TextStyle"] = [["Normal", "Tahoma", 8, "", ""], ["Heading", "Tahoma", 10, "", 1]]
    t.rows["CheckBox"] = [[SIMULATOR_CHOICE, "1"], [LICENCE_ACCEPTED, "1"]]

    with tempfile.TemporaryDirectory() as work:
        files = [write_idt(work, name, *SCHEMAS[name], t.rows[name]) for name in SCHEMAS]
        added = {
            "Property": [["DefaultUIFont", "Normal"]],
            "CustomAction": [
                # Apps & features' InstallLocation, in /qn too: the folder as it was chosen.
                ["SetInstallLocation", SET_PROPERTY, "ARPINSTALLLOCATION", "[INSTALLDIR]", ""],
                ["SetSimulatorChoice", SET_PROPERTY, SIMULATOR_CHOICE, "1", ""]],
            "InstallExecuteSequence": [["SetInstallLocation", "", 1001]],
            # After the costs, so the features' installed states and the folder are known. Wine
            # calls an installed feature's state "from source" (4) where Windows says "local" (3):
            # either is the feature there.
            "InstallUISequence": [
                ["SetSimulatorChoice", "Installed AND (!Simulator = 3 OR !Simulator = 4)", 1001],
                ["LicenceDlg", "NOT Installed", 1210],
                ["MaintenanceDlg", "Installed AND NOT RESUME AND NOT Preselected", 1220],
                ["ExitDlg", "", -1], ["UserExitDlg", "", -2], ["FatalErrorDlg", "", -3]],
        }
        for name, rows in added.items():
            columns, types, keys, present = exported(msi, name, work)
            files.append(write_idt(work, name, columns, types, keys, present + rows))
        command = ["msibuild", msi]
        for path in files:
            command += ["-i", path]
        subprocess.run(command, check=True, cwd=work)
