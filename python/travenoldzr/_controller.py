"""A controller over one `zrctl session`: each method is one line of the session, answered by one
JSON object (a watch: one a reading). Every rule zrctl keeps (strict readings, waits with their
timeouts, STOP on a signal, the recording, its errors) is zrctl's own: this module only writes
lines and reads answers."""
import collections
import json
import os
import signal
import subprocess
import sys
import threading
import time
from typing import IO, Any, Deque, Dict, Iterator, List, Mapping, Optional, Union

from . import _line
from ._errors import Error, SessionError, from_json
from ._kinds import CLASSES
from ._lookup import find_zrctl, is_program
from ._readings import (Applied, Comparison, Motion, Settings, Status, applied, differences,
                        from_json as reading)

PathLike = Union[str, "os.PathLike[str]"]

# A watch is asked for in lines of this many readings (a second's worth), so one that is left
# before its end costs at most the rest of its line, however long the watch was meant to run.
WATCH_LINE = 10


class _WatchLine:
    """A watch's line whose answers are still coming: how many, and whether standing ends it."""

    def __init__(self, line: str, count: int, until_idle: bool) -> None:
        self.line, self.count, self.until_idle, self.got = line, count, until_idle, 0

    def ends_with(self, answer: Mapping[str, Any]) -> bool:
        if answer.get("exit") != 0:
            return True
        self.got += 1
        result = answer.get("result") or {}
        # zrctl's own test for idle: a status word read, with no motion bit set.
        return self.got >= self.count or (self.until_idle and result.get("moving") is False)


class Controller:
    """One controller, opened by `travenoldzr.open()`. A context manager: leaving the block, by
    its end, an exception or Ctrl-C, ends the session, which stops a motion it started (unless
    opened with leave_running) and closes the controller."""

    def __init__(self, command: List[str], env: Optional[Mapping[str, str]],
                 timeout: Optional[str]) -> None:
        self.command = command
        self._timeout = None if timeout is None else float(timeout)
        self._closed = False
        self._in_flight = False
        self._watching: Optional[_WatchLine] = None
        self._ended: Optional[Error] = None
        self._last_error: Optional[Error] = None
        self._stderr: Deque[str] = collections.deque(maxlen=200)
        #: after close(): the session's last line, {"end", "stopSent", "reply"}, and zrctl's status
        self.end: Optional[Dict[str, Any]] = None
        self.exit_status: Optional[int] = None
        self._proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE,
                                      env=None if env is None else dict(env))
        assert self._proc.stdin and self._proc.stdout and self._proc.stderr
        self._stdin: IO[bytes] = self._proc.stdin
        self._stdout: IO[bytes] = self._proc.stdout
        # Standard error is read all along, so the library's messages can never fill the pipe
        # and stall zrctl; the last lines are kept for the errors that quote them.
        self._stderr_reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._stderr_reader.start()
        # zrctl opens the controller before it reads a line, and tells nothing when that worked.
        # A line it refuses without a word to the controller ("help" is not taken in a session)
        # is answered only once the controller is open, or the process ends with the reason.
        try:
            self._ask("help")
        except BaseException:
            self.close()
            raise

    # The session.

    def _read_stderr(self) -> None:
        for raw in iter(self._proc.stderr.readline, b""):  # type: ignore[union-attr]
            self._stderr.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def _check_open(self) -> None:
        if self._closed:
            raise ValueError("the controller is closed")
        if self._ended is not None:
            raise self._ended

    def _write(self, line: str) -> None:
        try:
            self._stdin.write(line.encode("utf-8") + b"\n")
            self._stdin.flush()
        except (BrokenPipeError, OSError):
            raise self._gone() from None

    def _read(self) -> Dict[str, Any]:
        raw = self._stdout.readline()
        if not raw:
            raise self._gone()
        try:
            answer = json.loads(raw.decode("utf-8"))
        except ValueError:
            raise self._unreadable(raw.decode("utf-8", "replace")) from None
        if not isinstance(answer, dict):
            raise self._unreadable(raw.decode("utf-8", "replace"))
        if "end" in answer:
            # Only a signal ends a session while its input is open.
            self.end = answer
            raise self._gone()
        return answer

    def _ask(self, line: str) -> Dict[str, Any]:
        """The one answer of a line that is not a watch."""
        self._drain()
        self._in_flight = True
        self._write(line)
        answer = self._answer_to(line)
        self._in_flight = False
        return answer

    def _answer_to(self, line: str) -> Dict[str, Any]:
        """The next answer, which must be the line's: an answer to another would mean the
        session and this controller count lines differently, and every result after it is
        another line's."""
        answer = self._read()
        if answer.get("input") != line:
            raise self._unreadable("%s (the answer to %r)" % (json.dumps(answer), line))
        return answer

    def _drain(self) -> None:
        """The readings of a watch left before its line ended: read and let go."""
        while self._watching is not None:
            watching = self._watching
            self._in_flight = True
            answer = self._answer_to(watching.line)
            self._in_flight = False
            if watching.ends_with(answer):
                self._watching = None

    def _result(self, line: str) -> Any:
        self._check_open()
        return self._raise_on_error(self._ask(line))

    def _raise_on_error(self, answer: Mapping[str, Any]) -> Any:
        status = answer.get("exit")
        if status == 0:
            return answer.get("result")
        error = answer.get("error")
        if not isinstance(status, int) or not isinstance(error, dict):
            raise self._unreadable(json.dumps(answer))
        e = from_json(error, status, answer.get("input"), CLASSES)
        self._last_error = e
        raise e

    def _gone(self) -> Error:
        """zrctl ended: the error that ended it, or what it said on the way out. Every call after
        raises the same."""
        self._in_flight = False
        self._watching = None
        try:
            self._proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self._proc.kill()
            self._proc.wait()
        self._stderr_reader.join(timeout=5)
        status = self._proc.returncode
        self.exit_status = status
        lines = list(self._stderr)
        error: Optional[Error] = None
        if lines and lines[-1].startswith("{"):
            try:
                error = from_json(json.loads(lines[-1]), status, None, CLASSES)
            except ValueError:
                error = None
        said = "\n".join(line for line in lines if not line.startswith("{"))
        last = self._last_error
        if error is None and last is not None and last.exit_status == status:
            # The line that lost the controller ended the session: the same kind for every
            # call after it.
            error = type(last)("the session has ended: " + last.message, kind=last.kind,
                               command=last.command, reply=last.reply,
                               motion_sent=last.motion_sent, exit_status=status, input=last.input)
        if error is None:
            error = SessionError("zrctl ended (%s) without an answer%s"
                                 % (_how(status), ": " + said if said else ""),
                                 exit_status=status)
        elif said:
            error.message += "\n" + said
            error.args = (error.message,)
        self._ended = error
        return error

    def _unreadable(self, text: str) -> Error:
        """An answer this package cannot take: from here on no answer can be told for whose it
        is, so every later call raises the same, until close()."""
        error = SessionError("zrctl's session answered what is no answer: %r" % text[:500])
        self._in_flight = False  # it answered, if not in a way that can be read
        self._ended = error
        return error

    def close(self) -> None:
        """Ends the session: zrctl stops a motion the session started (unless leave_running)
        and closes the controller. Waits for zrctl to end; safe to call again."""
        if self._closed:
            return
        self._closed = True
        proc = self._proc
        if proc.poll() is None and self._in_flight and sys.platform != "win32":
            # Left in the middle of a line (Ctrl-C during a wait): its end of input would be
            # read only after the wait. The signal is zrctl's Ctrl-C: STOP, close, end. On
            # Windows the console's Ctrl-C reaches zrctl itself.
            proc.send_signal(signal.SIGINT)
        try:
            self._stdin.close()
        except OSError:
            pass
        try:
            for raw in iter(self._stdout.readline, b""):
                try:
                    answer = json.loads(raw.decode("utf-8"))
                except ValueError:
                    continue
                if isinstance(answer, dict) and "end" in answer:
                    self.end = answer
        finally:
            self._stdout.close()
            proc.wait()
            self._stderr_reader.join(timeout=5)
            self.exit_status = proc.returncode

    @property
    def stop_sent(self) -> Optional[bool]:
        """After close(): whether the session's end stopped a motion it started."""
        return None if self.end is None else bool(self.end.get("stopSent"))

    def __enter__(self) -> "Controller":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    # zrctl's commands.

    def status(self) -> Status:
        """`status`: one reading. An unreadable value raises Refused, as zrctl exits with 1."""
        return reading(Status, self._result("status"))

    def get(self) -> Settings:
        """`get`: the identity, the settings and the temperature."""
        return reading(Settings, self._result("get"))

    def _motion(self, line: str, wait: bool, timeout: Optional[object], high: Optional[object],
                low: Optional[object], accel: Optional[object]) -> Optional[Motion]:
        for name, value in (("--high", high), ("--low", low), ("--accel", accel)):
            if value is not None:
                line += " %s %d" % (name, _line.whole(value, name[2:]))
        if not isinstance(wait, bool):
            raise TypeError("wait must be True or False, not %r" % (wait,))
        if wait:
            line += " --wait"
        if timeout is not None:
            line += " --timeout " + _line.seconds(timeout, "timeout")
        result = self._result(line)
        return None if result is None else reading(Motion, result)

    def move_abs(self, position: int, *, wait: bool = False, timeout: Optional[float] = None,
                 high: Optional[int] = None, low: Optional[int] = None,
                 accel: Optional[int] = None) -> Optional[Motion]:
        """`move abs`: to `position` (steps). With wait or a timeout, returns where it stopped
        (Refused when not at the target, LimitHit on a limit, Timeout after STOP was sent)."""
        return self._motion("move abs %d" % _line.whole(position, "position"), wait, timeout,
                            high, low, accel)

    def move_inc(self, distance: int, *, wait: bool = False, timeout: Optional[float] = None,
                 high: Optional[int] = None, low: Optional[int] = None,
                 accel: Optional[int] = None) -> Optional[Motion]:
        """`move inc`: by `distance` steps."""
        return self._motion("move inc %d" % _line.whole(distance, "distance"), wait, timeout,
                            high, low, accel)

    def move_inc_home(self, distance: int, *, wait: bool = False,
                      timeout: Optional[float] = None, high: Optional[int] = None,
                      low: Optional[int] = None, accel: Optional[int] = None) -> Optional[Motion]:
        """`move inc-home`: by `distance` steps, stopping at the home input."""
        return self._motion("move inc-home %d" % _line.whole(distance, "distance"), wait,
                            timeout, high, low, accel)

    def jog(self, direction: str, *, timeout: Optional[float] = None,
            high: Optional[int] = None, low: Optional[int] = None,
            accel: Optional[int] = None) -> None:
        """`jog + | -`: at high speed until stop() or abort(); with a timeout, watched and sent
        STOP when it runs out (Timeout)."""
        self._motion("jog " + _line.quoted(_line.text(direction, "direction")), False, timeout,
                     high, low, accel)

    def home(self, direction: str, *, wait: bool = False, timeout: Optional[float] = None,
             high: Optional[int] = None, low: Optional[int] = None,
             accel: Optional[int] = None) -> Optional[Motion]:
        """`home + | -`: toward the home input; the position becomes 0 there."""
        return self._motion("home " + _line.quoted(_line.text(direction, "direction")), wait,
                            timeout, high, low, accel)

    def stop(self, *, wait: bool = False, timeout: Optional[float] = None) -> Optional[Motion]:
        """`stop`: decelerates and stops; with wait, returns where the motor stood still."""
        return self._motion("stop", wait, timeout, None, None, None)

    def abort(self) -> None:
        """`abort`: stops at once."""
        self._result("abort")

    def set_position(self, position: int) -> None:
        """`set-position`: the position counter becomes `position`, without moving."""
        self._result("set-position %d" % _line.whole(position, "position"))

    def clear(self) -> None:
        """`clear`: clears latched limit errors."""
        self._result("clear")

    def set(self, name: str, value: Union[int, str]) -> None:
        """`set NAME VALUE`: a number as an int, a word ("on", "high") or the device number as a
        str. A number given as a str is refused, as it would be read as one."""
        _line.text(name, "the setting's name")
        if isinstance(value, str):
            if name != "device-number" and _looks_numeric(value):
                raise TypeError("set %s: the value must be a whole number (int), not the str %r"
                                % (name, value))
            word = _line.quoted(_line.text(value, "the value"))
        else:
            word = str(_line.whole(value, "the value"))
        # After "--" a value starting with "-" is a value, not an option.
        self._result("set -- %s %s" % (_line.quoted(name), word))

    def send(self, command: str) -> str:
        """`send`: one command as it stands; returns its reply. A refusal raises Refused (Busy
        for ?BUSY, LimitHit for ?LIMIT) with the reply."""
        word = _line.quoted(_line.text(command, "the command"))
        # After "--" every word is a command, "--" and "--help" too.
        result = self._result("send -- " + word)
        return str(result[0]["reply"])

    def wait(self, timeout: Optional[float] = None) -> Motion:
        """`wait`: until the motor stands, without stopping anything (Timeout when it runs out)."""
        line = "wait"
        if timeout is not None:
            line += " --timeout " + _line.seconds(timeout, "timeout")
        return reading(Motion, self._result(line))

    def watch(self, *, count: Optional[int] = None, until: Optional[str] = None,
              timeout: Optional[float] = None) -> Iterator[Status]:
        """`status --watch`: readings ten times a second, usable while a motion runs; `count`
        readings, or until="idle" up to the first with the motor standing, or without end. It
        only watches. A value that cannot be read is None in its reading. Its timeout (or the
        session's) ends it with Timeout."""
        if count is not None:
            count = _line.whole(count, "count")
            if count < 1:
                raise ValueError("count must be 1 or more, not %d" % count)
        if until is not None:
            _line.text(until, "until")
        limit = timeout if timeout is not None else self._timeout
        if limit is not None:
            _line.seconds(limit, "timeout")
        self._check_open()
        return self._watch(count, until, None if limit is None else float(limit))

    def _watch(self, count: Optional[int], until: Optional[str],
               limit: Optional[float]) -> Iterator[Status]:
        deadline = None if limit is None else time.monotonic() + limit
        left = count
        while left is None or left > 0:
            n = WATCH_LINE if left is None else min(WATCH_LINE, left)
            line = "status --watch --count %d" % n
            if until is not None:
                line += " --until " + _line.quoted(until)
            if deadline is not None:
                line += " --timeout " + _line.seconds(max(0.0, deadline - time.monotonic()),
                                                      "timeout")
            self._check_open()
            self._drain()
            watching = _WatchLine(line, n, until == "idle")
            self._in_flight = True
            self._write(line)
            self._watching = watching
            while self._watching is watching:
                answer = self._answer_to(line)
                if watching.ends_with(answer):
                    self._watching = None
                self._in_flight = self._watching is not None
                result = self._raise_on_error(answer)
                yield reading(Status, result)
                if left is not None:
                    left -= 1
                if until == "idle" and result.get("moving") is False:
                    return

    def save_settings(self, path: PathLike, *, force: bool = False) -> str:
        """`settings save FILE`: the identity and every setting to a JSON file (an existing one
        only with force). Returns the file written."""
        line = "settings save" + (" --force" if force else "")
        return str(self._result(line + " -- " + _path(path))["file"])

    def apply_settings(self, path: PathLike, *, dry_run: bool = False,
                       with_device_number: bool = False) -> Applied:
        """`settings apply FILE`: sends the settings that differ from the file, each read back.
        A file that breaks a rule raises Usage with nothing sent."""
        line = "settings apply" + (" --dry-run" if dry_run else "") + \
            (" --with-device-number" if with_device_number else "")
        return applied(self._result(line + " -- " + _path(path)))

    def diff_settings(self, path: PathLike) -> Comparison:
        """`settings diff FILE`: whether the controller holds what the file says, and where
        not. Sends only queries."""
        self._check_open()
        answer = self._ask("settings diff -- " + _path(path))
        result = answer.get("result")
        # A controller that differs is exit status 1, its differences beside the error.
        if answer.get("exit") == 1 and isinstance(result, dict) and result.get("match") is False:
            return Comparison(match=False,
                              differences=differences(result.get("differences") or []))
        result = self._raise_on_error(answer)
        return Comparison(match=bool(result["match"]),
                          differences=differences(result.get("differences") or []))


def _looks_numeric(text: str) -> bool:
    try:
        float(text)
    except ValueError:
        return False
    return True


def _path(path: PathLike) -> str:
    # zrctl runs in the folder Python started it in; the script's folder may have changed.
    text = os.path.abspath(os.fspath(path))
    return _line.quoted(_line.text(text, "the file name"))


def _how(status: Optional[int]) -> str:
    if status is not None and status < 0:
        try:
            return "killed by " + signal.Signals(-status).name
        except ValueError:
            return "killed by signal %d" % -status
    return "status %s" % status


def open(index: Optional[int] = None, *, id: Optional[str] = None,
         device_number: Optional[str] = None, zrctl: Optional[str] = None,
         timeout: Optional[float] = None, record: Optional[PathLike] = None,
         leave_running: bool = False, lock_wait: Optional[float] = None,
         env: Optional[Mapping[str, str]] = None) -> Controller:
    """Opens a controller through one `zrctl session`: by its index (as `zrctl list` shows it),
    its ID or its device number, or the only one attached. `timeout` is the limit of every wait
    that gives none of its own; `record` a session recording of it all; `lock_wait` how long to
    wait for a controller another program holds. `zrctl` is the program to run (else
    TRAVENOLDZR_ZRCTL, PATH, then where the packages install it); `env` its environment.
    Raises NoController, CannotOpen, NoLibrary... as zrctl ends."""
    environ = os.environ if env is None else env
    program = find_zrctl(zrctl, platform=sys.platform, environ=environ, is_file=is_program)
    command = [program, "--json"]
    if record is not None:
        command += ["--record", os.path.abspath(os.fspath(record))]
    picked = [(flag, value) for flag, value in (("-d", index), ("--id", id),
                                                ("--device-number", device_number))
              if value is not None]
    if len(picked) > 1:
        raise ValueError("index, id and device_number pick one controller: give one of them")
    for flag, value in picked:
        word = str(_line.whole(value, "index")) if flag == "-d" else _line.text(value, flag[2:])
        command += [flag, word]
    if lock_wait is not None:
        command += ["--lock-wait", _line.seconds(lock_wait, "lock_wait")]
    command.append("session")
    seconds = None if timeout is None else _line.seconds(timeout, "timeout")
    if seconds is not None:
        command += ["--timeout", seconds]
    if leave_running:
        command.append("--leave-running")
    return Controller(command, env, seconds)
