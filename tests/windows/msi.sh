#!/usr/bin/env bash
# The installer as a user meets it, under Wine in a fresh prefix: installed per machine with the
# simulated controller, the files, shortcuts and uninstall entry where Windows keeps them; the
# installed panel, started as its shortcut starts it, reaches the panel and moves; the installed
# zrctl lists the controller through a library put beside it; a later version upgrades in place;
# uninstalling leaves nothing of ours behind.
# Usage: msi.sh <wine-run> <prefix> <build folder> <version>
#   The prefix's name ends in -x11 (the panel needs a display); it is made anew each run.
set -euo pipefail
winerun=$1
prefix=$2
build=$3
version=$4
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

fail() {
  echo "FAIL [msi]: $*"
  exit 1
}
. "$root/scripts/xvfb.sh"
start_xvfb || fail "no Xvfb"
at_exit 'WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true'

# The install tree, as scripts/windows lays it out, and installers of this version and the next.
work=$build/msi-test
rm -rf "$work" "$prefix" "$prefix.lock" "$prefix.retries"
mkdir -p "$work"
tree=$work/TravenoldZR
cmake --install "$build" --prefix "$tree" >/dev/null
IFS=. read -r major minor patch <<<"$version"
next=$major.$minor.$((patch + 1))
for v in "$version" "$next"; do
  "$root/dist/windows/msi.py" "$build/dist/windows/TravenoldZR.wxs" "$tree" x64 "$v" \
    "$work/TravenoldZR-$v.msi"
done
product_code() {
  msiinfo export "$work/TravenoldZR-$1.msi" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p'
}
old_code=$(product_code "$version")
new_code=$(product_code "$next")
[ -n "$old_code" ] && [ "$old_code" != "$new_code" ] || fail "product codes $old_code, $new_code"

w() { "$winerun" "$prefix" "$@" </dev/null; }
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
dir=$prefix/drive_c/Program\ Files/TravenoldZR
windir='C:\Program Files\TravenoldZR'
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# The Start menu's shortcuts of ours, wherever the installer put them (Wine keeps even a
# machine's shortcuts in the user's Start menu).
shortcuts() {
  find "$prefix/drive_c" -path '*/Start Menu/Programs/TravenoldZR*.lnk' -printf '%f\n' | sort
}
# How many uninstall entries are ours.
entries() { w reg query "$uninstall" /s | tr -d '\r' | grep -c 'DisplayName *REG_SZ *TravenoldZR$' || true; }

echo "== install $version with the simulated controller"
w msiexec /i "$(winpath "$work/TravenoldZR-$version.msi")" /qn ADDLOCAL=Program,Simulator \
  || fail "msiexec /i: status $?"
(cd "$tree" && find . -type f) | while read -r f; do
  cmp -s "$tree/$f" "$dir/$f" || fail "not installed as in the tree: $f"
done
[ "$(shortcuts)" = $'TravenoldZR (simulated controller).lnk\nTravenoldZR.lnk' ] \
  || fail "shortcuts: $(shortcuts)"
link=$(find "$prefix/drive_c" -path '*/Start Menu/Programs/TravenoldZR (simulated controller).lnk')
strings -el "$link" | grep -qF -- "--library \"$windir\\simulator\\TravenoldCom.dll\"" \
  || fail "the simulated controller's shortcut: $(strings -el "$link")"
entry=$(w reg query "$uninstall\\$old_code" | tr -d '\r') || fail "no uninstall entry $old_code"
for want in "DisplayName *REG_SZ *TravenoldZR" "DisplayVersion *REG_SZ *$version" \
            "Publisher *REG_SZ *The TravenoldZR developers" "NoModify *REG_DWORD *0x1"; do
  grep -qE "^ *$want\$" <<<"$entry" || fail "uninstall entry has no $want: $entry"
done
python3 "$here/resources_test.py" "$version" "$dir/TravenoldZR.exe" "$dir/zrctl.exe" \
  "$dir/simulator/TravenoldCom.dll" || fail "the installed files' resources"

echo "== the installed panel on the simulated controller, as its shortcut starts it"
# Its own display and session: the end-to-end test ends the session with its display.
WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
"$here/e2e.sh" "$winerun" "$prefix" "$dir/TravenoldZR.exe" absolute-move \
  -- --library "$windir\\simulator\\TravenoldCom.dll" || fail "the installed panel"

echo "== the installed zrctl, with a library beside it as the maker's would be"
cp "$dir/simulator/TravenoldCom.dll" "$dir/"
printf '%s\n' '{"devices": [{"product": "Travenold ZR-1"}]}' >"$work/setup.json"
out=$(TRAVENOLDCOM_SIM=$(winpath "$work/setup.json") w "$windir\\zrctl.exe" list 2>&1 | tr -d '\r') \
  || fail "zrctl list: $out"
[[ $out == *"Travenold ZR-1"* ]] || fail "zrctl list: $out"
rm "$dir/TravenoldCom.dll"

echo "== upgrade to $next"
# Windows keeps the features installed before (MigrateFeatureStates, checked in the tables by
# msi_tables.py); Wine 8 leaves that action undone, so they are asked for again here.
w msiexec /i "$(winpath "$work/TravenoldZR-$next.msi")" /qn ADDLOCAL=Program,Simulator \
  || fail "msiexec /i $next: status $?"
w reg query "$uninstall\\$old_code" >/dev/null 2>&1 && fail "the old version's entry is still there"
w reg query "$uninstall\\$new_code" | tr -d '\r' | grep -qE "DisplayVersion *REG_SZ *$next\$" \
  || fail "no entry for $next"
[ "$(entries)" = 1 ] || fail "$(entries) uninstall entries of ours"
[ -f "$dir/simulator/TravenoldCom.dll" ] || fail "the upgrade dropped the simulated controller"
[ "$(shortcuts | wc -l)" = 2 ] || fail "shortcuts after the upgrade: $(shortcuts)"

echo "== uninstall"
w msiexec /x "$(winpath "$work/TravenoldZR-$next.msi")" /qn || fail "msiexec /x: status $?"
[ ! -e "$dir" ] || fail "left behind: $(cd "$dir" && find .)"
[ -z "$(shortcuts)" ] || fail "shortcuts left behind: $(shortcuts)"
[ "$(entries)" = 0 ] || fail "uninstall entries left behind"
w reg query 'HKLM\Software\TravenoldZR' >/dev/null 2>&1 && fail "registry key left behind"
echo "ok [msi]: install, run, upgrade to $next, uninstall"
