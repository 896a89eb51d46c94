#!/usr/bin/env bash
# End-to-end tests of the real program on the stand-in library, under a display of their own,
# driven by the keyboard as a user would and checked through the library's exchange trace. The
# keys go to controls found by their names in the accessibility tree (tests/support/reader.sh),
# so the program runs in an accessibility session of its own.
# Usage: e2e.sh <program> <scenario> [library]
#   scenario "fault:<row>" is one row of the fault matrix (fault-matrix.txt); a library file given
#   runs the program from a folder of its own beside that file instead of the build's library.
set -euo pipefail
program=$1
scenario=$2
library=${3:-}
here=$(cd "$(dirname "$0")" && pwd)

# A D-Bus session with the accessibility bus, once; session.sh below brings the display.
if [ -z "${ATSPI_SESSION:-}" ]; then
  exec "$here/../support/atspi-session.sh" --no-display "$0" "$@"
fi

label=$scenario
. "$here/../support/session.sh"
. "$here/../support/reader.sh"

# Drives the program into a phase; the fault strikes on the way.
drive() {
  case $1 in
  selection) ;;
  readback) choose_device ;;
  polling) choose_device; wait_trace '"command":"MST"' ;;
  motion | demo | console)
    choose_device
    wait_trace '"command":"MST"'
    case $1 in
    motion) focus_control "Absolute move"; keys space ;;
    demo) focus_control "Demo On"; keys space ;;
    console)
      focus_control Command
      xdotool type --delay 40 FOO
      keys Return
      ;;
    esac
    ;;
  esac
}

# Exit, whatever phase the program was driven into.
leave() {
  focus_control Exit
  keys space
  # While the motor moves (a demonstration's move may still run), Exit asks first; No closes as
  # Exit always did.
  local _
  for _ in $(seq 1 30); do
    kill -0 "$pid" 2>/dev/null || return 0
    if xdotool search --onlyvisible --name "^$box_title\$" >/dev/null 2>&1; then
      focus_control No "$box_title"
      keys space
      return 0
    fi
    sleep 0.1
  done
}

fault_row() {
  local name=$1 setup phase box status open line
  line=$(awk -v n="$name" '$1 == n' "$here/fault-matrix.txt")
  [ -n "$line" ] || fail "no such row"
  read -r _ setup phase box status open <<<"$line"
  case $name in
  library-missing | library-without)
    # The program alone in a folder of its own, with the given library or none at all.
    mkdir -p "$work/app"
    cp "$program" "$work/app/"
    [ -n "$library" ] && cp "$library" "$work/app/libTravenoldCom.so"
    program=$work/app/$(basename "$program")
    start '{"devices": [{}]}'
    ;;
  *) start "$setup" ;;
  esac
  drive "$phase"
  if [ "$phase" = motion ]; then wait_trace '"command":"X1000"'; fi
  if [ "$phase" = demo ]; then wait_trace '"command":"X1000"'; fi
  if [ "$phase" = console ]; then wait_trace '"command":"FOO"'; fi
  if [ "$box" = yes ]; then
    focus "$box_title"
    keys space
  else
    # Some polls after the fault, and no box.
    local before
    before=$(grep -c '"fn":"fnTravenoldComSendRecv"' "$trace")
    for _ in $(seq 50); do
      [ "$(grep -c '"fn":"fnTravenoldComSendRecv"' "$trace")" -gt $((before + 30)) ] && break
      sleep 0.1
    done
    xdotool search --onlyvisible --name "^$box_title\$" >/dev/null 2>&1 && fail "a box appeared"
  fi
  if [ "$status" = 0 ]; then leave; fi
  expect_exit "$status"
  if grep -qE 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$work/out.txt"; then
    cat "$work/out.txt"
    fail "sanitizer report"
  fi
  if [ "$open" = yes ]; then
    [ "$(grep -c '"fn":"fnTravenoldComClose"' "$trace")" -eq 1 ] || fail "closed other than once"
    tail -n 1 "$trace" | grep -q '"fn":"fnTravenoldComClose","handle":100,"result":1}' \
      || fail "not closed last: nothing may reach the library after Close"
  else
    grep -qE '"fn":"fnTravenoldComOpen",.*"result":1|"fn":"fnTravenoldCom(SendRecv|Close)"' "$trace" 2>/dev/null \
      && fail "talked to or closed a controller never opened"
  fi
  return 0
}

case $scenario in
startup)
  # Two ZR controllers and one other model: the second ZR entry is index 2.
  start '{"devices": [
    {"product": "Travenold ZR-1 first"},
    {"product": "Travenold QX-9 other"},
    {"product": "travenold zr-1 second", "settings": {"ID": "SECOND", "DN": "7"}}]}'
  choose_device 2
  wait_trace '"fn":"fnTravenoldComOpen","index":2,"handle":102,"result":1'
  wait_trace '"command":"MST"'
  expect_readback
  grep -q '"command":"ID","reply":"SECOND"' "$trace" || fail "read back from the wrong controller"
  grep -q '"fn":"fnTravenoldComSetTimeouts","read":1000,"write":1000' "$trace" || fail "time-outs not set"
  focus_control Exit
  keys space
  expect_exit 0
  tail -n 1 "$trace" | grep -q '"fn":"fnTravenoldComClose","handle":102,"result":1}' || fail "not closed last"
  ;;

ok-twice)
  # A double-click on OK, the second click 1 ms after the first, both waiting before the program
  # handles the first, as automation or an interface that stalled produces: the controller is
  # opened once, the panel shows, and Exit closes it.
  start '{"devices": [{"product": "Travenold ZR-1"}]}'
  focus_control Device "$select_title"
  keys space  # the list's first entry selected; OK still to press
  atspi selected "$pid" "$select_title" Device 1 >/dev/null 2>"$work/seen.txt" \
    || fail "selection list: $(cat "$work/seen.txt")"
  # OK's middle, where the tree says it is.
  read -r x y < <(atspi middle "$pid" "$select_title" OK) || fail "OK not found"
  xdotool mousemove --sync "$x" "$y"
  # Held still while the clicks arrive, the program finds both queued.
  kill -STOP "$pid"
  xdotool click --repeat 2 --delay 1 1
  kill -CONT "$pid"
  wait_window "$panel_title" "$wait_limit" >/dev/null || fail "no panel"
  # Time for a second OK to do its harm: another open, and its box.
  sleep 1
  [ "$(grep -c '"fn":"fnTravenoldComSetTimeouts"' "$trace")" -eq 1 ] || fail "time-outs set other than once"
  [ "$(grep -c '"fn":"fnTravenoldComOpen"' "$trace")" -eq 1 ] || fail "opened other than once"
  xdotool search --onlyvisible --name "^$box_title\$" >/dev/null 2>&1 && fail "a box appeared"
  wait_trace '"command":"MST"'
  focus_control Exit
  keys space
  expect_exit 0
  [ "$(grep -c '"fn":"fnTravenoldComClose"' "$trace")" -eq 1 ] || fail "closed other than once"
  tail -n 1 "$trace" | grep -q '"fn":"fnTravenoldComClose","handle":100,"result":1}' || fail "not closed last"
  ;;

absolute-move)
  # Time on the controller moves 1 ms per exchange, so the move's course is exact.
  start '{"devices": [{"product": "Travenold ZR-1", "virtualClockStepUs": 1000}]}'
  choose_device
  wait_trace '"command":"MST"'
  focus_control "Absolute move"
  keys space
  wait_trace '"command":"X1000","reply":"OK"'
  wait_trace '"command":"PX","reply":"1000"'
  wait_trace '"command":"MST","reply":"0",.*"simUs":([2-9][0-9]{3}|[0-9]{5,})'
  moves=$(commands | grep -E '^(HSPD|LSPD|ACC)=|^X' | tr '\n' ' ')
  [[ $moves == "HSPD=1000 LSPD=100 ACC=1000 X1000 " ]] || fail "profile and move: $moves"
  after=$(sed -n '/"command":"X1000"/,$p' "$trace")
  for word in 2 1 4; do
    grep -q "\"command\":\"MST\",\"reply\":\"$word\"" <<<"$after" || fail "no status $word during the move"
  done
  # Accelerating first, then cruising, then decelerating, then idle at 1000.
  order=$(grep -oE '"command":"MST","reply":"[0-9]+"' <<<"$after" | grep -oE '[0-9]+"$' | tr -d '"' \
          | uniq | tr '\n' ' ')
  [[ $order == "2 1 4 0 "* ]] || fail "status course: $order"
  focus_control Exit
  keys space
  expect_exit 0
  tail -n 1 "$trace" | grep -q '"fn":"fnTravenoldComClose"' || fail "not closed last"
  ;;

console)
  start '{"devices": [{"product": "Travenold ZR-1"}]}'
  choose_device
  wait_trace '"command":"MST"'
  focus_control Command
  xdotool type --delay 40 'VER'
  keys Return
  wait_trace '"command":"VER","reply":"V1.04"'
  keys ctrl+a
  xdotool type --delay 40 'HSPD=2500'
  keys Return
  wait_trace '"command":"HSPD=2500","reply":"OK"'
  keys ctrl+a BackSpace Return
  sleep 0.5
  [ "$(commands | grep -c '^$' || true)" -eq 0 ] || fail "an empty command went out"
  kill -0 "$pid" 2>/dev/null || fail "the program ended"
  ;;

pulled-cable)
  # The cable goes at the 40th exchange, while the panel polls.
  start '{"devices": [{"product": "Travenold ZR-1", "faults": {"noReplyFrom": 40}}]}'
  choose_device
  wait_trace '"reply":null'
  focus "$box_title"
  keys space
  expect_exit nonzero
  tail -n 1 "$trace" | grep -q '"fn":"fnTravenoldComClose","handle":100,"result":1}' || fail "not closed"
  # Nothing went out while the message waited.
  sed -n '/"reply":null/,$p' "$trace" | sed 1d | grep -q '"fn":"fnTravenoldComSendRecv"' && fail "exchanges after the loss"
  [ "$(grep -c '"fn":"fnTravenoldComSendRecv"' "$trace")" -eq 40 ] || fail "expected 40 exchanges"
  ;;

open-fails)
  start '{"devices": [{"product": "Travenold ZR-1", "failOpen": true}]}'
  choose_device
  wait_trace '"fn":"fnTravenoldComOpen","index":0,"handle":null,"result":0'
  focus "$box_title"
  keys space
  expect_exit nonzero
  grep -qE '"fn":"fnTravenoldCom(SendRecv|Close)"' "$trace" && fail "talked to or closed a controller never opened"
  ;;

no-device)
  for setup in '{"devices": []}' '{"devices": [{"product": "Travenold QX-9"}]}'; do
    start "$setup"
    wait_trace '"fn":"fnTravenoldComGetNumDevices"'
    focus "$box_title"
    keys space
    expect_exit nonzero
    grep -qE '"fn":"fnTravenoldCom(Open|SendRecv)"' "$trace" && fail "went past the search"
    rm -f "$trace"
  done
  ;;

plot-set-position)
  # SET POS sets the counter to 1000000 with no motion, then a real move of 1000 steps at HSPD
  # 1000: the plot's CSV, saved with its button and dialog, shows the move's speed and never
  # the jump's (millions of steps/s), and the reply to each command marked.
  mkdir -p "$work/home"
  # A home of its own, with no documents folder: the dialog proposes plot.csv there.
  HOME=$work/home start '{"devices": [{"product": "Travenold ZR-1"}]}'
  choose_device
  wait_trace '"command":"MST"'
  focus_control "Target position"
  keys ctrl+a
  xdotool type --delay 40 1000000
  focus_control "Set position counter"
  keys space
  wait_trace '"command":"PX=1000000","reply":"OK"'
  wait_trace '"command":"PX","reply":"1000000"'
  focus_control "Target position"
  keys ctrl+a
  xdotool type --delay 40 1001000
  focus_control "Absolute move"
  keys space
  wait_trace '"command":"X1001000","reply":"OK"'
  wait_trace '"command":"PX","reply":"1001000"'
  focus "$panel_title"
  keys ctrl+p
  focus_control "Save CSV of the view" Plot
  keys space
  focus "Save CSV of the view"
  keys Return
  csv=$work/home/plot.csv
  for _ in $(seq 1 "$wait_limit"); do [ -s "$csv" ] && break; sleep 0.1; done
  [ -s "$csv" ] || fail "no CSV saved"
  for column in reply speed_steps_s; do
    head -n 1 "$csv" | tr -d '\r' | tr , '\n' | grep -qx "$column" || fail "no $column column in the CSV"
  done
  # The fastest speed in the column of that name, and the reply to the SET POS (rows end CR LF).
  verdict=$(tr -d '\r' <"$csv" | awk -F, '
    NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
    $(col["event"]) == "\"PX=1000000\"" { reply = $(col["reply"]) }
    { v = $(col["speed_steps_s"]); if (v != "") { v += 0; if (v < 0) v = -v; if (v > top) top = v } }
    END { printf "%d %s\n", top, reply }')
  read -r top reply <<<"$verdict"
  [ "$reply" = '"OK"' ] || fail "SET POS's reply in the CSV: $reply"
  # The move ran at up to 1000 steps/s; the jump would read as millions.
  [ "$top" -ge 500 ] || fail "the move is not in the CSV (fastest $top steps/s)"
  [ "$top" -le 100000 ] || fail "a speed of $top steps/s in the CSV"
  leave
  expect_exit 0
  ;;

fault:*)
  fault_row "${scenario#fault:}"
  ;;

*)
  fail "unknown scenario"
  ;;
esac
echo "ok [$scenario]"
