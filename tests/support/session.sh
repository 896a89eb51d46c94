# Sourced by the tests that drive the real program under a display of their own: starts Xvfb
# (scripts/xvfb.sh) and gives a work folder, the program's process, its exchange trace, and the
# waits and checks they all make. Before sourcing, a test may set
#   label        what a failure names (the scenario or mode)
#   wait_limit   how long the waits give the program, in tenths of a second (default 300)
#   key_delay    milliseconds between keys (default 60)
#   focus_pause  seconds a window is given after it gets the keyboard (default 0.2)
# A test may also define, before or after sourcing (each is looked up when it is called),
# `cleanup_more`, called on exit before the work folder goes, and `window_ready ID TITLE`, which
# `focus` calls before it gives a window the keyboard (and tests/support/reader.sh's
# `focus_control`). choose_device (scripts/xvfb.sh) goes through `focus` too; reader.sh replaces
# it with one that finds the selection window's controls by name.
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/xvfb.sh"
: "${label:=}" "${wait_limit:=300}" "${key_delay:=60}" "${focus_pause:=0.2}"

start_xvfb || { echo "FAIL [$label]: no Xvfb"; exit 1; }
work=$(mktemp -d)
pid=
trace=$work/trace.txt

# Runs before the display stops, which at_exit does after it.
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
  if declare -F cleanup_more >/dev/null; then cleanup_more; fi
  rm -rf "$work"
}
at_exit cleanup

fail() {
  echo "FAIL [$label]: $*"
  if [ -s "$work/out.txt" ]; then
    echo "--- program output"
    tail -n 20 "$work/out.txt"
  fi
  echo "--- trace (last 40 lines)"
  tail -n 40 "$trace" 2>/dev/null || true
  xvfb_report
  exit 1
}

# Starts $program on a simulated set-up given as JSON, with a state folder of its own: its
# controllers are ones no other test or program has open or has moved. A test that starts the
# program otherwise (under Wine, say) defines its own start after sourcing this.
start() {
  printf '%s\n' "$1" > "$work/setup.json"
  mkdir -p "$work/state"
  TRAVENOLDCOM_SIM=$work/setup.json TRAVENOLDCOM_TRACE=$trace TRAVENOLDCOM_STATE=$work/state \
    "$program" >"$work/out.txt" 2>&1 &
  pid=$!
}

# Waits for a line matching the pattern to appear in the trace, while the program runs.
wait_trace() {
  local pattern=$1
  for _ in $(seq 1 "$wait_limit"); do
    grep -qE -- "$pattern" "$trace" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -qE -- "$pattern" "$trace" 2>/dev/null || fail "no trace line matching: $pattern"
}

keys() { xdotool key --delay "$key_delay" "$@"; }

# Waits for the window with this title and gives it the keyboard. A program built with the
# sanitizers, on a machine busy with other tests, can take seconds to show its first window.
focus() {
  local id
  id=$(wait_window "$1" "$wait_limit") || fail "no window \"$1\""
  if declare -F window_ready >/dev/null; then window_ready "$id" "$1"; fi
  xdotool windowfocus --sync "$id"
  sleep "$focus_pause"
}

# Waits for the program to end; checks its exit status (a number, or "nonzero").
expect_exit() {
  local want=$1 status=0
  for _ in $(seq 1 "$wait_limit"); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "the program did not end"
  wait "$pid" || status=$?
  pid=
  if [ "$want" = nonzero ]; then
    [ "$status" -ne 0 ] || fail "exit status 0, expected a failure status"
  else
    [ "$status" -eq "$want" ] || fail "exit status $status, expected $want"
  fi
}

# The commands of the exchanges, in order. The trace is a session recording; its writer puts the
# keys of a line in a fixed order, so patterns here and in the tests match its lines as text.
commands() {
  sed -nE 's/.*"fn":"fnTravenoldComSendRecv","handle":-?[0-9]+,"commandLength":-?[0-9]+,"replyLength":-?[0-9]+,"command":"([^"]*)".*/\1/p' "$trace"
}

# The panel read the controller's settings back as it opened it: the first eleven exchanges.
expect_readback() {
  local got
  got=$(commands | sed -n '1,11p' | tr '\n' ' ')
  [ "$got" = "ID VER DN MX POL EO HSPD LSPD ACC CUR ACR " ] || fail "read-back was: $got"
}
