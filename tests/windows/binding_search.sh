#!/usr/bin/env bash
# Under Wine: the binding loads TravenoldCom.dll from the program's folder, else from the system
# folder, and never from the current folder nor a folder on PATH.
# Usage: binding_search.sh <wine-run> <prefix> <linkprobe.exe>
set -euo pipefail
winerun=$1
prefix=$2
probe=$3
bin=$(dirname "$probe")
tmp=$(mktemp -d)
system=$prefix/drive_c/windows/system32/TravenoldCom.dll
trap 'rm -rf "$tmp" "$system"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
run() { "$winerun" "$prefix" "$@" 2>/dev/null | tr -d '\r'; }
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

# A folder with the probe and what it needs to start, but no library.
mkdir "$tmp/alone" "$tmp/onpath"
cp "$probe" "$tmp/alone/"
for dll in "$bin"/*.dll; do
  [ "$(basename "$dll")" = TravenoldCom.dll ] || cp "$dll" "$tmp/alone/"
done
cp "$bin/TravenoldCom.dll" "$tmp/onpath/"

# Beside the program, whatever the current folder.
out=$(cd "$tmp" && run "$probe")
[[ $out == "result=1 count=1 file="*'\TravenoldCom.dll' ]] || fail "beside the program: $out"
[[ ${out,,} == *"$(basename "$bin")\\travenoldcom.dll" ]] || fail "not the program's own: $out"

# Not beside it: the current folder and PATH hold the library, and neither is used.
out=$(cd "$bin" && WINEPATH=$(winpath "$tmp/onpath") run "$tmp/alone/linkprobe.exe" || true)
[[ $out == "failed: Cannot load the library TravenoldCom.dll: "*"(126)"* ]] \
  || fail "current folder or PATH used: $out"

# In the system folder: used when the program's folder has none...
cp "$bin/TravenoldCom.dll" "$system"
out=$(cd "$bin" && run "$tmp/alone/linkprobe.exe")
[[ ${out,,} == *'c:\windows\system32\travenoldcom.dll' ]] || fail "system folder: $out"
# ...and the program's own comes first.
out=$(cd "$tmp" && run "$probe")
[[ ${out,,} == *"$(basename "$bin")\\travenoldcom.dll" ]] || fail "system before program's folder: $out"
echo "library search order under Wine: ok"
