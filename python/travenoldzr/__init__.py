"""travenoldzr: a ZR controller from Python, over `zrctl session`.

    import travenoldzr

    with travenoldzr.open() as zr:
        zr.move_abs(1000, wait=True)
        print(zr.status().position)

Each method is the zrctl command of its name; each failure an exception of its kind
(travenoldzr.Timeout, LimitHit, Busy, ...), all of them travenoldzr.Error.
"""
from . import _kinds
from ._controller import Controller, open
from ._errors import Error, SessionError, ZrctlNotFound
from ._kinds import *  # noqa: F401,F403  (one class a kind, from cli/Exit.h)
from ._kinds import CLASSES, EXIT_STATUSES
from ._lookup import ENVIRONMENT_VARIABLE, find_zrctl
from ._readings import Applied, Comparison, Difference, Failure, Motion, Settings, Status
from ._version import __version__

__all__ = ["Applied", "CLASSES", "Comparison", "Controller", "Difference", "ENVIRONMENT_VARIABLE",
           "EXIT_STATUSES", "Error", "Failure", "Motion", "SessionError", "Settings", "Status",
           "ZrctlNotFound", "__version__", "find_zrctl", "open"]
__all__ += _kinds.__all__
