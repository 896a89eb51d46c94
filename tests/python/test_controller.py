"""Each method of travenoldzr.Controller against the simulated controller: what it sends (the
stand-in's exchange trace) and what it gives back."""
import json
import os

import pytest

import travenoldzr
from conftest import setup

pytestmark = pytest.mark.simulator(setup())

# (what, the calls, a check of their last result and the controller after, the commands sent)
CASES = [
    ("status", lambda zr: zr.status(),
     lambda r, zr: isinstance(r, travenoldzr.Status) and r.position == 0 and r.state == "IDLE"
     and r.current == 300 and r.power == "on" and r.moving is False and r.status == 0
     and r.status_reply == "0" and r.time_ms is None and r.plus_limit is False,
     ["CCR", "PX", "MST", "EO"]),
    ("get", lambda zr: zr.get(),
     lambda r, zr: r.id == "ZR-SIM" and r.version == "V1.04" and r.device_number == "1"
     and r.microstep == 1 and r.high_speed == 1000 and r.idle_current == 300
     and r.limit_polarity == "low" and r.temperature == 25.0,
     ["ID", "VER", "DN", "MX", "POL", "EO", "HSPD", "LSPD", "ACC", "CUR", "ACR", "TMP"]),
    ("move_abs, waited", lambda zr: zr.move_abs(1000, wait=True),
     lambda r, zr: r == travenoldzr.Motion(position=1000, target=1000, state="IDLE"), ["X1000"]),
    ("move_abs, not waited", lambda zr: zr.move_abs(1000),
     lambda r, zr: r is None and zr.status().moving, ["X1000", "CCR"]),
    ("move_abs with a profile",
     lambda zr: zr.move_abs(-400, wait=True, high=2000, low=200, accel=4000),
     lambda r, zr: r.position == -400, ["HSPD=2000", "LSPD=200", "ACC=4000", "X-400"]),
    ("move_inc", lambda zr: (zr.set_position(100), zr.move_inc(-250, wait=True))[1],
     lambda r, zr: r == travenoldzr.Motion(position=-150, target=-150, state="IDLE"),
     ["PX=100", "-250"]),
    ("move_inc_home", lambda zr: zr.move_inc_home(-5000, wait=True),
     lambda r, zr: r.position == -1500 and zr.status().home, ["<5000"]),
    ("jog", lambda zr: zr.jog("-"), lambda r, zr: r is None and zr.status().moving, ["J-"]),
    ("home", lambda zr: zr.home("-", wait=True),
     lambda r, zr: r == travenoldzr.Motion(position=0, target=None, state="IDLE")
     and zr.status().home, ["H-"]),
    ("stop, waited", lambda zr: (zr.jog("+"), zr.stop(wait=True))[1],
     lambda r, zr: r.state == "IDLE" and r.position > 0, ["J+", "STOP"]),
    ("abort", lambda zr: (zr.jog("+"), zr.abort())[1],
     lambda r, zr: r is None and zr.status().moving is False, ["J+", "ABORT"]),
    ("set_position", lambda zr: zr.set_position(-77),
     lambda r, zr: r is None and zr.status().position == -77, ["PX=-77"]),
    ("clear", lambda zr: zr.clear(), lambda r, zr: r is None, ["CLR"]),
    ("set a number", lambda zr: zr.set("current", 800),
     lambda r, zr: zr.get().current == 800, ["CUR=800"]),
    ("set a word", lambda zr: zr.set("power", "off"),
     lambda r, zr: zr.get().power == "off", ["EO=0"]),
    ("set a text with blanks, quotes and a leading dash",
     lambda zr: zr.set("device-number", '-A "7" \\'),
     lambda r, zr: zr.get().device_number == '-A "7" \\', ['DN=-A "7" \\']),
    ("send", lambda zr: zr.send("VER"), lambda r, zr: r == "V1.04", ["VER"]),
    ("send what looks like an option", lambda zr: zr.send("ID"),
     lambda r, zr: r == "ZR-SIM", ["ID"]),
    ("wait", lambda zr: (zr.move_abs(300), zr.wait())[1],
     lambda r, zr: r == travenoldzr.Motion(position=300, target=None, state="IDLE"),
     ["X300"]),
]


@pytest.mark.parametrize("what,calls,check,sent", CASES, ids=[c[0] for c in CASES])
def test_method(simulator, what, calls, check, sent):
    with simulator.open(timeout=60) as zr:
        result = calls(zr)
        assert check(result, zr), result
        commands = simulator.commands()
    # In order, though polls may come between.
    it = iter(commands)
    assert all(command in it for command in sent), commands


@pytest.mark.parametrize("command", ["--", "--help", 'A "B"\\C'])
def test_send_carries_the_text_exactly(simulator, command):
    """Whatever zrctl's words would make of it, the command reaches the controller as given."""
    with simulator.open() as zr:
        with pytest.raises(travenoldzr.Refused) as refused:
            zr.send(command)
    assert refused.value.command == command and refused.value.reply == "?CMD"
    # A raw command may be a motion: the session's end asks MST after it.
    assert simulator.commands()[:1] == [command] and simulator.commands().count(command) == 1


def test_settings_files(simulated_controller, simulator, tmp_path):
    """Saved, changed, checked, applied (dry and not) and checked again, by zrctl's rules."""
    zr = simulated_controller
    path = tmp_path / "unit 1 \"a\".json"
    assert zr.save_settings(path) == str(path)
    saved = json.loads(path.read_text())
    assert saved["settings"]["current"] == 1000
    with pytest.raises(travenoldzr.Refused):
        zr.save_settings(path)  # exists, and no force
    zr.set("current", 1200)
    zr.set("microstep", 4)
    diff = zr.diff_settings(path)
    assert not diff.match and {(d.key, d.from_, d.to) for d in diff.differences} == \
        {("current", 1200, 1000), ("microstep", 4, 1)}
    dry = zr.apply_settings(path, dry_run=True)
    assert dry.dry_run and dry.sent == [] and sorted(dry.not_sent) == ["current", "microstep"]
    assert zr.get().current == 1200
    done = zr.apply_settings(path)
    assert sorted(done.sent) == ["current", "microstep"] and done.failed is None
    assert zr.diff_settings(path) == travenoldzr.Comparison(match=True, differences=[])
    # A file that breaks a rule: Usage, and nothing sent.
    broken = tmp_path / "broken.json"
    saved["settings"]["current"] = 5000
    broken.write_text(json.dumps(saved))
    before = len(simulator.commands())
    with pytest.raises(travenoldzr.Usage) as usage:
        zr.apply_settings(broken)
    assert "settings.current" in usage.value.message and len(simulator.commands()) == before


def test_a_recording(simulator, tmp_path):
    path = tmp_path / "session.jsonl"
    with simulator.open(record=path) as zr:
        zr.move_abs(50, wait=True)
    lines = [json.loads(line) for line in path.read_text().splitlines()]
    assert lines[0]["format"] == "travenoldzr-record" and lines[0]["program"] == "zrctl"
    assert "X50" in [line.get("command") for line in lines]


def test_picked_by_id_and_device_number(simulator):
    simulator_two = {"devices": [dict(setup()["devices"][0], settings={"DN": "A-7"}),
                                 dict(setup()["devices"][0], settings={"ID": "ZR-B"})]}
    simulator.env["TRAVENOLDCOM_SIM"] = os.path.join(simulator.folder, "two.json")
    with open(simulator.env["TRAVENOLDCOM_SIM"], "w") as f:
        json.dump(simulator_two, f)
    with simulator.open(device_number="A-7") as zr:
        assert zr.get().device_number == "A-7"
    with simulator.open(id="ZR-B") as zr:
        assert zr.get().id == "ZR-B"
    with simulator.open(1) as zr:
        assert zr.get().id == "ZR-B"
    with pytest.raises(ValueError):
        simulator.open(0, id="ZR-B")
