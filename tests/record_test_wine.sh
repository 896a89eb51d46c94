#!/usr/bin/env bash
# zrctl.exe under Wine on the stand-in DLL records the same session as zrctl on Linux, apart
# from the first line and the times: a move to 300 on a virtual clock that meets the plus limit
# at 200. Both are held to the same expected calls; then the recording replays under Wine.
# Usage: record_test_wine.sh <wine-run> <prefix> <zrctl.exe> <expected calls>
set -euo pipefail
winerun=$1
prefix=$2
zrctl=$3
expected=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
fail() {
  echo "FAIL: $*"
  exit 1
}
printf '%s\n' '{"devices": [{"product": "Travenold ZR-1", "virtualClockStepUs": 20000,
  "axis": {"position": 0, "home": -1500, "minusLimit": -20000, "plusLimit": 200}}]}' \
  >"$work/setup.json"
export TRAVENOLDCOM_SIM=$(winpath "$work/setup.json") TRAVENOLDCOM_STATE=$(winpath "$work/state")

status=0
"$winerun" "$prefix" "$zrctl" --record "$(winpath "$work/win.jsonl")" move abs 300 --wait \
  >"$work/out.txt" 2>&1 || status=$?
[ "$status" -eq 7 ] || fail "status $status: $(cat "$work/out.txt")"
python3 - "$work/win.jsonl" "$expected" <<'PY' || fail "the calls differ from Linux's"
import json, sys
lines = open(sys.argv[1]).read().splitlines()
header = json.loads(lines[0])
assert header["format"] == "travenoldzr-record" and header["library"].endswith("TravenoldCom.dll"), header
got = [{k: v for k, v in json.loads(l).items() if k != "us"} for l in lines[1:]]
want = [json.loads(l) for l in open(sys.argv[2])]
for i, (g, w) in enumerate(zip(got, want), 2):
    if g != w:
        sys.exit("line %d: %s, expected %s" % (i, g, w))
if len(got) != len(want):
    sys.exit("%d calls, expected %d" % (len(got), len(want)))
PY

# Replayed under Wine by the same command: the same end.
status=0
TRAVENOLDCOM_REPLAY=$(winpath "$work/win.jsonl") "$winerun" "$prefix" "$zrctl" move abs 300 --wait \
  >"$work/again.txt" 2>&1 || status=$?
[ "$status" -eq 7 ] && tr -d '\r' <"$work/again.txt" | grep -qx 200 \
  || fail "replay: status $status: $(cat "$work/again.txt")"
echo ok
