#!/usr/bin/env bash
# End-to-end tests that read what the screen shows, as a screen reader does: the real program on
# the stand-in library under Xvfb, driven by the keyboard, with its values read through the
# accessibility tree (tests/support/atspi.py) and checked against the exchange trace as well:
# the trace says what the controller answered, the tree what the user was shown. The keys go to
# controls found by name there too; only tab-order counts Tabs, as the order is what it checks.
# Usage: screen.sh <program> <scenario>
set -euo pipefail
program=$1
scenario=$2
here=$(cd "$(dirname "$0")" && pwd)

# A D-Bus session with the accessibility bus, once; session.sh below brings the display.
if [ -z "${ATSPI_SESSION:-}" ]; then
  exec "$here/../support/atspi-session.sh" --no-display "$0" "$@"
fi

label=screen:$scenario
. "$here/../support/session.sh"
. "$here/../support/reader.sh"

# Types TEXT into the box NAME in place of what it holds.
type_into() {
  focus_control "$1"
  keys ctrl+a
  xdotool type --delay "$key_delay" "$2"
}

# The panel open on one controller, jogging at constant speed.
start_jogging() {
  start '{"devices": [{"product": "Travenold ZR-1"}]}'
  choose_device
  wait_trace '"command":"MST"'
  focus_control "Jog plus"
  keys space
  wait_trace '"command":"J\+","reply":"OK"'
  screen_shows "$panel_title" Status text CONSTANT
}

# The refusal line reads TEXT ("Refused: " and TEXT), as a reader hears it.
refused() {
  atspi find-text "$pid" "$panel_title" "Refused: $1" >/dev/null 2>"$work/seen.txt" \
    || fail "refusal line: $(cat "$work/seen.txt")"
}

# The demonstration's line matches the pattern (an extended regular expression, whole).
demo_line() {
  local i
  for i in $(seq 1 "$wait_limit"); do
    atspi dump "$pid" >"$work/tree.txt" 2>&1 || true
    grep -qE "'$1'" "$work/tree.txt" && return 0
    sleep 0.1
  done
  grep -E "'Demo (on|off)" "$work/tree.txt" >&2 || true
  fail "the demonstration's line never read: $1"
}

case $scenario in
walk)
  # Each window as it shows: the selection window, the panel, the plot.
  start '{"devices": [{"product": "Travenold ZR-1"}]}'
  wait_window "$select_title" "$wait_limit" >/dev/null || fail "no selection window"
  atspi walk "$pid" >"$work/walk.txt" 2>&1 || { cat "$work/walk.txt"; fail "selection window"; }
  grep -q "'$select_title'" "$work/walk.txt" || fail "the selection window was not walked"
  choose_device
  focus "$panel_title"
  wait_trace '"command":"MST"'
  keys ctrl+p
  wait_window Plot "$wait_limit" >/dev/null || fail "no plot window"
  atspi walk "$pid" "Plus limit" "Home" "Minus limit" >"$work/walk.txt" 2>&1 \
    || { cat "$work/walk.txt"; fail "panel and plot"; }
  for title in "$panel_title" Plot; do
    grep -q "'$title'" "$work/walk.txt" || fail "window \"$title\" was not walked"
  done
  # The plot's picture in words: the newest tick, idle at 0.
  screen_shows Plot Plot description "Last 10 s: position 0 steps, speed 0 steps/s, current 300 mA, idle"
  ;;

readback)
  # Settings and a position unlike the defaults, so that a value shown cannot be a default.
  start '{"devices": [{"product": "Travenold ZR-1",
    "settings": {"DN": "7", "HSPD": 2500, "CUR": 1200, "ACR": 400},
    "axis": {"position": 1234, "home": -1500, "minusLimit": -20000, "plusLimit": 20000}}]}'
  choose_device
  wait_trace '"command":"MST"'
  expect_readback
  grep -q '"command":"PX","reply":"1234"' "$trace" || fail "the controller did not say 1234"
  screen_shows "$panel_title" Position text 1234
  screen_shows "$panel_title" Status text IDLE
  screen_shows "$panel_title" Current text 400  # idle: the drive holds the idle current
  screen_shows "$panel_title" "High speed" text 2500
  screen_shows "$panel_title" "Run current (mA)" text 1200
  screen_shows "$panel_title" "Device number" text 7
  screen_shows "$panel_title" "Plus limit" checked false
  ;;

absolute-move)
  # Time on the controller moves 1 ms per exchange, so the move's course is exact.
  start '{"devices": [{"product": "Travenold ZR-1", "virtualClockStepUs": 1000}]}'
  choose_device
  wait_trace '"command":"MST"'
  screen_shows "$panel_title" Status text IDLE
  focus_control "Absolute move"
  # What Status shows from the key on, until it is idle again.
  atspi watch "$pid" "$panel_title" Status IDLE 30 >"$work/shown.txt" 2>&1 &
  watcher=$!
  for _ in $(seq 1 "$wait_limit"); do [ -s "$work/shown.txt" ] && break; sleep 0.1; done
  [ -s "$work/shown.txt" ] || fail "the watch did not begin"
  keys space
  wait "$watcher" || { cat "$work/shown.txt"; fail "Status never read IDLE again"; }
  shown=$(tr '\n' ' ' <"$work/shown.txt")
  [[ $shown == "IDLE ACCEL "*" IDLE " ]] || fail "Status read: $shown"
  screen_shows "$panel_title" Position text 1000
  # The trace agrees: the move went out, and the controller passed through the same states.
  wait_trace '"command":"X1000","reply":"OK"'
  order=$(sed -n '/"command":"X1000"/,$p' "$trace" | grep -oE '"command":"MST","reply":"[0-9]+"' \
          | grep -oE '[0-9]+"$' | tr -d '"' | uniq | tr '\n' ' ')
  [[ $order == "2 1 4 0 "* ]] || fail "status course: $order"
  grep -q '"command":"PX","reply":"1000"' "$trace" || fail "the controller never said 1000"
  ;;

tab-order)
  # Where the focus starts and where each Tab takes it, as the designs give the order
  # (select/frmSelect.ui, panel/frmMain.ui), read control by control from the tree: one round of
  # each window, back to where it began.
  start '{"devices": [{"product": "Travenold ZR-1"}]}'
  focus "$select_title"
  # cmdOK, cmdCancel, DeviceList.
  atspi tab-order "$pid" "$select_title" OK Cancel Device OK >"$work/order.txt" 2>&1 \
    || fail "selection window's Tab order: $(tr '\n' ' ' <"$work/order.txt")"
  choose_device
  wait_trace '"command":"MST"'
  # The panel's controls in the order of its design, each by its object name (as the design
  # writes it; the tree carries only the other) and the name a reader hears, which the test
  # reads; the Plot button comes last, after the limit polarity. An option group is in
  # the order whole, but Tab enters it at its selected option only (panel/OptionFocus.h):
  # "skipped" marks the options this set-up leaves unselected, as the panel reads the
  # controller's settings back (full step, direction high, power on, limit polarity low).
  stops=() skipped=()
  while IFS='|' read -r object name skip; do
    [ -n "$object" ] || continue
    if [ -n "$skip" ]; then skipped+=("$name"); else stops+=("$name"); fi
  done <<'EOF'
cmdExit|Exit
SetSpeed|High speed
SetPosition|Target position
ABS|Absolute move
Stat|Status
Pos|Position
RSTOP|Ramped stop
Datum|Move to datum
ISTOP|Immediate stop
JOGN|Jog minus
JOGP|Jog plus
HOMEP|Home search plus
HOMEN|Home search minus
SetPos|Set position counter
LSpeed|Low speed
Accel|Acceleration
EighthMS|Eighth step|skipped
QuarterMS|Quarter step|skipped
HalfMS|Half step|skipped
FullMS|Full step
DirLow|Direction polarity low|skipped
DirHigh|Direction polarity high
SetCurrent|Set run current
Current|Run current (mA)
SN|Device number
SetSN|Set device number
Clear|Clear limit errors
DriverOn|Motor power on
DriverOff|Motor power off|skipped
GetTemp|Read temperature
Temperature|Temperature
IdleCurrent|Idle current (mA)
Command2|Set idle current
curCur|Current
DemoOn|Demo On
demoOff|Demo Off
DemoLoc1|Location 1
DemoLoc2|Location 2
DemoLoc3|Location 3
SendText|Command
ReplyText|Reply
Send|Send command
IncPlus|Incremental move plus
IncMinus|Incremental move minus
StopIncPlus|Incremental move plus, stop at home
StopIncMinus|Incremental move minus, stop at home
limitpolhigh|Limit polarity high|skipped
limitpollow|Limit polarity low
Plot|Plot
EOF
  for name in "${skipped[@]}"; do screen_shows "$panel_title" "$name" checked false; done
  focus "$panel_title"
  atspi tab-order "$pid" "$panel_title" "${stops[@]}" Exit >"$work/order.txt" 2>&1 \
    || fail "panel's Tab order: $(tr '\n' ' ' <"$work/order.txt")"
  ;;

limit)
  # The plus limit input sits where the axis starts.
  start '{"devices": [{"product": "Travenold ZR-1",
    "axis": {"position": 5000, "home": -1500, "minusLimit": -20000, "plusLimit": 5000}}]}'
  choose_device
  wait_trace '"command":"MST"'
  grep -qE '"command":"MST","reply":"(3[2-9]|[4-9][0-9]|1[0-9][0-9])"' "$trace" \
    || fail "the controller did not report its plus limit input"
  screen_shows "$panel_title" "Plus limit" checked true
  screen_shows "$panel_title" "Minus limit" checked false
  screen_shows "$panel_title" Home checked false
  screen_shows "$panel_title" Position text 5000
  ;;

message)
  # The cable goes at the 40th exchange, while the panel polls: the box names the fault.
  start '{"devices": [{"product": "Travenold ZR-1", "faults": {"noReplyFrom": 40}}]}'
  choose_device
  wait_trace '"reply":null'
  wait_window "$box_title" "$wait_limit" >/dev/null || fail "no message box"
  atspi find-text "$pid" "$box_title" "No Reply Error.  Check communication cable or power!" \
    >/dev/null 2>"$work/seen.txt" || fail "message box: $(cat "$work/seen.txt")"
  focus "$box_title"
  keys space
  expect_exit nonzero
  [ "$(grep -c '"fn":"fnTravenoldComSendRecv"' "$trace")" -eq 40 ] || fail "expected 40 exchanges"
  ;;

accented)
  # A product with accents in the UTF-8 set-up file: the library hands it over a byte a
  # character, and the selection list shows it as the file has it, in the entry with its index.
  start '{"devices": [{"product": "Travenold ZR Contr\u00f4leur pr\u00e9cis (simul\u00e9)"}]}'
  wait_trace '"product":"Travenold ZR Contr\\u00F4leur pr\\u00E9cis \(simul\\u00E9\)"'
  atspi find-text "$pid" "$select_title" $'Travenold ZR Contr\xc3\xb4leur pr\xc3\xa9cis (simul\xc3\xa9) , Index=0' \
    >/dev/null 2>"$work/seen.txt" || fail "selection list: $(cat "$work/seen.txt")"
  # A picture of the list, when asked for one.
  [ -z "${SCREEN_SHOT:-}" ] || import -window root "$SCREEN_SHOT"
  ;;

refusals)
  # The plus limit input sits just above where the axis starts.
  start '{"devices": [{"product": "Travenold ZR-1", "virtualClockStepUs": 1000,
    "axis": {"position": 4990, "home": -1500, "minusLimit": -20000, "plusLimit": 5000}}]}'
  choose_device
  wait_trace '"command":"MST"'
  type_into "High speed" 0
  # The first jog runs into the limit and latches its error; the next is refused.
  focus_control "Jog plus"
  keys space
  screen_shows "$panel_title" Status text "+LIM ERR"
  keys space
  wait_trace '"command":"J\+","reply":"\?LIMIT"'
  grep -q '"command":"HSPD=0","reply":"?VALUE"' "$trace" || fail "HSPD=0 was not refused"
  refused "J+ answered ?LIMIT: a limit stops motion this way (also refused: HSPD=)"
  screen_shows "$panel_title" "High speed" description \
    "Refused by the controller: HSPD=0 answered ?VALUE: the controller refused this value"
  [ -z "${SCREEN_SHOT:-}" ] || import -window root "$SCREEN_SHOT"
  # Run current 5000: the field stays, marked, and the line says why.
  type_into "Run current (mA)" 5000
  focus_control "Set run current"
  keys space
  wait_trace '"command":"CUR=5000","reply":"\?VALUE"'
  refused "CUR=5000 answered ?VALUE: the controller refused this value (also refused: J+, HSPD=)"
  # Motor power off, then ABS: the move is refused, and says why.
  focus_control "Motor power off"
  keys space
  wait_trace '"command":"EO=0","reply":"OK"'
  focus_control "Absolute move"
  keys space
  wait_trace '"command":"X1000","reply":"\?POWER OFF"'
  refused "X1000 answered ?POWER OFF: the motor power is off (also refused: HSPD=, CUR=, J+)"
  # Each refusal stands until a command of its kind is accepted.
  type_into "High speed" 2000
  type_into "Run current (mA)" 1000
  focus_control "Set run current"
  keys space
  focus_control "Motor power on"
  keys space
  focus_control "Absolute move"
  keys space
  wait_trace '"command":"X1000","reply":"OK"'
  refused "J+ answered ?LIMIT: a limit stops motion this way"
  screen_shows "$panel_title" "High speed" description ""
  ;;

demo-refused)
  # Power off, Demo On: every idle tick's move is refused; the line counts them.
  start '{"devices": [{"product": "Travenold ZR-1", "settings": {"EO": 0}}]}'
  choose_device
  wait_trace '"command":"MST"'
  focus_control "Demo On"
  keys space
  wait_trace '"command":"X1000","reply":"\?POWER OFF"'
  demo_line "Demo on, Loc 1 waiting: X1000 answered \?POWER OFF, refused [0-9]+ times"
  n=$(grep -c '"command":"X1000","reply":"?POWER OFF"' "$trace")
  [ "$n" -gt 1 ] || fail "the demonstration tried only once"
  [ -z "${SCREEN_SHOT:-}" ] || import -window root "$SCREEN_SHOT"
  focus_control "Motor power on"
  keys space
  wait_trace '"command":"X1000","reply":"OK"'
  demo_line "Demo on, Loc 1: moving \(X1000\); next Loc 2"
  focus_control "Demo Off"
  keys space
  demo_line "Demo off"
  ;;

escape)
  # Escape stops a jog from whatever control has the keyboard; the panel stays open.
  start_jogging
  focus_control Command
  keys Escape
  wait_trace '"command":"ABORT","reply":"OK"'
  screen_shows "$panel_title" Status text IDLE
  kill -0 "$pid" 2>/dev/null || fail "the panel closed"
  grep -q '"fn":"fnTravenoldComClose"' "$trace" && fail "the controller was closed"
  ;;

exit-moving)
  # Exit during a jog asks first; Yes stops the motor, then closes the controller.
  start_jogging
  focus_control Exit
  keys space
  wait_window "$box_title" "$wait_limit" >/dev/null || fail "no question"
  atspi find-text "$pid" "$box_title" "The motor is moving. Stop it before the panel closes?" \
    >/dev/null 2>"$work/seen.txt" || fail "question: $(cat "$work/seen.txt")"
  [ -z "${SCREEN_SHOT:-}" ] || import -window root "$SCREEN_SHOT"
  focus_control Yes "$box_title"
  keys space
  expect_exit 0
  tail_fns=$(grep -oE '"fn":"fnTravenoldCom[A-Za-z]+"|"command":"[A-Z+-]+"' "$trace" | tail -2 | tr '\n' ' ')
  [[ $tail_fns == '"command":"STOP" "fn":"fnTravenoldComClose" ' ]] || fail "the trace ends with: $tail_fns"
  ;;

*)
  fail "unknown scenario"
  ;;
esac
echo "ok [$label]"
