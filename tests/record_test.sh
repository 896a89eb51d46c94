#!/usr/bin/env bash
# The panel records a session on the simulated controller (an absolute move, a console command),
# then the same keys replay it from the recording: loose for the polling, strict for the rest.
# The replay sends the same commands and gets the same replies; a changed reply reaches the
# panel changed; a recording cut short stops the panel at the exchange where it ends.
# Usage: record_test.sh <program>
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)

label=record
. "$here/support/session.sh"

# The panel with the given environment added, a state folder of its own, a fresh trace.
start() {
  rm -f "$trace"
  mkdir -p "$work/state$1"
  env TRAVENOLDCOM_TRACE="$trace" TRAVENOLDCOM_STATE="$work/state$1" "${@:2}" \
    "$program" >"$work/out.txt" 2>&1 &
  pid=$!
}

# The session: an ABS move to the box's 1000, then FOO at the console, whose reply in the trace
# matches the pattern given.
session() {
  choose_device
  focus "$panel_title"
  wait_trace '"command":"MST"'
  keys Tab Tab Tab space                                  # ABS, three steps on from Exit
  wait_trace '"command":"PX","reply":"1000"'
  keys shift+Tab shift+Tab shift+Tab                      # back to Exit
  for _ in $(seq 9); do keys shift+Tab; done              # Command
  xdotool type --delay 40 FOO
  keys Return
  wait_trace "\"command\":\"FOO\",\"reply\":$1"
  sleep 0.3
}

leave() {
  focus "$panel_title"
  for _ in $(seq 9); do keys Tab; done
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

# Recorded.
start live TRAVENOLDZR_RECORD="$work/live.jsonl"
session '"\?CMD"'
leave
expect_exit 0
strict_calls "$work/live.jsonl" >"$work/live.txt"
grep -q '"command": "X1000"' "$work/live.txt" || fail "the move is not in the recording"
grep -q '"command": "FOO", .*"reply": "?CMD"' "$work/live.txt" || fail "FOO is not in the recording"

# Replayed by the same keys: the same calls, the same replies, no divergence.
replay=(TRAVENOLDCOM_REPLAY="$work/live.jsonl" TRAVENOLDCOM_REPLAY_MODE=loose)
start again "${replay[@]}" TRAVENOLDZR_RECORD="$work/again.jsonl"
session '"\?CMD"'
leave
expect_exit 0
grep -q '"replay":"diverged"' "$trace" && fail "the replay diverged: $(grep '"replay":"diverged"' "$trace")"
strict_calls "$work/again.jsonl" >"$work/again.txt"
diff "$work/live.txt" "$work/again.txt" >"$work/diff.txt" || fail "other calls: $(cat "$work/diff.txt")"
# The panel's last reading, as recorded: at rest at 1000.
tail -n 4 "$trace" | grep -q '"command":"PX","reply":"1000"' || fail "not at 1000 in the end"

# One reply changed: the panel gets the changed one.
sed 's/"command":"FOO","reply":"?CMD"/"command":"FOO","reply":"?SIM"/' "$work/live.jsonl" \
  >"$work/changed.jsonl"
start changed TRAVENOLDCOM_REPLAY="$work/changed.jsonl" TRAVENOLDCOM_REPLAY_MODE=loose
session '"\?SIM"'
leave
expect_exit 0

# Cut short before FOO: the panel meets no reply there, says so, and ends; the divergence names
# the exchange and the command.
sed '/"command":"FOO"/,$d' "$work/live.jsonl" >"$work/cut.jsonl"
start cut TRAVENOLDCOM_REPLAY="$work/cut.jsonl" TRAVENOLDCOM_REPLAY_MODE=loose
session null
wait_trace '"replay":"diverged","exchange":[0-9]+,"recordingLine":null,"expected":null,"got":"FOO"}'
focus "$box_title"
keys space
expect_exit nonzero
# The exchange it names is the last that went out: FOO, after which nothing did.
n=$(grep -c '"fn":"fnTravenoldComSendRecv"' "$trace")
grep -q "\"replay\":\"diverged\",\"exchange\":$n," "$trace" || fail "the divergence is not at exchange $n"
echo "ok"
