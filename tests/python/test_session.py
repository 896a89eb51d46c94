"""The session around the calls: leaving the block stops the block's motion (by its end, an
exception, Ctrl-C); what may not go into a line is refused with nothing sent; a watch streams
during a move; the fixture gives each test a controller of its own."""
import os
import signal
import threading

import pytest

import travenoldzr
from conftest import setup, wait_for

pytestmark = pytest.mark.simulator(setup())


class Planted(Exception):
    pass


def leave_by_end(zr, simulator):
    zr.move_abs(100000)


def leave_by_exception(zr, simulator):
    zr.jog("+")
    raise Planted()


def leave_by_ctrl_c_during_a_wait(zr, simulator):
    # Ctrl-C reaching only Python (a signal to this process), while zrctl waits for the move.
    threading.Thread(target=lambda: wait_for(lambda: "X100000" in simulator.commands()) and
                     os.kill(os.getpid(), signal.SIGINT)).start()
    zr.move_abs(100000, wait=True)


def leave_after_the_motion_ended(zr, simulator):
    zr.move_abs(100, wait=True)


# (how the block is left, what it raises, STOP expected at the end, zrctl's exit status)
LEAVING = [
    (leave_by_end, None, True, 0),
    (leave_by_exception, Planted, True, 0),
    (leave_by_ctrl_c_during_a_wait, KeyboardInterrupt, True, -signal.SIGINT),
    (leave_after_the_motion_ended, None, False, 0),
]


@pytest.mark.parametrize("leave,raised,stopped,status", LEAVING,
                         ids=[c[0].__name__ for c in LEAVING])
def test_leaving_the_block(simulator, leave, raised, stopped, status):
    if raised is None:
        with simulator.open() as zr:
            leave(zr, simulator)
    else:
        with pytest.raises(raised):
            with simulator.open() as zr:
                leave(zr, simulator)
    calls = simulator.calls()
    sent = simulator.commands()
    assert (sent[-1] == "STOP") == stopped, sent[-3:]
    assert calls[-1]["fn"] == "fnTravenoldComClose" and calls[-1]["result"] == 1
    assert zr.exit_status == status and zr.stop_sent is stopped
    # The motor stands afterwards, or stands where it was taken.
    with simulator.open() as after:
        assert wait_for(lambda: after.status().moving is False)


def test_leave_running(simulator):
    with simulator.open(leave_running=True) as zr:
        zr.jog("+")
    assert "STOP" not in simulator.commands() and zr.stop_sent is False
    with simulator.open() as after:
        assert after.status().moving
        after.stop(wait=True)


# (the call, the exception) each refused before anything goes out
REFUSED = [
    (lambda zr: zr.move_abs(2.5), TypeError),
    (lambda zr: zr.move_abs(2.0), TypeError),
    (lambda zr: zr.move_abs(True), TypeError),
    (lambda zr: zr.move_abs("5"), TypeError),
    (lambda zr: zr.move_inc(1e3), TypeError),
    (lambda zr: zr.move_abs(5, high=2000.0), TypeError),
    (lambda zr: zr.move_abs(5, accel=False), TypeError),
    (lambda zr: zr.set_position("0"), TypeError),
    (lambda zr: zr.set("current", 800.0), TypeError),
    (lambda zr: zr.set("current", "800"), TypeError),
    (lambda zr: zr.set("current", True), TypeError),
    (lambda zr: zr.move_abs(5, wait=1), TypeError),
    (lambda zr: zr.move_abs(5, timeout="1"), TypeError),
    (lambda zr: zr.move_abs(5, timeout=-1), ValueError),
    (lambda zr: zr.watch(count=2.0), TypeError),
    (lambda zr: zr.watch(count=0), ValueError),
    (lambda zr: zr.send("ID\nX100000"), ValueError),
    (lambda zr: zr.send("X100000\r"), ValueError),
    (lambda zr: zr.send("X1\0"), ValueError),
    (lambda zr: zr.send(b"ID"), TypeError),
    (lambda zr: zr.set("device-number", "7\nmove abs 100000"), ValueError),
    (lambda zr: zr.set("current\n", 800), ValueError),
    (lambda zr: zr.jog("+\n"), ValueError),
    (lambda zr: zr.save_settings("a\nb.json"), ValueError),
]


@pytest.mark.parametrize("call,raised", REFUSED, ids=[str(i) for i in range(len(REFUSED))])
def test_refused_with_nothing_sent(simulator, call, raised):
    with simulator.open() as zr:
        before = simulator.calls()
        with pytest.raises(raised):
            call(zr)
        # Nothing reached the library, and the session still answers its next line whole.
        assert simulator.calls() == before
        assert zr.status().position == 0
    assert "X100000" not in simulator.commands()


def test_a_watch_during_a_move(simulated_controller):
    zr = simulated_controller
    zr.move_abs(3000)
    readings = list(zr.watch(until="idle"))
    positions = [r.position for r in readings]
    assert len(readings) >= 3 and [r.moving for r in readings] == [True] * (len(readings) - 1) \
        + [False]
    # A reading asks PX before MST: the last one's position may be a step short of where the
    # motor came to stand.
    assert positions == sorted(positions) and zr.status().position == 3000
    times = [r.time_ms for r in readings]
    assert all(a < b for a, b in zip(times, times[1:]))


def test_a_watch_of_a_count_across_its_lines(simulated_controller):
    zr = simulated_controller
    zr.jog("+")
    readings = list(zr.watch(count=23))
    assert len(readings) == 23 and all(r.moving for r in readings)
    times = [r.time_ms for r in readings]
    assert all(a < b for a, b in zip(times, times[1:]))


def test_a_watch_left_early(simulated_controller):
    """The readings still coming for it are let go: the next call gets its own answer."""
    zr = simulated_controller
    zr.jog("-")
    for n, reading in enumerate(zr.watch()):
        if n == 2:
            break
    status = zr.status()
    assert status.time_ms is None and status.moving
    assert zr.send("ID") == "ZR-SIM"


@pytest.mark.simulator(setup(replies={"MST": "12abc"}))
def test_a_watch_shows_what_it_cannot_read(simulated_controller):
    readings = list(simulated_controller.watch(count=2))
    assert [(r.status, r.moving, r.state, r.status_reply) for r in readings] == \
        [(None, None, None, "12abc")] * 2
    assert readings[0].position == 0


def test_a_watch_that_times_out(simulated_controller, simulator):
    zr = simulated_controller
    zr.jog("+")
    readings = []
    with pytest.raises(travenoldzr.Timeout):
        for reading in zr.watch(timeout=1.5):
            readings.append(reading)
    assert len(readings) >= 10 and "STOP" not in simulator.commands()
    assert zr.status().moving


FOLDERS = []


@pytest.mark.parametrize("turn", [1, 2])
def test_the_fixture_gives_each_test_a_fresh_controller(simulated_controller, simulator, turn):
    zr = simulated_controller
    assert zr.status().position == 0 and zr.get().current == 1000
    zr.set("current", 1500)
    zr.move_abs(1234, wait=True)
    FOLDERS.append(simulator.state)
    assert len(set(FOLDERS)) == len(FOLDERS)
