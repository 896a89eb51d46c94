#!/usr/bin/env bash
# zrctl.exe's settings files under Wine on the stand-in DLL: a save, one kept without --force and
# written over with it (a writable file, not one left read-only), taken back by diff and apply
# with and without the device number, and applied to another controller; a device (NUL), a file
# over the bound and a key given twice are refused before any controller is opened.
# Usage: zrctl_settings.sh <wine-run> <prefix> <zrctl.exe>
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
  exit 1
}
# Runs zrctl.exe with the arguments; its status in $status, its output and errors in $out.
run() {
  rm -f "$trace"
  status=0
  out=$("$winerun" "$prefix" "$zrctl" "$@" 2>&1 | tr -d '\r') || status=$?
}
sent() { grep -o '"command":"[A-Z]*=[^"]*"' "$trace" 2>/dev/null | sed 's/"command":"\(.*\)"/\1/' || true; }
called() { grep -q '"fn"' "$trace" 2>/dev/null; }

printf '%s\n' '{"devices": [{"product": "Travenold ZR-1", "settings": {"DN": "7", "MX": 2, "POL": 3, "EO": 1, "HSPD": 2000, "LSPD": 200, "ACC": 4000, "CUR": 1200, "ACR": 400}}]}' \
  > "$work/source.json"
printf '%s\n' '{"devices": [{"product": "Travenold ZR-1", "settings": {"DN": "1", "MX": 8, "POL": 4, "EO": 0, "HSPD": 500, "LSPD": 50, "ACC": 900, "CUR": 800, "ACR": 100}}]}' \
  > "$work/target.json"
export TRAVENOLDCOM_SIM=$(winpath "$work/source.json") TRAVENOLDCOM_TRACE=$(winpath "$trace") \
  TRAVENOLDCOM_STATE=$(winpath "$work/source-state")
unit=$work/unit.json

run settings save "$(winpath "$unit")"
[ "$status" = 0 ] && [ -f "$unit" ] && [ -w "$unit" ] || fail "save: status $status: $out"
grep -q '"current": 1200' "$unit" || fail "save: $(cat "$unit")"
run settings save "$(winpath "$unit")"
[ "$status" = 1 ] && [[ $out == *"it exists; --force writes over it"* ]] || fail "kept: $status: $out"
printf 'old' > "$unit"
run settings save "$(winpath "$unit")" --force
[ "$status" = 0 ] && [ -w "$unit" ] && grep -q '"current": 1200' "$unit" \
  || fail "save --force: status $status: $out"
ls "$work" | grep -q '^unit\.json\.' && fail "a side file stayed: $(ls "$work")"
for args in diff apply "apply --with-device-number"; do
  # shellcheck disable=SC2086  # the words of one case
  run settings $args "$(winpath "$unit")"
  [ "$status" = 0 ] && [ -z "$(sent)" ] || fail "$args on the unit it came from: $status: $out"
done

export TRAVENOLDCOM_SIM=$(winpath "$work/target.json") TRAVENOLDCOM_STATE=$(winpath "$work/target-state")
run settings diff "$(winpath "$unit")"
[ "$status" = 1 ] && [[ $out == *"CUR 800 -> 1200"* ]] || fail "diff on another: $status: $out"
run settings apply "$(winpath "$unit")"
[ "$status" = 0 ] && sent | grep -qx 'CUR=1200' && ! sent | grep -q '^DN=' \
  || fail "apply on another: $status: $out"
run settings apply "$(winpath "$unit")" --with-device-number
[ "$status" = 0 ] && [ "$(sent)" = "DN=7" ] || fail "apply --with-device-number: $status: $out $(sent)"

# Refused whole, before the library is called.
head -c 70000 /dev/zero | tr '\0' ' ' > "$work/big.json"
sed 's/"current": 1200,/"current": 1200,\n        "current": 900,/' "$unit" > "$work/twice.json"
for case in 'NUL|it is not a regular file' "$(winpath "$work/big.json")|it is larger than 65536 bytes" \
    "$(winpath "$work/twice.json")|settings.current: again on line"; do
  IFS='|' read -r file why <<<"$case"
  for command in diff apply; do
    run settings "$command" "$file"
    [ "$status" = 2 ] && [[ $out == *"$why"* ]] && ! called \
      || fail "$command $file: status $status: $out"
  done
done
# A file's path in a message as Windows writes it: whole, its backslashes single.
missing=$(winpath "$work/nicht da/Pruef.json")
run settings diff "$missing"
[ "$status" = 2 ] && [[ $out == *"cannot read \"$missing\""* ]] && [[ $out != *'\\'* ]] \
  || fail "a missing file's path: status $status: $out"
echo "zrctl settings files under Wine: ok"
