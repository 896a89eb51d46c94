#!/usr/bin/env bash
# End-to-end tests of the real program on the stand-in library, under a display of their own,
# driven by the keyboard as a user would and checked through the library's exchange trace.
# Usage: e2e.sh <program> <scenario>
set -euo pipefail
program=$1
scenario=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/xvfb.sh"

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
  kill "${XVFB_PID:-}" 2>/dev/null || true
  rm -rf "$work"
}
trace=$work/trace.txt
# Controllers of its own, which no other test or program has open or has moved.
export TRAVENOLDCOM_STATE=$work/state

fail() {
  echo "FAIL [$scenario]: $*"
  echo "--- trace (last 40 lines)"
  tail -n 40 "$trace" 2>/dev/null || true
  exit 1
}

# Starts the program on a simulated set-up given as JSON.
start() {
  printf '%s\n' "$1" > "$work/setup.json"
  TRAVENOLDCOM_SIM=$work/setup.json TRAVENOLDCOM_TRACE=$trace "$program" \
    >"$work/out.txt" 2>&1 &
  pid=$!
}

# Waits, up to a generous bound, for a line matching the pattern to appear in the trace.
wait_trace() {
  local pattern=$1
  for _ in $(seq 1 300); do
    grep -qE -- "$pattern" "$trace" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -qE -- "$pattern" "$trace" 2>/dev/null || fail "no trace line matching: $pattern"
}

focus() {
  local id
  id=$(wait_window "$1") || fail "no window \"$1\""
  xdotool windowfocus --sync "$id"
  sleep 0.2
}

keys() { xdotool key --delay 60 "$@"; }

# Waits for the program to end; checks its exit status.
expect_exit() {
  local want=$1 status=0
  for _ in $(seq 1 100); do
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

# The commands of the exchanges, in order.
commands() { sed -nE 's/.*fnTravenoldComSendRecv handle=[0-9]+ command="([^"]*)".*/\1/p' "$trace"; }

# Picks list entry N (1-based) in the selection window by the keyboard and presses OK.
choose() {
  focus "Select Device"
  # Tab, Tab reaches the list; Space selects its current (first) entry; Down moves on.
  keys Tab Tab space
  for _ in $(seq 2 "$1"); do keys Down; done
  keys shift+Tab shift+Tab space
}

readback='^ID VER DN MX POL EO HSPD LSPD ACC CUR ACR$'

start_xvfb || fail "no Xvfb"
trap cleanup EXIT  # after start_xvfb, whose own trap this one includes

case $scenario in
startup)
  # Two ZR controllers and one other model: the second ZR entry is index 2.
  start '{"devices": [
    {"product": "Travenold ZR-1 first"},
    {"product": "Travenold QX-9 other"},
    {"product": "travenold zr-1 second", "settings": {"ID": "SECOND", "DN": "7"}}]}'
  choose 2
  wait_trace 'fnTravenoldComOpen index=2 handle=102 result=1'
  wait_trace 'command="MST"'
  [[ $(commands | head -n 11 | tr '\n' ' ' | sed 's/ $//') =~ $readback ]] \
    || fail "read-back was: $(commands | head -n 11 | tr '\n' ' ')"
  grep -q 'command="ID" reply="SECOND"' "$trace" || fail "read back from the wrong controller"
  grep -q 'fnTravenoldComSetTimeouts read=1000 write=1000' "$trace" || fail "time-outs not set"
  # Exit has the focus when the panel opens.
  focus "Travenold ZR Test V.104"
  keys space
  expect_exit 0
  tail -n 1 "$trace" | grep -q 'fnTravenoldComClose handle=102 result=1' || fail "not closed last"
  ;;

absolute-move)
  # Time on the controller moves 1 ms per exchange, so the move's course is exact.
  start '{"devices": [{"product": "Travenold ZR-1", "virtualClockStepUs": 1000}]}'
  choose 1
  focus "Travenold ZR Test V.104"
  wait_trace 'command="MST"'
  # From Exit: High Speed, Position, ABS.
  keys Tab Tab Tab space
  wait_trace 'command="X1000" reply="OK"'
  wait_trace 'command="PX" reply="1000"'
  wait_trace 'command="MST" reply="0".*sim_us=([2-9][0-9]{3}|[0-9]{5,})'
  moves=$(commands | grep -E '^(HSPD|LSPD|ACC)=|^X' | tr '\n' ' ')
  [[ $moves == "HSPD=1000 LSPD=100 ACC=1000 X1000 " ]] || fail "profile and move: $moves"
  after=$(sed -n '/command="X1000"/,$p' "$trace")
  for word in 2 1 4; do
    grep -q "command=\"MST\" reply=\"$word\"" <<<"$after" || fail "no status $word during the move"
  done
  # Accelerating first, then cruising, then decelerating, then idle at 1000.
  order=$(grep -oE 'command="MST" reply="[0-9]+"' <<<"$after" | grep -oE '[0-9]+"$' | tr -d '"' \
          | uniq | tr '\n' ' ')
  [[ $order == "2 1 4 0 "* ]] || fail "status course: $order"
  keys shift+Tab shift+Tab shift+Tab space
  expect_exit 0
  tail -n 1 "$trace" | grep -q 'fnTravenoldComClose' || fail "not closed last"
  ;;

console)
  start '{"devices": [{"product": "Travenold ZR-1"}]}'
  choose 1
  focus "Travenold ZR Test V.104"
  wait_trace 'command="MST"'
  # Backwards from Exit: Plot, limit polarity, four small buttons, Send, Reply, Command.
  keys shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab
  xdotool type --delay 40 'VER'
  keys Return
  wait_trace 'command="VER" reply="V1.04"'
  keys ctrl+a
  xdotool type --delay 40 'HSPD=2500'
  keys Return
  wait_trace 'command="HSPD=2500" reply="OK"'
  keys ctrl+a BackSpace Return
  sleep 0.5
  [ "$(commands | grep -c '^$' || true)" -eq 0 ] || fail "an empty command went out"
  kill -0 "$pid" 2>/dev/null || fail "the program ended"
  ;;

pulled-cable)
  # The cable goes at the 40th exchange, while the panel polls.
  start '{"devices": [{"product": "Travenold ZR-1", "faults": {"noReplyFrom": 40}}]}'
  choose 1
  wait_trace 'reply=none'
  focus "TravenoldZR"
  keys space
  expect_exit nonzero
  tail -n 1 "$trace" | grep -q 'fnTravenoldComClose handle=100 result=1' || fail "not closed"
  # Nothing went out while the message waited.
  sed -n '/reply=none/,$p' "$trace" | sed 1d | grep -q SendRecv && fail "exchanges after the loss"
  [ "$(grep -c SendRecv "$trace")" -eq 40 ] || fail "expected 40 exchanges"
  ;;

open-fails)
  start '{"devices": [{"product": "Travenold ZR-1", "failOpen": true}]}'
  choose 1
  wait_trace 'fnTravenoldComOpen index=0 handle=- result=0'
  focus "TravenoldZR"
  keys space
  expect_exit nonzero
  grep -qE 'SendRecv|Close' "$trace" && fail "talked to or closed a controller never opened"
  ;;

no-device)
  for setup in '{"devices": []}' '{"devices": [{"product": "Travenold QX-9"}]}'; do
    start "$setup"
    wait_trace 'fnTravenoldComGetNumDevices'
    focus "TravenoldZR"
    keys space
    expect_exit nonzero
    grep -qE 'Open|SendRecv' "$trace" && fail "went past the search"
    rm -f "$trace"
  done
  ;;

*)
  fail "unknown scenario"
  ;;
esac
echo "ok [$scenario]"
