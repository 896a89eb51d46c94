"""The error every failure of a command is raised as, and the subclasses' common ground."""
from typing import Any, List, Mapping, Optional, Type


class Error(Exception):
    """A command zrctl did not carry out as asked: what its JSON error says.

    `kind` is the JSON error's kind, one for each of zrctl's exit statuses (`exit_status`);
    `command` and `reply` the controller exchange concerned, when there is one; `motion_sent`
    true once a motion went out in this session (the motor may be moving); `input` the session's
    line that failed. A subclass exists for every kind (travenoldzr.Timeout, ...).
    """

    kind: str = "failed"
    exit_status: Optional[int] = 1

    def __init__(self, message: str, *, kind: Optional[str] = None,
                 command: Optional[str] = None, reply: Optional[str] = None,
                 motion_sent: bool = False, exit_status: Optional[int] = None,
                 input: Optional[str] = None) -> None:
        super().__init__(message)
        self.message = message
        if kind is not None:
            self.kind = kind
        if exit_status is not None:
            self.exit_status = exit_status
        self.command = command
        self.reply = reply
        self.motion_sent = motion_sent
        self.input = input

    def __str__(self) -> str:
        return self.message


class ZrctlNotFound(Error, FileNotFoundError):
    """No zrctl where it was looked for; `looked` lists the places, in order."""

    kind = "zrctlNotFound"
    exit_status = None

    def __init__(self, message: str, looked: List[str]) -> None:
        Error.__init__(self, message)
        self.looked = looked


class SessionError(Error):
    """zrctl's session did something this package cannot read: an answer that is no JSON, or it
    ended without answering. The message says what came, and zrctl's standard error."""

    kind = "session"
    exit_status = None


def from_json(error: Mapping[str, Any], exit_status: int, input: Optional[str],
              classes: Mapping[str, Type[Error]]) -> Error:
    """The exception for a JSON error: its kind's class, or Error itself for a kind this package
    does not know (a zrctl newer than it), so no failure ever passes as another."""
    kind = str(error.get("kind", "failed"))
    cls = classes.get(kind, Error)
    return cls(str(error.get("message", "")), kind=kind,
               command=_text(error.get("command")), reply=_text(error.get("reply")),
               motion_sent=bool(error.get("motionSent", False)), exit_status=exit_status,
               input=input)


def _text(value: Any) -> Optional[str]:
    return None if value is None else str(value)
