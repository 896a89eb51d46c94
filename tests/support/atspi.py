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
  atspi.py find-text PID WINDOW TEXT [SECONDS]
                                             waits for an object in WINDOW whose name,
                                             description or text is TEXT
  atspi.py walk PID [LAMP...]                checks every window shown: each focusable control
                                             named, no name twice in one window, and each LAMP
                                             (a name) there with an on/off state
  atspi.py listen 0 SECONDS                  listens to every program's events, as a screen
                                             reader does, for SECONDS or until SIGTERM, and
                                             prints how many came; PID is not used

WINDOW is a window's title. Names and texts are compared exactly.
"""

import json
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
