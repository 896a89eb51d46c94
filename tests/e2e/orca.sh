#!/usr/bin/env bash
# End-to-end tests that listen to a real screen reader: Debian's Orca reads the real program on
# the stand-in library under Xvfb, with a small window manager giving the windows the keyboard as
# a desktop does, and the test checks what it spoke. Its speech goes through speech-dispatcher to
# the dummy module and a null sound card; what it says is read from its log (one line per
# utterance: SPEECH OUTPUT: '...'). The tree (tests/support/atspi.py) can say what a reader
# should hear; only the reader says what it makes of it.
# Usage: orca.sh <program> <scenario>
set -euo pipefail
program=$1
scenario=$2
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${ATSPI_SESSION:-}" ]; then
  exec "$here/../support/atspi-session.sh" --no-display "$0" "$@"
fi

label=orca:$scenario
. "$here/../support/session.sh"
. "$here/../support/reader.sh"

for tool in orca speech-dispatcher openbox; do
  command -v "$tool" >/dev/null || fail "no $tool (scripts/install-deps installs it)"
done

reader_log=$work/orca.log
heard_file=$work/heard.txt
helpers=()

helpers_alive() {
  local p
  for p in "${helpers[@]}"; do kill -0 "$p" 2>/dev/null && return 0; done
  return 1
}

# The reader takes about ten seconds to end when asked to: a moment's grace, then it is stopped.
cleanup_more() {
  local p
  for p in "${helpers[@]}"; do kill "$p" 2>/dev/null || true; done
  for _ in $(seq 1 20); do
    helpers_alive || break
    sleep 0.1
  done
  for p in "${helpers[@]}"; do
    kill -9 "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
}

# What the reader has spoken so far, an utterance a line.
spoken() {
  sed -nE "s/^[0-9:.]+ - SPEECH OUTPUT: '(.*)'( voice=[a-z]+)? ?\{.*\}$/\1/p" \
    "$reader_log" 2>/dev/null >"$heard_file"
  cat "$heard_file"
}

reader_fail() {
  echo "--- the reader said (last 30)"
  spoken | tail -n 30
  fail "$@"
}

# speech-dispatcher on a socket of the test's own, its one module the dummy, its sound a null
# card; a window manager; then the reader, heard saying it is on.
start_reader() {
  mkdir -p "$work/speech" "$work/prefs" "$work/wm"
  cat >"$work/speech/speechd.conf" <<'EOF'
AddModule "dummy" "sd_dummy" ""
DefaultModule dummy
AudioOutputMethod "alsa"
EOF
  # With no sound card, and none of the desktop's sound servers, opening the output fails and
  # the server stops; a null card takes the sound.
  printf 'pcm.!default { type null }\n' >"$work/speech/.asoundrc"
  HOME=$work/speech speech-dispatcher --run-single --timeout 0 --config-dir "$work/speech" \
    --communication-method unix_socket --socket-path "$work/speech.sock" \
    --log-dir "$work/speech" >"$work/speech/out.txt" 2>&1 &
  helpers+=($!)
  for _ in $(seq 1 "$wait_limit"); do [ -S "$work/speech.sock" ] && break; sleep 0.1; done
  [ -S "$work/speech.sock" ] \
    || fail "speech-dispatcher did not start: $(tail -n 5 "$work/speech/out.txt")"
  export SPEECHD_ADDRESS=unix_socket:$work/speech.sock
  XDG_CONFIG_HOME=$work/wm XDG_CACHE_HOME=$work/wm openbox --sm-disable \
    >"$work/wm/out.txt" 2>&1 &
  helpers+=($!)
  "$reader_python" "$here/../support/orca-run.py" "$reader_log" "$work/prefs" \
    >"$work/orca-out.txt" 2>&1 &
  helpers+=($!)
  heard_after 0 "Screen reader on\." \
    || fail "the reader did not start: $(tail -n 5 "$work/orca-out.txt")"
}

# How many utterances so far: a mark to listen from.
mark() { spoken | wc -l; }

# Waits until what the reader said after its first MARK utterances, the utterances joined by a
# space, holds a stretch matching the pattern (an extended regular expression) between spaces or
# the ends; gives up after SECONDS (default: wait_limit's).
heard_after() {
  local from=$1 pattern=$2 seconds=${3:-$((wait_limit / 10))} i
  for i in $(seq 1 $((seconds * 10))); do
    heard_since "$from" | grep -qE -- "(^| )$pattern( |\$)" && return 0
    sleep 0.1
  done
  return 1
}

# Presses KEY and waits until the reader says what matches PATTERN (as heard_after takes it);
# fails with WHY and what it heard.
press_hear() {
  local key=$1 pattern=$2 why=$3 from
  from=$(mark)
  keys "$key"
  heard_after "$from" "$pattern" \
    || reader_fail "$why: after $key, no match for $pattern; heard: $(heard_since "$from")"
}

# The utterances after MARK, joined by a space: what a listener heard in the meantime.
heard_since() { spoken | tail -n +$(($1 + 1)) | tr '\n' ' '; }

# Opens the one controller listed, whose entry reads ENTRY (a pattern), by the keyboard as a
# user of the reader does: Tab to the list, Space, back to OK, Space. Each key goes out once the
# reader has said what the last one did, not when the tree says so: a reader still busy with the
# last answers the key late, Qt holds the key meanwhile, and gives it, when the wait runs out, to
# the control that had the focus as it came.
choose_heard() {
  wait_window "$select_title" "$wait_limit" >/dev/null || fail "no selection window"
  heard_after 0 "OK push button\." || reader_fail "the window opened without its focus heard"
  press_hear Tab "Cancel push button\." "Cancel"
  press_hear Tab "$1\." "the list took the focus without its entry heard"
  keys space
  atspi selected "$pid" "$select_title" Device 1 "$((wait_limit / 10))" >/dev/null \
    2>"$work/seen.txt" || fail "selection list: $(cat "$work/seen.txt")"
  press_hear shift+Tab "Cancel push button\." "back to Cancel"
  press_hear shift+Tab "OK push button\." "back to OK"
  keys space
  wait_trace '"command":"MST"'
  heard_after 0 "Exit push button\." || reader_fail "the panel opened without its focus heard"
}

start_reader

case $scenario in
select)
  # The selection window as it opens, then the list by Tab, as a user finds it: the reader must
  # say the entry, so that the user knows which controller Space picks. OK opens the panel.
  start '{"devices": [{"product": "Travenold ZR Stepper Controller (simulated)"}]}'
  choose_heard "Travenold ZR Stepper Controller \(simulated\) , Index=0"
  ;;

tab)
  # The panel from its first control, Tab by Tab, as the design orders it: each edit heard by
  # the whole name it has (not the shorter caption beside it) and with its whole value.
  start '{"devices": [{"product": "Travenold ZR-1",
    "settings": {"HSPD": 2500, "LSPD": 100, "ACC": 300, "CUR": 1200},
    "axis": {"position": 1234}}]}'
  choose_heard "Travenold ZR-1 , Index=0"
  screen_shows "$panel_title" "High speed" text 2500
  # Stop by stop, what the reader says as the focus arrives: the name (the whole one, not the
  # caption's shorter word), the role, and for an edit its value, whole, selected as Tab selects
  # it. The boxes the program writes are read-only.
  while IFS= read -r pattern; do
    press_hear Tab "$pattern" "Tab"
  done <<'EOF'
High speed text\. 2500 selected\.
Target position text\. 1000 selected\.
Absolute move push button\.
Status read only text\. IDLE selected\.
Position read only text\. 1234 selected\.
Ramped stop push button\.
Move to datum push button\.
Immediate stop push button\.
Jog minus push button\.
Jog plus push button\.
Home search plus push button\.
Home search minus push button\.
Set position counter push button\.
Low speed text\. 100 selected\.
Acceleration text\. 300 selected\.
Full step\. selected radio button
Direction polarity high\. selected radio button
Set run current push button\.
Run current \(mA\) text\. 1200 selected\.
EOF
  ;;

console)
  # A command typed into the console and sent; its reply, read later where it is shown, is heard
  # whole. (Tab straight on to it after sending is now and then heard as the selected text only,
  # without the box's name: the reader's doing, which this does not hold.)
  start '{"devices": [{"product": "Travenold ZR-1"}]}'
  choose_heard "Travenold ZR-1 , Index=0"
  from=$(mark)
  focus_control Command
  heard_after "$from" "Command text\." || reader_fail "the console's Command not heard"
  xdotool type --delay "$key_delay" FOO
  keys Return
  wait_trace '"command":"FOO","reply":"\?CMD"'
  screen_shows "$panel_title" Reply text "?CMD"
  press_hear Tab "\?CMD selected" "to the reply"
  press_hear Tab "Send command push button\." "on to Send"
  press_hear shift+Tab "Reply read only text\. \?CMD selected\." "back to the reply"
  ;;

*)
  fail "unknown scenario"
  ;;
esac
echo "ok [$label]"
