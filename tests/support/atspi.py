"""Reads a running program through its accessibility tree (AT-SPI), as a screen reader does.

Run inside the program's D-Bus session, with the accessibility bus up (tests/e2e/screen.sh sets
both up). Every command names the program by its process id and prints what it found; exit
status 0 when it found what it was asked for, 1 when not (with what it saw instead on stderr).

  atspi.py dump PID                          the tree: role, name, states, text, one per line
  atspi.py read PID WINDOW NAME              text, value and states of the control NAME
  atspi.py wait PID WINDOW NAME FIELD WANT [SECONDS]
                                             waits until FIELD (text, value, or a state such
                                             as checked) of NAME reads WANT
  atspi.py watch PID WINDOW NAME UNTIL [SECONDS]
                                             the texts NAME shows, in order, each once, until
                                             it shows UNTIL after something else
  atspi.py note PID WINDOW NAME FIELD [NAME FIELD...]
                                             what each control NAME shows in FIELD, a line
                                             each: the JSON list [NAME, FIELD, what it read]
  atspi.py same PID WINDOW FILE [SECONDS]    waits until every control in FILE (lines as note
                                             writes them) shows what the line says, all at once
  atspi.py focus PID WINDOW NAME [SECONDS]   gives the control NAME the keyboard's focus and
                                             waits until it reads focused
  atspi.py tab-order PID WINDOW NAME...      checks the Tab order of WINDOW: the focus on the
                                             first NAME, then on each next after a Tab
                                             (xdotool), one by one
  atspi.py selected PID WINDOW NAME N [SECONDS]
                                             waits until entry N (from 1) of the list NAME
                                             reads selected
  atspi.py middle PID WINDOW NAME            where the middle of NAME is on the screen: X Y
  atspi.py find-text PID WINDOW TEXT [SECONDS]
                                             waits for an object in WINDOW whose name,
                                             description or text is TEXT
  atspi.py walk PID [LAMP...]                checks every window shown: each focusable control
                                             named, no name twice in one window, and each LAMP
                                             (a name) there with an on/off state
  atspi.py listen 0 SECONDS                  listens to every program's events, as a screen
                                             reader does, for SECONDS or until SIGTERM, and
                                             prints how many came; PID is not used

WINDOW is a window's title. Names and texts are compared exactly. The commands that press keys
(tab-order, and focus where it walks) send them with xdotool to the display in DISPLAY.
"""

import json
import subprocess
import sys
import time

import pyatspi

# Roles a reader announces with an on/off state; the panel's lamps are read-only check boxes.
STATE_ROLES = {pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON}
# What only shows or holds: a caption, a frame.
CONTAINER_ROLES = {pyatspi.ROLE_LABEL, pyatspi.ROLE_PANEL, pyatspi.ROLE_FILLER}


def state_names(acc):
    return sorted(
        pyatspi.stateToString(s).replace(" ", "-") for s in acc.getState().getStates()
    )


def text_of(acc):
    try:
        t = acc.queryText()
    except NotImplementedError:
        return None
    return t.getText(0, -1)


def value_of(acc):
    try:
        return acc.queryValue().currentValue
    except NotImplementedError:
        return None


def children(acc):
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield child


def descendants(acc):
    for child in children(acc):
        yield child
        yield from descendants(child)


def application(pid, seconds=20.0):
    """The program's root in the tree; it registers a moment after its first window shows."""
    deadline = time.monotonic() + seconds
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in children(desktop):
            try:
                if app.get_process_id() == pid:
                    return app
            except Exception:  # an application going away while listed
                continue
        if time.monotonic() > deadline:
            sys.exit(f"no application with process id {pid} in the accessibility tree")
        time.sleep(0.2)


def windows(app):
    return [w for w in children(app) if w.getRole() != pyatspi.ROLE_INVALID]


def window(pid, title, seconds=20.0):
    deadline = time.monotonic() + seconds
    while True:
        seen = []
        for w in windows(application(pid, seconds)):
            if w.name == title and pyatspi.STATE_SHOWING in w.getState().getStates():
                return w
            seen.append(w.name)
        if time.monotonic() > deadline:
            sys.exit(f"no window {title!r}; windows: {seen}")
        time.sleep(0.2)


def control(pid, title, name, seconds=20.0):
    deadline = time.monotonic() + seconds
    while True:
        found = [a for a in descendants(window(pid, title, seconds)) if a.name == name]
        if len(found) > 1:
            # A caption or a frame reads like the control it holds; the control is what is asked
            # for.
            found = [a for a in found if a.getRole() not in CONTAINER_ROLES]
        if len(found) == 1:
            return found[0]
        if len(found) > 1:
            sys.exit(f"{len(found)} controls named {name!r} in {title!r}")
        if time.monotonic() > deadline:
            sys.exit(f"no control named {name!r} in {title!r}")
        time.sleep(0.2)


def named(win, names):
    """The controls of window `win` with these names, found in one walk: a name to its control,
    as `control` tells them from the captions and frames that read alike."""
    found = {}
    for acc in descendants(win):
        if acc.name in names:
            found.setdefault(acc.name, []).append(acc)
    out = {}
    for name in names:
        candidates = found.get(name, [])
        if len(candidates) > 1:
            candidates = [a for a in candidates if a.getRole() not in CONTAINER_ROLES]
        if len(candidates) != 1:
            sys.exit(f"no control named {name!r} in {win.name!r}" if not candidates
                     else f"{len(candidates)} controls named {name!r} in {win.name!r}")
        out[name] = candidates[0]
    return out


def is_list(acc):
    return pyatspi.STATE_MANAGES_DESCENDANTS in acc.getState().getStates()


def focus_owner(win):
    """What has the keyboard in window `win`, as (role, name); None when nothing has. Qt's bridge
    never marks a list focused, and marks its current entry focused whether the list has the
    focus or not: a list has it when nothing else in the window has and it has a current entry."""
    lists = []

    def visit(acc):
        for child in children(acc):
            states = child.getState().getStates()
            if pyatspi.STATE_MANAGES_DESCENDANTS in states:
                lists.append(child)
                continue
            if pyatspi.STATE_FOCUSED in states:
                return child
            found = visit(child)
            if found is not None:
                return found
        return None

    owner = visit(win)
    if owner is None:
        owner = next((lst for lst in lists if any(
            pyatspi.STATE_FOCUSED in e.getState().getStates() for e in children(lst))), None)
    return None if owner is None else (owner.getRoleName(), owner.name)


def has_focus(win, acc):
    """Whether keys pressed now go to `acc`: its window is the active one and it has the focus
    (a control reads focused only while it has; a list as `focus_owner` tells)."""
    if pyatspi.STATE_ACTIVE not in win.getState().getStates():
        return False
    if is_list(acc):
        return focus_owner(win) == (acc.getRoleName(), acc.name)
    return pyatspi.STATE_FOCUSED in acc.getState().getStates()


def said(owner):
    return "nothing" if owner is None else f"{owner[0]} {owner[1]!r}"


def press(key):
    subprocess.run(["xdotool", "key", key], check=True)


def tab_to(win, acc, deadline):
    """Reaches `acc` by Tab from where the focus is, reading the focus back after each key so
    that the next goes out only once the last has moved it: one round of the window at most."""
    while pyatspi.STATE_ACTIVE not in win.getState().getStates():
        if time.monotonic() > deadline:
            print(f"window {win.name!r} is not the active one", file=sys.stderr)
            return False
        time.sleep(0.02)
    stops = sum(1 for a in descendants(win)
                if pyatspi.STATE_FOCUSABLE in a.getState().getStates()) + 1
    for _ in range(stops):
        before = focus_owner(win)
        press("Tab")
        while not has_focus(win, acc):
            now = focus_owner(win)
            if now is not None and now != before:
                break
            if time.monotonic() > deadline:
                print(f"a Tab did not move the focus from {said(before)}", file=sys.stderr)
                return False
            time.sleep(0.02)
        else:
            return True
    print(f"{acc.name!r} not reached by Tab in a round of {win.name!r}", file=sys.stderr)
    return False


def give_focus(pid, title, name, seconds):
    """Gives the control NAME the focus (as a screen reader's user would: the bridge's focus
    action), and waits until it reads focused. Qt's bridge has no focus action for an item view
    (the selection window's list); such a control is reached by Tab instead (`tab_to`)."""
    deadline = time.monotonic() + seconds
    win = window(pid, title, seconds)
    acc = control(pid, title, name, seconds)
    asked = None
    while not has_focus(win, acc):
        if time.monotonic() > deadline:
            print(f"{name!r} did not take the focus in {title!r}; the focus is on "
                  f"{said(focus_owner(win))}", file=sys.stderr)
            return False
        # Asked again now and then: a window that became active after the first request gives
        # the focus back to where it had it.
        if asked is None or time.monotonic() - asked > 1.0:
            asked = time.monotonic()
            try:
                took = acc.queryComponent().grabFocus()
            except NotImplementedError:
                took = False
            if not took:
                return tab_to(win, acc, deadline)
        time.sleep(0.02)
    return True


def tab_order(pid, title, names, step_seconds=10.0):
    """The focus on names[0], then on each next name after one Tab. Each wait is for the control
    the order says, so a key never goes out before the last one has landed."""
    win = window(pid, title)
    controls = named(win, set(names))
    for i, name in enumerate(names):
        if i:
            press("Tab")
        deadline = time.monotonic() + step_seconds
        while not has_focus(win, controls[name]):
            if time.monotonic() > deadline:
                where = f"after {i} Tab(s) from {names[0]!r}" if i else "at the start"
                print(f"{where} the focus is on {said(focus_owner(win))}, expected {name!r}",
                      file=sys.stderr)
                return False
            time.sleep(0.01)
        print(name, flush=True)
    return True


def describe(acc):
    """What a reader can say of one object, as one line."""
    parts = [acc.getRoleName(), repr(acc.name), "[" + " ".join(state_names(acc)) + "]"]
    text = text_of(acc)
    if text is not None and acc.getRole() != pyatspi.ROLE_LABEL:
        parts.append("text=" + repr(text))
    value = value_of(acc)
    if value is not None:
        parts.append(f"value={value:g}")
    if acc.description:
        parts.append("description=" + repr(acc.description))
    return " ".join(parts)


def field(acc, name):
    if name == "text":
        return text_of(acc)
    if name == "value":
        value = value_of(acc)
        return None if value is None else f"{value:g}"
    if name == "name":
        return acc.name
    if name == "description":
        return acc.description
    # A state: "true" or "false".
    return "true" if name in state_names(acc) else "false"


def dump(pid):
    def show(acc, depth):
        print("  " * depth + describe(acc))
        for child in children(acc):
            show(child, depth + 1)

    for w in windows(application(pid)):
        show(w, 0)


def walk(pid, lamps):
    """Faults a reader would meet: a control reached by Tab with no name, two controls of one
    window sharing a name (which one is which cannot be told), or a lamp (named in `lamps`) that
    is missing or has no on/off state to read."""
    faults = []
    found = set()
    for w in windows(application(pid)):
        if pyatspi.STATE_SHOWING not in w.getState().getStates():
            continue
        owners = {}
        for acc in descendants(w):
            states = acc.getState().getStates()
            role = acc.getRole()
            if acc.name in lamps:
                found.add(acc.name)
                if role not in STATE_ROLES:
                    faults.append(f"{w.name!r}: lamp {acc.name!r} is a {acc.getRoleName()}, "
                                  "with no checked state")
            if pyatspi.STATE_FOCUSABLE not in states and role not in STATE_ROLES:
                continue
            where = f"{w.name!r}: {acc.getRoleName()}"
            if not acc.name:
                faults.append(f"{where} without a name")
                continue
            if acc.name in owners:
                faults.append(f"{where} {acc.name!r} twice")
            owners[acc.name] = acc
        print(f"{w.name!r}: {len(owners)} named controls")
    faults.extend(f"no lamp named {name!r}" for name in lamps if name not in found)
    for fault in faults:
        print("FAULT " + fault, file=sys.stderr)
    return not faults


def listen(seconds):
    # The events a reader subscribes to: text and value changes, state changes, names. Counted on
    # the registry's own loop, which a timer or SIGTERM stops.
    import signal

    from gi.repository import GLib

    count = 0
    kinds_heard = {}

    def heard(event):
        nonlocal count
        count += 1
        kinds_heard[event.type] = kinds_heard.get(event.type, 0) + 1

    def stop():
        pyatspi.Registry.stop()
        return False

    kinds = ["object:text-changed", "object:property-change", "object:state-changed",
             "object:value-changed", "object:visible-data-changed"]
    pyatspi.Registry.registerEventListener(heard, *kinds)
    GLib.timeout_add(int(seconds * 1000), stop)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
    began = time.monotonic()
    print("listening", flush=True)
    pyatspi.Registry.start()
    print(f"listener.events {count}")
    for kind, n in sorted(kinds_heard.items()):
        print(f"listener.events.{kind} {n}")
    print(f"listener.seconds {time.monotonic() - began:.1f}", flush=True)


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    command, pid, args = argv[1], int(argv[2]), argv[3:]
    if command == "listen":
        listen(float(args[0]) if args else 10.0)
        return 0
    if command == "dump":
        dump(pid)
        return 0
    if command == "walk":
        return 0 if walk(pid, set(args)) else 1
    if command == "read":
        acc = control(pid, args[0], args[1])
        print(describe(acc))
        return 0
    if command == "wait":
        title, name, which, want = args[:4]
        seconds = float(args[4]) if len(args) > 4 else 20.0
        deadline = time.monotonic() + seconds
        acc = control(pid, title, name, seconds)
        while True:
            got = field(acc, which)
            if got == want:
                print(got)
                return 0
            if time.monotonic() > deadline:
                print(f"{name!r} {which} reads {got!r}, expected {want!r}", file=sys.stderr)
                return 1
            time.sleep(0.02)
    if command == "watch":
        title, name, until = args[:3]
        seconds = float(args[3]) if len(args) > 3 else 20.0
        deadline = time.monotonic() + seconds
        acc = control(pid, title, name, seconds)
        shown = []
        while True:
            got = text_of(acc)
            if not shown or shown[-1] != got:
                shown.append(got)
                print(got, flush=True)  # the first line says the watch has begun
            if got == until and len(shown) > 1:
                break
            if time.monotonic() > deadline:
                print(f"{name!r} never read {until!r}", file=sys.stderr)
                break
            time.sleep(0.01)
        return 0 if len(shown) > 1 and shown[-1] == until else 1
    if command == "note":
        if len(args) < 3 or len(args) % 2 != 1:
            sys.exit(__doc__)
        title, pairs = args[0], list(zip(args[1::2], args[2::2]))
        for name, which in pairs:
            print(json.dumps([name, which, field(control(pid, title, name), which)]))
        return 0
    if command == "same":
        title, path = args[:2]
        seconds = float(args[2]) if len(args) > 2 else 20.0
        with open(path, encoding="utf-8") as f:
            wanted = [json.loads(line) for line in f if line.strip()]
        deadline = time.monotonic() + seconds
        controls = {name: control(pid, title, name, seconds) for name, _, _ in wanted}
        while True:
            wrong = []
            for name, which, want in wanted:
                got = field(controls[name], which)
                if got != want:
                    wrong.append(f"{name!r} {which} reads {got!r}, expected {want!r}")
            if not wrong:
                return 0
            if time.monotonic() > deadline:
                for line in wrong:
                    print(line, file=sys.stderr)
                return 1
            time.sleep(0.02)
    if command == "focus":
        seconds = float(args[2]) if len(args) > 2 else 20.0
        return 0 if give_focus(pid, args[0], args[1], seconds) else 1
    if command == "tab-order":
        return 0 if tab_order(pid, args[0], args[1:]) else 1
    if command == "selected":
        title, name, n = args[0], args[1], int(args[2])
        seconds = float(args[3]) if len(args) > 3 else 20.0
        deadline = time.monotonic() + seconds
        acc = control(pid, title, name, seconds)
        while True:
            entries = list(children(acc))
            chosen = [e.name for e in entries
                      if pyatspi.STATE_SELECTED in e.getState().getStates()]
            if len(entries) >= n and entries[n - 1].name in chosen:
                print(entries[n - 1].name)
                return 0
            if time.monotonic() > deadline:
                print(f"entry {n} of {name!r} is not selected; selected: {chosen}",
                      file=sys.stderr)
                return 1
            time.sleep(0.02)
    if command == "middle":
        x, y, w, h = control(pid, args[0], args[1]).queryComponent().getExtents(
            pyatspi.DESKTOP_COORDS)
        print(x + w // 2, y + h // 2)
        return 0
    if command == "find-text":
        title, want = args[:2]
        seconds = float(args[2]) if len(args) > 2 else 20.0
        deadline = time.monotonic() + seconds
        while True:
            seen = []
            for acc in descendants(window(pid, title, seconds)):
                said = [acc.name, acc.description, text_of(acc)]
                if want in said:
                    print(describe(acc))
                    return 0
                seen.extend(s for s in said if s)
            if time.monotonic() > deadline:
                print(f"no {want!r} in {title!r}; it says: {seen}", file=sys.stderr)
                return 1
            time.sleep(0.2)
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
