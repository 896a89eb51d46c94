#!/usr/bin/env bash
# The Windows program under Wine on a display of its own, on the stand-in DLL, driven by the
# keyboard as a user would and checked through the library's exchange trace.
# Usage: e2e.sh <wine-run> <prefix> <TravenoldZR.exe> <scenario> [screenshot.png]
#               [-- program arguments...]
#   absolute-move: selection window, read-back, an absolute move to 1000, Exit with status 0.
#   console-1252:  a console command with "é" reaches the library as the one byte 0xE9.
#   accented-list: a product with accents in the UTF-8 set-up file is handed over in code page
#                  1252 and listed (the screenshot shows the list), and opens.
set -euo pipefail
winerun=$1
prefix=$2
program=$3
scenario=$4
shift 4
shot=
if [ $# -gt 0 ] && [ "$1" != -- ]; then
  shot=$1
  shift
fi
[ "${1:-}" = -- ] && shift
program_args=("$@")
here=$(cd "$(dirname "$0")" && pwd)

label=$scenario
wait_limit=600  # Wine is slow to start: a minute
key_delay=100
focus_pause=0.5
# The Wine session belongs to this display: it ends with it.
cleanup_more() { WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true; }
. "$here/../support/session.sh"
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

start() {
  printf '%s\n' "$1" > "$work/setup.json"
  # The code page of the test: Western European (1252), whatever the machine's locale. Qt's
  # own font engine, as Wine draws no text in line edits through the system's (screenshots).
  LC_ALL=en_US.UTF-8 TRAVENOLDCOM_SIM=$(winpath "$work/setup.json") \
    TRAVENOLDCOM_TRACE=$(winpath "$trace") "$winerun" "$prefix" "$program" "${program_args[@]}" \
    -platform windows:fontengine=freetype >"$work/out.txt" 2>&1 &
  pid=$!
}

case $scenario in
absolute-move)
  start '{"devices": [{"product": "Travenold ZR-1", "virtualClockStepUs": 1000}]}'
  choose_device
  wait_trace '"fn":"fnTravenoldComOpen","index":0,"handle":100,"result":1'
  wait_trace '"command":"MST"'
  expect_readback
  focus "$panel_title"
  # From Exit: High Speed, Position, ABS.
  keys Tab Tab Tab space
  wait_trace '"command":"X1000","reply":"OK"'
  wait_trace '"command":"MST","reply":"0",.*"simUs":([2-9][0-9]{3}|[0-9]{5,})'
  wait_trace '"command":"PX","reply":"1000"'
  [ -n "$shot" ] && import -window root "$shot"
  keys shift+Tab shift+Tab shift+Tab space
  expect_exit 0
  tail -n 1 "$trace" | grep -q '"fn":"fnTravenoldComClose","handle":100,"result":1}' || fail "not closed last"
  ;;

console-1252)
  start '{"devices": [{"product": "Travenold ZR-1"}]}'
  choose_device
  focus "$panel_title"
  wait_trace '"command":"MST"'
  # Backwards from Exit to the command field: Plot, limit polarity, four small buttons, Send,
  # Reply, Command.
  keys shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab
  xdotool type --delay 100 'ID=café'
  keys Return
  wait_trace '"command":"ID=caf'
  grep -q '"command":"ID=caf\\u00E9"' "$trace" \
    || fail "not the one byte E9: $(grep '"command":"ID=' "$trace")"
  sleep 1
  [ -n "$shot" ] && import -window root "$shot"
  ;;

accented-list)
  start '{"devices": [{"product": "Travenold ZR Contr\u00f4leur pr\u00e9cis (simul\u00e9)"}]}'
  wait_trace '"fn":"fnTravenoldComGetProductString","index":0'
  grep -qF '"product":"Travenold ZR Contr\u00F4leur pr\u00E9cis (simul\u00E9)","result":1' "$trace" \
    || fail "not handed over in code page 1252: $(grep '"fn":"fnTravenoldComGetProductString"' "$trace")"
  wait_window "$select_title" "$wait_limit" >/dev/null || fail "no selection window"
  sleep 1
  [ -n "$shot" ] && import -window root "$shot"
  # Listed, as it contains "ZR": the first entry opens it.
  choose_device
  wait_trace '"fn":"fnTravenoldComOpen","index":0,"handle":100,"result":1'
  ;;

*)
  fail "unknown scenario"
  ;;
esac
echo "ok [$scenario]"
