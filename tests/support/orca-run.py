"""Starts the screen reader with what it speaks written to a file, a line as it goes.

Its own debug option writes the log in blocks: the last words spoken could wait in the buffer
until it spoke again, and a test waiting on them would wait for nothing. This starts it as its
command does, with the log line-buffered and only at the level its speech is written at. It does
not look for other instances of itself, as the command does, so that it neither stops nor waits
for one that runs outside the test's session.

  orca-run.py LOG PREFS_DIR
"""

import sys

from orca import debug

debug.debugLevel = debug.LEVEL_INFO
debug.debugFile = open(sys.argv[1], "w", buffering=1, encoding="utf-8")

from orca import orca  # noqa: E402  (after the log is set: it logs as it loads)

manager = orca.getSettingsManager()
manager.activate(sys.argv[2], {})
sys.path.insert(0, manager.getPrefsDir())
sys.exit(orca.main())
