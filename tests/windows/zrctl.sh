#!/usr/bin/env bash
# zrctl.exe under Wine on the stand-in DLL: it lists the controller and makes an absolute move,
# waiting for its end; checked through the exit status and the library's trace. Arguments with
# characters the code page lacks are refused as typed, never sent as the look-alikes a best-fit
# mapping makes of them; --library takes a path outside the code page. Ctrl-C, sent as a console
# sends it, stops a motion zrctl started and ends it with 130, the status its help gives (the
# system would end it with 3 or 0xC000013A).
# Usage: zrctl.sh <wine-run> <prefix> <zrctl.exe> <console_event.exe>
set -euo pipefail
winerun=$1
prefix=$2
zrctl=$3
console_event=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trace=$work/trace.txt
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
fail() {
  echo "FAIL: $*"
  echo "--- trace (last 20 lines)"
  tail -n 20 "$trace" 2>/dev/null || true
  exit 1
}
printf '%s\n' '{"devices": [{"product": "Travenold ZR-1"}]}' > "$work/setup.json"
# The simulated controller's state in the test's own folder: a motion stopped by Ctrl-C may still
# be running down when the test ends.
export TRAVENOLDCOM_SIM=$(winpath "$work/setup.json") TRAVENOLDCOM_TRACE=$(winpath "$trace") \
  TRAVENOLDCOM_STATE=$(winpath "$work/state")

out=$("$winerun" "$prefix" "$zrctl" list 2>&1 | tr -d '\r') || fail "list: status $?: $out"
[[ $out == *"Travenold ZR-1"* ]] || fail "list: $out"

out=$("$winerun" "$prefix" "$zrctl" move abs 500 --wait 2>&1 | tr -d '\r') \
  || fail "move: status $?: $out"
grep -q '"command":"X500","reply":"OK"' "$trace" || fail "no absolute move to 500"
grep -q '"command":"PX","reply":"500"' "$trace" || fail "the move did not end at 500"
tail -n 1 "$trace" | grep -q '"fn":"fnTravenoldComClose"' || fail "not closed last"

# Two programs at once write one trace, each on a controller of its own: a watch polling for
# fifteen seconds, and a command sent between its polls. The lines come back whole and apart,
# each process's under its own first line, and zrctl replay gives each its session.
rm -f "$trace"
TRAVENOLDCOM_STATE=$(winpath "$work/watcher") "$winerun" "$prefix" "$zrctl" status --watch \
  --count 150 >/dev/null 2>&1 &
watcher=$!
for _ in $(seq 600); do
  grep -q '"command":"PX"' "$trace" 2>/dev/null && break
  sleep 0.1
done
out=$(TRAVENOLDCOM_STATE=$(winpath "$work/sender") "$winerun" "$prefix" "$zrctl" send ID PX 2>&1 \
  | tr -d '\r') || fail "send beside the watch: $out"
wait "$watcher" || fail "the watch ended with status $?"
python3 - "$trace" <<'PY' || fail "the two programs' lines"
import json, sys
lines = [json.loads(line) for line in open(sys.argv[1])]
firsts = [line for line in lines if "format" in line]
assert len(firsts) == 2 and lines[0] == firsts[0], firsts
watcher, sender = (first["process"] for first in firsts)
where = [line["process"] for line in lines]
assert set(where) == {watcher, sender}, where
# The sender's session lies among the watcher's lines.
begun, ended = where.index(sender), len(where) - 1 - where[::-1].index(sender)
assert watcher in where[:begun] and watcher in where[ended:], where
sent = [line["command"] for line in lines
        if line["process"] == sender and line.get("fn") == "fnTravenoldComSendRecv"]
assert sent == ["ID", "PX"], sent
PY
out=$("$winerun" "$prefix" "$zrctl" replay "$(winpath "$trace")" 2>&1 | tr -d '\r') \
  || fail "replay of the shared trace: status $?: $out"
[[ $out == *"Session 1 of 2"*"Session 2 of 2"*'#1 "ID" -> "ZR-SIM"'* ]] \
  || fail "replay of the shared trace: $out"

# A product with accents in the UTF-8 set-up file: the library hands it over in the ANSI code
# page (1252 here), the listing's JSON is UTF-8 and its plain text, written to a pipe, is in the
# code page again, as the panel reads it.
printf '%s\n' '{"devices": [{"product": "Travenold ZR Contr\u00f4leur pr\u00e9cis (simul\u00e9)"}]}' \
  > "$work/setup.json"
out=$("$winerun" "$prefix" "$zrctl" list --json 2>&1 | tr -d '\r') || fail "list --json: status $?: $out"
want=$'[{"index":0,"product":"Travenold ZR Contr\xc3\xb4leur pr\xc3\xa9cis (simul\xc3\xa9)","zr":true}]'
[ "$out" = "$want" ] || fail "list --json: $(printf '%s' "$out" | od -c | head -5)"
grep -qF '"product":"Travenold ZR Contr\u00F4leur pr\u00E9cis (simul\u00E9)"' "$trace" \
  || fail "the product was not handed over in code page 1252"
out=$("$winerun" "$prefix" "$zrctl" list 2>&1 | tr -d '\r') || fail "list: status $?: $out"
[ "$out" = $'0  Travenold ZR Contr\xf4leur pr\xe9cis (simul\xe9)' ] \
  || fail "list: $(printf '%s' "$out" | od -c | head -5)"
# On a console (Wine makes one of a terminal) the same characters, whatever its code page: the
# terminal receives them in this locale's UTF-8.
on_terminal() { LC_ALL=C.UTF-8 python3 "$here/../support/terminal.py" "$@" || true; }
for args in list "list --json"; do
  # shellcheck disable=SC2086  # the words of one case
  out=$(on_terminal "$winerun" "$prefix" "$zrctl" $args)
  [[ $out == *$'Travenold ZR Contr\xc3\xb4leur pr\xc3\xa9cis (simul\xc3\xa9)'* ]] \
    || fail "$args on a console: $(printf '%s' "$out" | od -c | head -5)"
done
# A text code page 1252 cannot hold is refused by the library, by name.
printf '%s\n' '{"devices": [{"product": "Travenold \u03a9"}]}' > "$work/setup.json"
status=0
out=$("$winerun" "$prefix" "$zrctl" list 2>&1 | tr -d '\r') || status=$?
[ "$status" != 0 ] || fail "a product in Greek was listed: $out"
[[ $out == *'set-up.devices[0].product: "Travenold \u03a9" is not accepted: U+03A9 is not in the system'"'"'s code page (1252)'* ]] \
  || fail "Greek product: $out"
printf '%s\n' '{"devices": [{"product": "Travenold ZR-1"}]}' > "$work/setup.json"
# The help tells a Windows user what Windows does: no signals, shells or manual pages.
out=$("$winerun" "$prefix" "$zrctl" --help 2>&1 | tr -d '\r') || fail "help: status $?: $out"
[[ $out == *"130  interrupted (Ctrl-C or Ctrl-Break)"* ]] || fail "help, status 130: $out"
[[ $out == *'the folder is'$'\n''%LOCALAPPDATA%\TravenoldZR\travenoldcom.'* ]] \
  || fail "help, the state folder: $out"
for word in SIGINT SIGHUP shell 'zrctl(1)'; do
  [[ $out != *"$word"* ]] || fail "help names $word: $out"
done

# Ctrl-C while a move zrctl started is polled: STOP, then Close, then status 130. Before the
# tool catches Ctrl-C (a plain read, slowed down here): 130 at once, the read cut short.
printf '%s\n' '{"devices": [{"product": "Travenold ZR-1", "virtualClockStepUs": 20000}]}' \
  > "$work/virtual.json"
printf '%s\n' '{"latencyUs": 300000, "devices": [{"product": "Travenold ZR-1"}]}' \
  > "$work/slow.json"
for case in 'virtual.json|move abs 100000 --wait|"command":"PX"' 'slow.json|get|"command":"VER"'; do
  IFS='|' read -r setup args until <<<"$case"
  rm -rf "$trace" "$work/state"
  status=0
  # shellcheck disable=SC2086  # the words of one case
  out=$(TRAVENOLDCOM_SIM=$(winpath "$work/$setup") "$winerun" "$prefix" "$console_event" \
    "$(winpath "$trace")" "$until" "$(winpath "$zrctl")" $args 2>&1 | tr -d '\r') || status=$?
  [ "$status" = 130 ] || fail "Ctrl-C in $args: status $status, expected 130: $out"
  if [ "$setup" = virtual.json ]; then
    [[ $out == *"interrupted (Ctrl-C): STOP sent"* ]] || fail "Ctrl-C in $args: $out"
    grep '"fn":"fnTravenoldComSendRecv"' "$trace" | tail -n 1 | grep -q '"command":"STOP","reply":"OK"' \
      || fail "Ctrl-C in $args: STOP was not the last command"
    tail -n 1 "$trace" | grep -q '"fn":"fnTravenoldComClose"' || fail "Ctrl-C in $args: not closed last"
  else
    ! grep -q '"command":"\(STOP\|TMP\)"' "$trace" || fail "Ctrl-C in $args: not cut short"
  fi
done

# Wine hands the arguments to the program from this locale's UTF-8.
export LC_ALL=C.UTF-8
# Full-width X and digits, and the infinity sign, which a best fit turns into X, 1000 and 8.
for args in "send Ｘ１０００" "move abs １０００" "send X∞"; do
  rm -f "$trace"
  status=0
  # shellcheck disable=SC2086  # the words of one case
  out=$("$winerun" "$prefix" "$zrctl" $args 2>&1 | tr -d '\r') || status=$?
  [ "$status" = 2 ] || fail "$args: status $status, expected 2: $out"
  ! grep -q '"fn":"fnTravenoldComSendRecv"' "$trace" 2>/dev/null || fail "$args: sent"
done

# --library loads exactly the file it names, in a folder whose name code page 1252 cannot spell:
# the loader takes it wide, as the stand-in takes its set-up and trace files named in that folder,
# and the recorder its recording.
# The trace's first line names the file that answered (a copy of the stand-in, not the one beside
# zrctl.exe). A relative path is refused before anything is loaded.
lab="$work/Лаб ZR"
mkdir -p "$lab"
cp "$(dirname "$zrctl")/TravenoldCom.dll" "$work/setup.json" "$lab/"
out=$(TRAVENOLDCOM_SIM=$(winpath "$lab/setup.json") TRAVENOLDCOM_TRACE=$(winpath "$lab/trace.txt") \
  "$winerun" "$prefix" "$zrctl" --library "$(winpath "$lab/TravenoldCom.dll")" list 2>&1 \
  | tr -d '\r') || fail "--library in a Cyrillic folder: status $?: $out"
[[ $out == *"Travenold ZR-1"* ]] || fail "--library: $out"
python3 - "$lab/trace.txt" "$(winpath "$lab/TravenoldCom.dll")" <<'PY' || fail "--library loaded another file"
import json, sys
first = json.loads(open(sys.argv[1], encoding="ascii").readline())
# A recording's text keeps a byte a character: the name's UTF-8.
library = first["library"].encode("latin-1").decode("utf-8")
assert library.lower() == sys.argv[2].lower(), (library, sys.argv[2])
PY
# A recording named in that folder, by --record and by TRAVENOLDZR_RECORD alike, goes there.
out=$("$winerun" "$prefix" "$zrctl" --record "$(winpath "$lab/запись.jsonl")" list 2>&1 \
  | tr -d '\r') || fail "--record in a Cyrillic folder: status $?: $out"
out=$(TRAVENOLDZR_RECORD=$(winpath "$lab/запись.jsonl") "$winerun" "$prefix" "$zrctl" list 2>&1 \
  | tr -d '\r') || fail "TRAVENOLDZR_RECORD in a Cyrillic folder: status $?: $out"
[ "$(grep -c '"format":"travenoldzr-record"' "$lab/запись.jsonl")" = 2 ] \
  || fail "the recording in the Cyrillic folder: $out: $(ls "$lab")"
# One that cannot be made is named as it was given, its backslashes single, on a console that
# can show it (which breaks its lines at 80 columns).
out=$(on_terminal "$winerun" "$prefix" "$zrctl" --record "$(winpath "$lab/нет/x.jsonl")" list \
  | tr -d '\r\n')
[[ $out == *"Cannot record the session to $(winpath "$lab/нет/x.jsonl"): "* ]] \
  || fail "the recording that cannot be made: $(printf '%s' "$out" | od -c | head -5)"
rm -f "$trace"
status=0
out=$("$winerun" "$prefix" "$zrctl" --library 'Лаб ZR\TravenoldCom.dll' list 2>&1 | tr -d '\r') \
  || status=$?
[ "$status" = 2 ] && [[ $out == *"absolute"* ]] && [ ! -e "$trace" ] \
  || fail "--library with a relative path: status $status: $out"
echo "zrctl under Wine: ok"
