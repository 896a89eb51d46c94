"""Each kind of zrctl's errors raised as its exception, from a fault of the simulated controller
that causes it, with the command, reply and motion_sent zrctl gave; and what a call sends after
the controller was lost."""
import os
import signal
import threading

import pytest

import travenoldzr
from conftest import setup, wait_for

# (what, set-up, the calls, the exception, a check of it, a check of the commands sent)
CASES = [
    ("a refusal", setup(), lambda zr: zr.send("BOGUS"), travenoldzr.Refused,
     lambda e: e.command == "BOGUS" and e.reply == "?CMD" and e.exit_status == 1,
     lambda sent: sent[:1] == ["BOGUS"]),
    ("an unreadable position", setup(replies={"PX": "12abc"}), lambda zr: zr.status(),
     travenoldzr.Refused, lambda e: e.command == "PX" and e.reply == "12abc",
     lambda sent: "PX" in sent),
    ("?BUSY", setup(replies={"X10": "?BUSY"}), lambda zr: zr.move_abs(10), travenoldzr.Busy,
     lambda e: e.command == "X10" and e.reply == "?BUSY" and e.exit_status == 6,
     lambda sent: "X10" in sent),
    ("?LIMIT", setup(), lambda zr: (zr.move_abs(30000, wait=True)), travenoldzr.LimitHit,
     lambda e: e.kind == "limit" and e.motion_sent and "limit" in e.message,
     lambda sent: "X30000" in sent),
    ("a home that ends on a limit", setup(axis={"home": None, "minusLimit": -300}),
     lambda zr: zr.home("-", wait=True), travenoldzr.LimitHit, lambda e: e.exit_status == 7,
     lambda sent: "H-" in sent),
    ("a move toward a latched limit",
     setup(), lambda zr: (pytest.raises(travenoldzr.LimitHit, zr.move_abs, 30000, wait=True),
                          zr.move_abs(30000)),
     travenoldzr.LimitHit, lambda e: e.command == "X30000" and e.reply == "?LIMIT",
     lambda sent: sent.count("X30000") == 2),
    ("a wait that runs out", setup(), lambda zr: zr.move_abs(100000, timeout=0.3),
     travenoldzr.Timeout, lambda e: e.motion_sent and "STOP sent" in e.message,
     lambda sent: sent[-1] == "STOP"),
    ("a stuck status word", setup(replies={"MST": "1"}),
     lambda zr: zr.move_abs(100, wait=True, timeout=0.3), travenoldzr.Timeout,
     lambda e: e.exit_status == 8, lambda sent: "STOP" in sent),
    ("a home with no home input", setup(axis={"home": None, "minusLimit": None}),
     lambda zr: zr.home("-", timeout=0.3), travenoldzr.Timeout, lambda e: e.motion_sent,
     lambda sent: "STOP" in sent),
    ("no reply before any motion", setup(faults={"noReplyTo": ["MST"]}),
     lambda zr: zr.status(), travenoldzr.NoReply,
     lambda e: type(e) is travenoldzr.NoReply and e.command == "MST" and not e.motion_sent,
     lambda sent: "X100" not in sent),
    ("no reply after a motion", setup(faults={"noReplyTo": ["PX"]}),
     lambda zr: zr.move_abs(100, wait=True), travenoldzr.NoReplyAfterMotion,
     lambda e: e.command == "PX" and e.motion_sent and "may still be moving" in e.message,
     lambda sent: "X100" in sent),
    ("the cable pulled during a move", setup(faults={"noReplyFrom": 12}),
     lambda zr: zr.move_abs(5000, wait=True), travenoldzr.NoReplyAfterMotion,
     lambda e: e.exit_status == 10 and isinstance(e, travenoldzr.NoReply),
     lambda sent: "X5000" in sent),
    ("a setting out of its rule", setup(), lambda zr: zr.set("microstep", 3),
     travenoldzr.Usage, lambda e: e.exit_status == 2 and "microstep" in e.message,
     lambda sent: sent == []),
    ("a number out of 32 bits", setup(), lambda zr: zr.move_abs(1 << 31), travenoldzr.Usage,
     lambda e: "32-bit" in e.message, lambda sent: sent == []),
]


@pytest.mark.parametrize("what,device_setup,calls,raised,check,sent", CASES,
                         ids=[c[0] for c in CASES])
def test_kind(tmp_path, what, device_setup, calls, raised, check, sent):
    simulator = travenoldzr.testing.Simulator(str(tmp_path), device_setup)
    with simulator.open(timeout=30) as zr:
        with pytest.raises(raised) as error:
            calls(zr)
        commands = simulator.commands()
    e = error.value
    assert isinstance(e, travenoldzr.Error) and e.kind == raised.kind and check(e), repr(vars(e))
    assert sent(commands), commands


@pytest.mark.simulator(setup(faults={"noReplyFrom": 12}))
def test_after_the_cable_is_pulled_every_call_says_so(simulator):
    zr = simulator.open()
    with pytest.raises(travenoldzr.NoReplyAfterMotion):
        zr.move_abs(5000, wait=True)
    sent = len(simulator.commands())
    for call in (zr.status, zr.get, lambda: zr.move_abs(0)):
        with pytest.raises(travenoldzr.NoReplyAfterMotion) as later:
            call()
        assert "the session has ended" in later.value.message
    assert len(simulator.commands()) == sent and zr._proc.poll() == 10
    zr.close()
    with pytest.raises(ValueError):
        zr.status()


# (what, set-up, the options of open(), the exception, a text its message holds, the commands)
OPEN_CASES = [
    ("opening fails", setup(failOpen=True), {}, travenoldzr.CannotOpen,
     "cannot open controller 0", []),
    ("no such ID", setup(), {"id": "nobody"}, travenoldzr.NoController, "nobody", ["ID"]),
    ("an index out of range", setup(), {"index": 3}, travenoldzr.NoController, "3", []),
    ("no ZR controller", {"devices": [{"product": "Travenold QX-9"}]}, {},
     travenoldzr.NoController, "no ZR controller", []),
]


@pytest.mark.parametrize("what,device_setup,options,raised,text,sent", OPEN_CASES,
                         ids=[c[0] for c in OPEN_CASES])
def test_open_fails(tmp_path, what, device_setup, options, raised, text, sent):
    simulator = travenoldzr.testing.Simulator(str(tmp_path), device_setup)
    index = options.pop("index", None)
    with pytest.raises(raised) as error:
        travenoldzr.open(index, zrctl=simulator.zrctl, env=simulator.env, **options)
    assert text in error.value.message and error.value.exit_status == raised.exit_status
    assert simulator.commands() == sent


@pytest.mark.simulator(setup())
def test_in_use_names_the_holder(simulator):
    with simulator.open() as holder:
        with pytest.raises(travenoldzr.CannotOpen) as error:
            simulator.open()
        assert "in use by zrctl (process %d)" % holder._proc.pid in error.value.message
        # With a lock wait, it is opened once the holder lets go.
        threading.Timer(0.5, holder.close).start()
        with simulator.open(lock_wait=20) as second:
            assert second.status().state == "IDLE"


def test_no_library(tmp_path, build_dir):
    """A library without one of the six functions: NoLibrary, as zrctl exits with 5."""
    simulator = travenoldzr.testing.Simulator(str(tmp_path), setup())
    env = dict(simulator.env,
               LD_LIBRARY_PATH=os.path.join(build_dir, "without", "fnTravenoldComClose"))
    with pytest.raises(travenoldzr.NoLibrary) as error:
        travenoldzr.open(zrctl=simulator.zrctl, env=env)
    assert error.value.exit_status == 5 and "fnTravenoldComClose" in error.value.message


@pytest.mark.simulator(setup())
def test_interrupted(simulator):
    """Ctrl-C reaching zrctl during a wait: STOP, then Interrupted for the line."""
    zr = simulator.open()
    threading.Thread(target=lambda: wait_for(lambda: "X100000" in simulator.commands()) and
                     zr._proc.send_signal(signal.SIGINT)).start()
    with pytest.raises(travenoldzr.Interrupted) as error:
        zr.move_abs(100000, wait=True)
    assert error.value.exit_status == 130 and error.value.motion_sent
    sent = simulator.commands()
    assert "STOP" in sent[sent.index("X100000"):], sent
    zr.close()
    assert zr.exit_status == -signal.SIGINT and zr.end["end"] == "SIGINT"


# What a zrctl that is not as this package knows it might answer, after the answer to the first
# line (the readiness probe, "help").
STRANGE_ANSWERS = [
    ("another line's answer", '{"input": "get", "exit": 0, "result": null}'),
    ("no JSON", "Segmentation fault"),
    ("JSON that is no object", "[1, 2]"),
    ("an exit without its error", '{"input": "status", "exit": 1}'),
]


@pytest.mark.parametrize("what,answer", STRANGE_ANSWERS, ids=[c[0] for c in STRANGE_ANSWERS])
def test_an_answer_that_is_none(tmp_path, what, answer):
    """SessionError, for that call and every one after: the answers can no longer be matched to
    their lines."""
    fake = tmp_path / "zrctl"
    fake.write_text("#!/bin/sh\nread line\n"
                    "echo '{\"input\": \"help\", \"exit\": 2, \"error\": {}}'\n"
                    "read line\necho '%s'\nread line\necho '%s'\ncat >/dev/null\n"
                    % (answer, '{"input": "status", "exit": 0, "result": {}}'))
    fake.chmod(0o755)
    zr = travenoldzr.open(zrctl=str(fake))
    with pytest.raises(travenoldzr.SessionError) as error:
        zr.status()
    assert repr(answer[:20])[1:-1] in error.value.message or answer[:20] in error.value.message
    with pytest.raises(travenoldzr.SessionError):
        zr.status()
    zr.close()
    assert zr.exit_status == 0
