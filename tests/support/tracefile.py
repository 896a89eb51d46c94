"""The stand-in library's exchange trace as the Python tests read it: a session recording
(docs/recording.md), which several processes may write at once, each its own session."""
import json
import os

SEND_RECV = "fnTravenoldComSendRecv"


def lines(path):
    """Every whole line of the trace, each a JSON object; none while there is no file. A line a
    program is still writing is left for the next read."""
    if not os.path.exists(path):
        return []
    with open(path, encoding="ascii") as f:
        return [json.loads(line) for line in f if line.endswith("\n")]


def calls(path):
    """The calls in the order they returned: every line but the sessions' first lines."""
    return [line for line in lines(path) if "format" not in line]


def commands(path):
    """The commands of the exchanges, in order."""
    return [c["command"] for c in calls(path) if c.get("fn") == SEND_RECV]
