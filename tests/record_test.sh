#!/usr/bin/env bash
# The panel records a session on the simulated controller (an absolute move, a jog stopped by
# STOP, a jog into the plus limit, a console command), then the same keys replay it from the
# recording: loose for the polling, strict for the rest. The replay sends the same commands and
# gets the same replies, and its screen, read through the accessibility tree as a screen reader
# reads it, ends as the recorded session's did; a changed reply reaches the Reply box changed; a
# recording cut short stops the panel at the exchange where it ends, with the lost reply's box
# and the screen as it was before that exchange.
# Usage: record_test.sh <program>
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)

# A D-Bus session with the accessibility bus, once; session.sh below brings the display.
if [ -z "${ATSPI_SESSION:-}" ]; then
  exec "$here/support/atspi-session.sh" --no-display "$0" "$@"
fi

label=record
. "$here/support/session.sh"
. "$here/support/reader.sh"

# What the panel shows of the controller and the console, read as the session ends.
shown=(Position text Status text Current text Reply text
       "Plus limit" checked Home checked "Minus limit" checked)

# The panel with the given environment added, a state folder of its own, a fresh trace.
start() {
  rm -f "$trace"
  mkdir -p "$work/state$1"
  env TRAVENOLDCOM_TRACE="$trace" TRAVENOLDCOM_STATE="$work/state$1" "${@:2}" \
    "$program" >"$work/out.txt" 2>&1 &
  pid=$!
}

# How many lines the trace has: a mark for wait_since.
mark() { wc -l <"$trace"; }

# Waits for a line after line $1 of the trace to match the pattern, while the program runs;
# `found` is then its line number, a mark for the next wait.
wait_since() {
  local from=$1 pattern=$2 n ended=
  for _ in $(seq 1 "$wait_limit"); do
    n=$(tail -n +"$((from + 1))" "$trace" | grep -nE -m 1 -- "$pattern" | cut -d: -f1) || true
    if [ -n "$n" ]; then
      found=$((from + n))
      return 0
    fi
    # Once more after the program ended: its last line may have come as it did.
    [ -z "$ended" ] || break
    kill -0 "$pid" 2>/dev/null || ended=1
    [ -n "$ended" ] || sleep 0.1
  done
  fail "no trace line after line $from matching: $pattern"
}

# The reply the last exchange of this command got, in the trace or recording given.
last_reply() {
  sed -nE "s/.*\"command\":\"$1\",\"reply\":\"([^\"]*)\".*/\\1/p" "$2" | tail -n 1
}

# The session, its waits on the trace alike whether the controller or the recording answers: an
# ABS move to the box's 1000; JOG+, and STOP once the motor moves; JOG+ again, into the plus
# limit (MST 128 to 255: the plus limit error latched); FOO at the console, whose reply in the
# trace matches the pattern given. When a file is given, what the Reply box showed before FOO
# goes to it.
session() {
  choose_device
  wait_trace '"command":"MST"'
  found=$(mark)
  focus_control "Absolute move"
  keys space
  wait_since "$found" '"command":"PX","reply":"1000"'
  wait_since "$found" '"command":"MST","reply":"0"'
  found=$(mark)
  focus_control "Jog plus"
  keys space
  wait_since "$found" '"command":"J\+","reply":"OK"'
  wait_since "$found" '"command":"MST","reply":"[124]"'   # moving
  focus_control "Ramped stop"
  keys space
  wait_since "$found" '"command":"STOP","reply":"OK"'
  wait_since "$found" '"command":"MST","reply":"0"'       # at rest, short of the limit
  focus_control "Jog plus"
  keys space
  wait_since "$found" '"command":"J\+","reply":"OK"'
  wait_since "$found" '"command":"MST","reply":"(12[89]|1[3-9][0-9]|2[0-5][0-9])"'
  [ -z "${2:-}" ] || screen_note "$panel_title" "$2" Reply text
  focus_control Command
  xdotool type --delay 40 FOO
  keys Return
  wait_trace "\"command\":\"FOO\",\"reply\":$1"
  sleep 0.3
}

leave() {
  focus_control Exit
  keys space
}

# The calls apart from the polling queries, without their times: what strict replay holds to.
strict_calls() {
  python3 - "$1" <<'EOF'
import json, sys
with open(sys.argv[1]) as f:
    for line in list(f)[1:]:
        c = json.loads(line)
        if c.get("command") in ("CCR", "PX", "MST"):
            continue
        c.pop("us", None)
        print(json.dumps(c, sort_keys=True))
EOF
}

# Recorded, on a controller quick enough that the jog into the limit takes a second or two.
printf '%s\n' '{"devices": [{"product": "Travenold ZR-1", "settings": {"HSPD": 6000, "ACC": 30000}}]}' \
  >"$work/setup.json"
start live TRAVENOLDCOM_SIM="$work/setup.json" TRAVENOLDZR_RECORD="$work/live.jsonl"
session '"\?CMD"' "$work/reply-before.json"
# What the screen shows as the session ends: the console's reply and the last position the
# controller gave, the plus limit lit; then all of it, to hold the replays to.
screen_shows "$panel_title" Reply text "$(last_reply FOO "$trace")"
screen_shows "$panel_title" Position text "$(last_reply PX "$trace")"
screen_shows "$panel_title" "Plus limit" checked true
screen_note "$panel_title" "$work/shown.json" "${shown[@]}"
leave
expect_exit 0
strict_calls "$work/live.jsonl" >"$work/live.txt"
for command in X1000 'J\+' STOP; do
  grep -qE "\"command\": \"$command\", .*\"reply\": \"OK\"" "$work/live.txt" \
    || fail "$command is not in the recording"
done
[ "$(grep -c '"command": "J+"' "$work/live.txt")" -eq 2 ] || fail "not two jogs in the recording"
grep -q '"command": "FOO", .*"reply": "?CMD"' "$work/live.txt" || fail "FOO is not in the recording"

# Replayed by the same keys: the same calls, the same replies, no divergence, the same screen.
replay=(TRAVENOLDCOM_REPLAY="$work/live.jsonl" TRAVENOLDCOM_REPLAY_MODE=loose)
start again "${replay[@]}" TRAVENOLDZR_RECORD="$work/again.jsonl"
session '"\?CMD"'
screen_same "$panel_title" "$work/shown.json"
leave
expect_exit 0
grep -q '"replay":"diverged"' "$trace" && fail "the replay diverged: $(grep '"replay":"diverged"' "$trace")"
strict_calls "$work/again.jsonl" >"$work/again.txt"
diff "$work/live.txt" "$work/again.txt" >"$work/diff.txt" || fail "other calls: $(cat "$work/diff.txt")"
# The panel's last reading, as recorded.
[ "$(last_reply PX "$trace")" = "$(last_reply PX "$work/live.jsonl")" ] \
  || fail "the last position read $(last_reply PX "$trace"), recorded $(last_reply PX "$work/live.jsonl")"

# One reply changed: the Reply box shows the changed one, the rest of the screen as recorded.
changed_reply='?SIM'
sed "s/\"command\":\"FOO\",\"reply\":\"?CMD\"/\"command\":\"FOO\",\"reply\":\"$changed_reply\"/" \
  "$work/live.jsonl" >"$work/changed.jsonl"
grep -v '^\["Reply", ' "$work/shown.json" >"$work/shown-but-reply.json"
start changed TRAVENOLDCOM_REPLAY="$work/changed.jsonl" TRAVENOLDCOM_REPLAY_MODE=loose
session '"\?SIM"'
screen_shows "$panel_title" Reply text "$changed_reply"
screen_same "$panel_title" "$work/shown-but-reply.json"
leave
expect_exit 0

# Cut short before FOO: the panel meets no reply there, says so, and ends; the divergence names
# the exchange and the command. The box the panel shows is the lost reply's, and behind it the
# panel shows what it did before FOO: the Reply box as then, the rest as the session ended.
sed '/"command":"FOO"/,$d' "$work/live.jsonl" >"$work/cut.jsonl"
start cut TRAVENOLDCOM_REPLAY="$work/cut.jsonl" TRAVENOLDCOM_REPLAY_MODE=loose
session null
wait_trace '"replay":"diverged","exchange":[0-9]+,"recordingLine":null,"expected":null,"got":"FOO"}'
atspi find-text "$pid" "$box_title" "No Reply Error.  Check communication cable or power!" \
  >/dev/null 2>"$work/seen.txt" || fail "message box: $(cat "$work/seen.txt")"
screen_same "$panel_title" "$work/reply-before.json"
screen_same "$panel_title" "$work/shown-but-reply.json"
focus "$box_title"
keys space
expect_exit nonzero
# The exchange it names is the last that went out: FOO, after which nothing did.
n=$(grep -c '"fn":"fnTravenoldComSendRecv"' "$trace")
grep -q "\"replay\":\"diverged\",\"exchange\":$n," "$trace" || fail "the divergence is not at exchange $n"

# A file size limit the recording meets: the panel says so in its box and runs on, where the
# limit's signal ended it with the recording cut mid-line; the recording holds whole lines.
label=record-limit
printf '#!/bin/sh\nulimit -f 32\nexec %q "$@"\n' "$program" >"$work/limited"
chmod +x "$work/limited"
unlimited=$program
program=$work/limited
start limit TRAVENOLDZR_RECORD="$work/limited.jsonl"
program=$unlimited
choose_device
atspi find-text "$pid" "$box_title" \
  "Recording the session to $work/limited.jsonl failed: File too large. The program goes on without recording." \
  >/dev/null 2>"$work/seen.txt" || fail "message box: $(cat "$work/seen.txt")"
kill -0 "$pid" 2>/dev/null || fail "the panel ended at the limit"
[ "$(tail -c 1 "$work/limited.jsonl" | od -An -c | tr -d ' ')" = '\n' ] ||
  fail "the recording ends within a line: $(tail -c 80 "$work/limited.jsonl")"
focus "$box_title"
keys space
leave
expect_exit 0
echo "ok"
