"""A session's line made from Python values: numbers checked whole before anything is sent, text
quoted as zrctl splits a line into words, and nothing that could end the line early."""
import math
import numbers
from typing import Optional, Union

# What would cut the line, or that no command can carry: the session refuses a NUL, and a line
# feed or a carriage return would make a second line of what follows it.
_FORBIDDEN = {"\n": "a line feed", "\r": "a carriage return", "\0": "a NUL character"}


def whole(value: object, what: str) -> int:
    """A whole number, as zrctl takes one; a bool, a float (2.0 too) or a string is a mistake to
    be told, never rounded or read behind the caller's back."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError("%s must be a whole number (int), not %s %r"
                        % (what, type(value).__name__, value))
    return int(value)


def seconds(value: object, what: str) -> str:
    """Seconds as zrctl takes them: not below 0, to the millisecond."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a number of seconds, not %s %r"
                        % (what, type(value).__name__, value))
    number = float(value)
    if not math.isfinite(number) or number < 0:
        raise ValueError("%s must be 0 seconds or more, not %r" % (what, value))
    ms = round(number * 1000)
    return "%d.%03d" % divmod(ms, 1000)


def text(value: object, what: str) -> str:
    """A text that goes into a line as one word: it may hold anything but what would end the
    line."""
    if not isinstance(value, str):
        raise TypeError("%s must be a str, not %s %r" % (what, type(value).__name__, value))
    for character, name in _FORBIDDEN.items():
        if character in value:
            raise ValueError("%s holds %s, which would end the session's line: %r"
                             % (what, name, value))
    return value


def quoted(word: str) -> str:
    """The word as zrctl's line splitting gives it back whole: in double quotes, where a
    backslash takes the next character as it stands (cli/Request.cpp, splitLine)."""
    return '"' + word.replace("\\", "\\\\").replace('"', '\\"') + '"'


def option(name: str, value: Optional[Union[int, str]]) -> str:
    return "" if value is None else " %s %s" % (name, value)
