#!/usr/bin/env bash
# Under Wine: what zrctl.exe says when TravenoldCom.dll does not load. With none beside it, the
# message names the folders searched and how to add the simulated controller; with the simulated
# controller in its simulator folder (the zip, or an install with it), how to start on it; with a
# 32-bit one beside the 64-bit program, it says so in plain words, with nothing of the system's
# text's unfilled inserts.
# Usage: load_error.sh <wine-run> <prefix> <zrctl.exe> missing|missing-simulator|other-bitness
#                      <i686 TravenoldCom.dll>
# Ends with 77 (skipped) when the i686 library is not there to test with.
set -euo pipefail
winerun=$1
prefix=$2
zrctl=$3
case=$4
x86dll=$5
bin=$(dirname "$zrctl")
fail() { echo "FAIL: $*"; exit 1; }

if [ "$case" = other-bitness ]; then
  if [ ! -f "$x86dll" ]; then
    echo "SKIP: no i686 TravenoldCom.dll at $x86dll (build the windows-x86 preset's target" \
      "TravenoldCom, or set TRAVENOLD_X86_TRAVENOLDCOM)"
    exit 77
  fi
  # The machine field of its PE header: 0x014c, i386. A 64-bit file here would load, and the test
  # would say nothing of the message.
  pe=$(od -An -tu4 -j 60 -N 4 "$x86dll" | tr -d ' ')
  machine=$(od -An -tx2 -j $((pe + 4)) -N 2 "$x86dll" | tr -d ' ')
  [ "$machine" = 014c ] || fail "$x86dll is not an i386 library (machine $machine)"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The program with what it needs to start, but no library of the maker's name.
mkdir "$work/ZR Tools"
dir=$work/ZR\ Tools
cp "$zrctl" "$dir/"
for dll in "$bin"/*.dll; do
  [ "$(basename "$dll")" = TravenoldCom.dll ] || cp "$dll" "$dir/"
done
case $case in
  missing) ;;
  missing-simulator) mkdir "$dir/simulator" && cp "$bin/TravenoldCom.dll" "$dir/simulator/" ;;
  *) cp "$x86dll" "$dir/TravenoldCom.dll" ;;
esac

status=0
out=$(cd "$work" && "$winerun" "$prefix" "$dir/zrctl.exe" list 2>&1 | tr -d '\r') || status=$?
# The status zrctl gives to a library that cannot be loaded.
[ "$status" = 5 ] || fail "status $status, expected 5: $out"
[[ $out != *%* ]] || fail "a '%' in the message: $out"
# Wine shows the folder on its Z: drive; letter case is not the point.
folder="z:${dir//\//\\}"
lower=${out,,}

case $case in
  missing)
    [[ $out == "zrctl: Cannot load the library TravenoldCom.dll: "*"(126)"* ]] \
      || fail "not the loader's reason: $out"
    [[ $lower == *"its own folder (${folder,,})"* ]] || fail "the program's folder not named: $out"
    [[ $lower == *'the system folder (c:\windows\system32)'* ]] \
      || fail "the system folder not named: $out"
    [[ $out == *'simulator\TravenoldCom.dll'*'ADDLOCAL=Simulator'* ]] \
      || fail "how to add the simulated controller not said: $out"
    ;;
  missing-simulator)
    [[ $lower == *"its own folder (${folder,,})"* ]] || fail "the program's folder not named: $out"
    [[ $lower == *"--library \"${folder,,}\\simulator\\travenoldcom.dll\""* ]] \
      || fail "the simulated controller beside it not named by its path: $out"
    [[ $out == *'the Start-menu shortcut "TravenoldZR (simulated controller)" does.'* ]] \
      || fail "its shortcut not named: $out"
    [[ $out != *ADDLOCAL* ]] || fail "told to add what is there: $out"
    ;;
  other-bitness)
    [[ $out == *"TravenoldCom.dll is a 32-bit library; this is the 64-bit TravenoldZR. Use the x86 build, or the maker's 64-bit library."* ]] \
      || fail "not said in our words: $out"
    [[ $lower == *"${folder,,}\\travenoldcom.dll"* ]] || fail "the file found not named: $out"
    [[ $out == *"193"* ]] || fail "the system's code not given: $out"
    ;;
  *) fail "unknown case $case" ;;
esac
echo "load error under Wine ($case): ok"
