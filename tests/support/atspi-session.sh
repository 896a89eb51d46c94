#!/usr/bin/env bash
# Runs a command as under a desktop with a screen reader: on an Xvfb display of its own, in a
# D-Bus session of its own with the accessibility (AT-SPI) bus up, and with Qt programs exposing
# their accessibility tree to it. tests/support/atspi.py reads that tree from inside.
# Usage: atspi-session.sh [--no-display] <command> [args...]
#   --no-display: the command starts a display of its own (as tests/support/session.sh does).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${ATSPI_SESSION:-}" ]; then
  . "$here/../../scripts/xvfb.sh"
  if [ "${1:-}" = --no-display ]; then
    shift
  else
    start_xvfb || { echo "FAIL: no Xvfb"; exit 1; }
  fi
  # The accessibility bus listens on a socket at a fixed name in the user's runtime folder (the
  # cache folder when there is none): two sessions at once, two tests or a test and a benchmark,
  # took each other's bus over, and the reader then found none. A folder of the session's own.
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
  at_exit 'rm -rf "$XDG_RUNTIME_DIR"'
  # Qt switches its bridge on only when the desktop says a screen reader runs; no desktop here.
  export QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  export ATSPI_SESSION=1 NO_AT_BRIDGE=0
  # Not exec: the display's clean-up runs when this shell exits.
  status=0
  dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi

# Inside the session: the accessibility bus the toolkits and the reader meet on. Asking for its
# address starts it (at-spi-bus-launcher, through the session's service files) before the program
# starts, so the program finds it at once.
for _ in $(seq 1 50); do
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    >/dev/null 2>&1 && break
  sleep 0.1
done
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
  >/dev/null 2>&1 || { echo "FAIL: no accessibility bus (package at-spi2-core)"; exit 1; }
"$@"
