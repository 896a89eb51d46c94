#!/usr/bin/env bash
# The installer as a user meets it, under Wine in a fresh prefix: a cancelled install changes
# nothing; installed per machine through its dialogs, driven by the keyboard, with the simulated
# controller ticked: the files, shortcuts and uninstall entry where Windows keeps them, its folder
# in the entry; the command prompt's shortcut runs zrctl from PATH; the installed panel, started
# as its shortcut starts it, reaches the panel and moves; the installed zrctl lists the controller
# through a library put beside it, and without one names what this install has; taken away with
# REMOVE=Simulator, the simulated controller comes back through Modify's dialogs, as the message
# says; the x86 installer goes beside it and away again without touching it; a later version
# upgrades in place; uninstalling leaves nothing of ours behind.
# Usage: msi.sh <wine-run> <prefix> <build folder> <version> [<folder for the pages' pictures>]
#   The prefix's name ends in -x11 (the panel needs a display); it is made anew each run. Each
#   dialog page is pictured, into the build's msi-test/pages unless a folder is given.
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
pages=${5:-$work/pages}
mkdir -p "$work" "$pages"
tree=$work/TravenoldZR
cmake --install "$build" --prefix "$tree" >/dev/null
IFS=. read -r major minor patch <<<"$version"
next=$major.$minor.$((patch + 1))
for v in "$version" "$next"; do
  "$root/dist/windows/msi.py" "$build/dist/windows/TravenoldZR.wxs" "$tree" x64 "$v" \
    "$work/TravenoldZR-$v.msi"
done
# The x86 installer of the same files: enough to see both installed at once (nothing of it runs).
"$root/dist/windows/msi.py" "$build/dist/windows/TravenoldZR.wxs" "$tree" x86 "$version" \
  "$work/TravenoldZR-$version-x86.msi"
product_code() {
  msiinfo export "$work/TravenoldZR-$1.msi" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p'
}
old_code=$(product_code "$version")
x86_code=$(product_code "$version-x86")
new_code=$(product_code "$next")
[ -n "$old_code" ] && [ "$old_code" != "$new_code" ] || fail "product codes $old_code, $new_code"

w() { "$winerun" "$prefix" "$@" </dev/null; }
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
dir=$prefix/drive_c/Program\ Files/TravenoldZR
windir='C:\Program Files\TravenoldZR'
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# A 32-bit product's entry and registry values, as 64-bit Windows keeps them apart.
uninstall32='HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'
key32='HKLM\Software\Wow6432Node\TravenoldZR (x86)'
# The Start menu's shortcuts of ours, wherever the installer put them (Wine keeps even a
# machine's shortcuts in the user's Start menu).
shortcuts() {
  find "$prefix/drive_c" -path '*/Start Menu/Programs/TravenoldZR*.lnk' -printf '%f\n' | sort
}
lnk() { find "$prefix/drive_c" -path "*/Start Menu/Programs/$1.lnk"; }
x64_shortcuts=$(printf '%s\n' 'TravenoldZR (simulated controller).lnk' \
  'TravenoldZR command prompt.lnk' 'TravenoldZR.lnk')

# The installer with its dialogs, in the background; `page` waits for each, pictures it and
# presses keys on it, and `ended` waits for the installer's status.
dialogs() {
  w msiexec /i "$@" >"$work/msiexec.out" 2>&1 &
  installer=$!
}
page() {
  local title=$1 name=$2 id
  shift 2
  id=$(wait_window "$title Setup: $name" 300) || fail "no page \"$name\" of $title Setup"
  # The page is mapped before its controls are drawn.
  sleep 1.5
  import -window "$id" "$pages/$shot.png" || fail "no picture of the page \"$name\""
  shot=$((shot + 1))
  xdotool windowfocus --sync "$id"
  sleep 0.2
  xdotool key --delay 100 "$@"
}
ended() {
  local status=0
  wait "$installer" || status=$?
  [ "$status" = "$1" ] \
    || fail "msiexec with its dialogs: status $status, not $1: $(cat "$work/msiexec.out")"
}
shot=1
# How many uninstall entries are ours.
entries() { w reg query "$uninstall" /s | tr -d '\r' | grep -c 'DisplayName *REG_SZ *TravenoldZR$' || true; }

msi=$(winpath "$work/TravenoldZR-$version.msi")
echo "== cancelled on the licence page"
dialogs "$msi"
page TravenoldZR Licence Escape
page TravenoldZR Interrupted Return
# 1602, the user's cancel, as much of it as an exit status holds.
ended $((1602 % 256))
[ ! -e "$dir" ] && [ -z "$(shortcuts)" ] && [ "$(entries)" = 0 ] || fail "a cancelled install left something"

echo "== install $version through its dialogs, with the simulated controller"
# Accept the licence (the box has the focus) and go on; tick the simulated controller; keep the
# folder and install; finish.
dialogs "$msi"
page TravenoldZR Licence space Return
page TravenoldZR Features space Return
page TravenoldZR Folder Return
page TravenoldZR Finished Return
ended 0
(cd "$tree" && find . -type f) | while read -r f; do
  cmp -s "$tree/$f" "$dir/$f" || fail "not installed as in the tree: $f"
done
[ "$(shortcuts)" = "$x64_shortcuts" ] || fail "shortcuts: $(shortcuts)"
link=$(lnk 'TravenoldZR (simulated controller)')
strings -el "$link" | grep -qF -- "--library \"$windir\\simulator\\TravenoldCom.dll\"" \
  || fail "the simulated controller's shortcut: $(strings -el "$link")"
entry=$(w reg query "$uninstall\\$old_code" | tr -d '\r') || fail "no uninstall entry $old_code"
for want in "DisplayName *REG_SZ *TravenoldZR" "DisplayVersion *REG_SZ *$version" \
            "Publisher *REG_SZ *The TravenoldZR developers" \
            "InstallLocation *REG_SZ *C:\\\\Program Files\\\\TravenoldZR\\\\"; do
  grep -qE "^ *$want\$" <<<"$entry" || fail "uninstall entry has no $want: $entry"
done
grep -q NoModify <<<"$entry" && fail "Apps & features offers no Modify: $entry"
python3 "$here/resources_test.py" "$version" "$dir/TravenoldZR.exe" "$dir/zrctl.exe" \
  "$dir/simulator/TravenoldCom.dll" || fail "the installed files' resources"

echo "== zrctl from the command prompt's shortcut"
# The shortcut's own command line, then zrctl as a user would type it, in a folder that is not
# the install folder: zrctl is found through PATH alone.
link=$(lnk 'TravenoldZR command prompt')
strings -el "$link" | grep -qiF 'cmd.exe' || fail "the prompt's shortcut starts no cmd.exe"
line=$(strings -el "$link" | grep -o '/k set "PATH=.*') \
  || fail "the prompt's shortcut: $(strings -el "$link")"
[[ $line == "/k set \"PATH=$windir\\;%PATH%\" && "* ]] || fail "the prompt's command line: $line"
# Through a batch file: Wine would quote the line's quotes on cmd's command line.
printf '@%s\r\nzrctl --version\r\n' "${line#/k }" >"$work/prompt.cmd"
out=$(cd "$work" && w cmd /c "$(winpath "$work/prompt.cmd")" 2>&1 | tr -d '\r') \
  || fail "zrctl from the prompt: $out"
[[ $out == *"zrctl --help lists its commands."*"$version"* ]] || fail "zrctl from the prompt: $out"

echo "== without the maker's library, zrctl names the simulated controller's shortcut"
out=$(w "$windir\\zrctl.exe" list 2>&1 | tr -d '\r') && fail "zrctl list with no library: $out"
sim_shortcut='as the Start-menu shortcut "TravenoldZR (simulated controller)" does.'
[[ $out == *"--library \"$windir\\simulator\\TravenoldCom.dll\", $sim_shortcut"* ]] \
  || fail "the message names no shortcut of this install: $out"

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

echo "== the simulated controller taken away, and added back through Modify's dialogs"
# Taken away on the command line: Wine 8 keeps files of a feature cleared in the dialogs (see
# dist/windows/msi_ui.py).
w msiexec /i "$msi" /qn REMOVE=Simulator || fail "msiexec REMOVE=Simulator: status $?"
[ ! -e "$dir/simulator" ] || fail "REMOVE=Simulator left: $(ls "$dir/simulator")"
[ "$(shortcuts)" = $'TravenoldZR command prompt.lnk\nTravenoldZR.lnk' ] \
  || fail "shortcuts without the simulated controller: $(shortcuts)"
[ -f "$dir/TravenoldZR.exe" ] && [ "$(entries)" = 1 ] || fail "REMOVE=Simulator took away more"
out=$(w "$windir\\zrctl.exe" list 2>&1 | tr -d '\r') && fail "zrctl list with no library: $out"
[[ $out == *"Modify TravenoldZR in Apps & features"*"ADDLOCAL=Simulator"* ]] \
  || fail "the message does not say how to add it: $out"
# Apps & features' Modify opens the installed product; Change leads to the box, clear as the
# feature is not installed: Space ticks it.
dialogs "$old_code"
page TravenoldZR Change Return
page TravenoldZR Features space Return
page TravenoldZR Finished Return
ended 0
[ -f "$dir/simulator/TravenoldCom.dll" ] && [ "$(shortcuts)" = "$x64_shortcuts" ] \
  || fail "Modify did not add the simulated controller: $(shortcuts)"
[ "$(entries)" = 1 ] || fail "$(entries) uninstall entries of ours after Modify"

echo "== the x86 installer beside it"
x86dir=$prefix/drive_c/Program\ Files\ \(x86\)/TravenoldZR
w msiexec /i "$(winpath "$work/TravenoldZR-$version-x86.msi")" /qn ADDLOCAL=Program,Simulator \
  || fail "msiexec /i x86: status $?"
[ -f "$x86dir/TravenoldZR.exe" ] || fail "the x86 installer put nothing in Program Files (x86)"
[ "$(shortcuts)" = "$(printf '%s\n' "$x64_shortcuts" 'TravenoldZR (x86) command prompt.lnk' \
  'TravenoldZR (x86).lnk' 'TravenoldZR (x86, simulated controller).lnk' | sort)" ] \
  || fail "shortcuts of both: $(shortcuts)"
# Each architecture's shortcuts start in its own folder (the shortcut keeps its target's folder
# as the working folder's text, which neither path holds of the other).
for name in TravenoldZR 'TravenoldZR (x86)'; do
  folder='C:\Program Files\TravenoldZR\'
  [ "$name" = TravenoldZR ] || folder='C:\Program Files (x86)\TravenoldZR\'
  strings -el "$(lnk "$name")" | grep -qF "$folder" \
    || fail "the shortcut $name is not in $folder: $(strings -el "$(lnk "$name")")"
done
w reg query "$uninstall32\\$x86_code" | tr -d '\r' \
  | grep -qE "DisplayName *REG_SZ *TravenoldZR \(x86\)\$" \
  || fail "the x86 entry is not named apart"
w reg query "$key32" | tr -d '\r' | grep -q PromptShortcut || fail "the x86 shortcuts' registry values"
[ "$(entries)" = 1 ] || fail "$(entries) entries named TravenoldZR alone"
w msiexec /x "$(winpath "$work/TravenoldZR-$version-x86.msi")" /qn || fail "msiexec /x x86: status $?"
[ ! -e "$x86dir" ] || fail "the x86 install left: $(cd "$x86dir" && find .)"
[ "$(shortcuts)" = "$x64_shortcuts" ] || fail "removing x86 left these shortcuts: $(shortcuts)"
[ "$(entries)" = 1 ] && [ -f "$dir/TravenoldZR.exe" ] || fail "removing x86 touched the x64 install"
w reg query 'HKLM\Software\TravenoldZR' >/dev/null 2>&1 || fail "removing x86 took the x64 key"
w reg query "$key32" >/dev/null 2>&1 && fail "removing x86 left its registry key"
w reg query "$uninstall32\\$x86_code" >/dev/null 2>&1 && fail "removing x86 left its entry"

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
[ "$(shortcuts)" = "$x64_shortcuts" ] || fail "shortcuts after the upgrade: $(shortcuts)"

echo "== uninstall"
w msiexec /x "$(winpath "$work/TravenoldZR-$next.msi")" /qn || fail "msiexec /x: status $?"
[ ! -e "$dir" ] || fail "left behind: $(cd "$dir" && find .)"
[ -z "$(shortcuts)" ] || fail "shortcuts left behind: $(shortcuts)"
[ "$(entries)" = 0 ] || fail "uninstall entries left behind"
w reg query 'HKLM\Software\TravenoldZR' >/dev/null 2>&1 && fail "registry key left behind"
echo "ok [msi]: cancel, install through the dialogs, prompt, run, modify, x86 beside it," \
  "upgrade to $next, uninstall"
