#!/usr/bin/env bash
# zrctl.exe under Wine on the stand-in DLL: it lists the controller and makes an absolute move,
# waiting for its end; checked through the exit status and the library's trace.
# Usage: zrctl.sh <wine-run> <prefix> <zrctl.exe>
set -euo pipefail
winerun=$1
prefix=$2
zrctl=$3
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
export TRAVENOLDCOM_SIM=$(winpath "$work/setup.json") TRAVENOLDCOM_TRACE=$(winpath "$trace")

out=$("$winerun" "$prefix" "$zrctl" list 2>&1 | tr -d '\r') || fail "list: status $?: $out"
[[ $out == *"Travenold ZR-1"* ]] || fail "list: $out"

out=$("$winerun" "$prefix" "$zrctl" move abs 500 --wait 2>&1 | tr -d '\r') \
  || fail "move: status $?: $out"
grep -q 'command="X500" reply="OK"' "$trace" || fail "no absolute move to 500"
grep -q 'command="PX" reply="500"' "$trace" || fail "the move did not end at 500"
tail -n 1 "$trace" | grep -q 'fnTravenoldComClose' || fail "not closed last"
echo "zrctl under Wine: ok"
