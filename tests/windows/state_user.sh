#!/usr/bin/env bash
# The simulated controller's state for a Windows user whose name is not ASCII: a prefix whose
# profile is C:\users\Jöhn (Wine takes the name from USER). A move's end is read back by the next
# program; the state is in the user's local application data folder, in TravenoldZR, and nothing
# of it anywhere else (not in the temporary folder, not in a folder named in another encoding).
# TRAVENOLDCOM_STATE still names the folder, one outside the ANSI code page too, and a folder
# that cannot be used is named once in UTF-8.
# Usage: state_user.sh <wine-run> <prefix> <zrctl.exe>
set -euo pipefail
winerun=$1
prefix=$2
zrctl=$3
# Wine hands the arguments and the environment to the program from this locale's UTF-8.
export LC_ALL=C.UTF-8 USER=Jöhn LOGNAME=Jöhn
unset TRAVENOLDCOM_STATE TRAVENOLDCOM_SIM TRAVENOLDCOM_TRACE TRAVENOLDCOM_REPLAY
users=$prefix/drive_c/users
profile=$users/$USER
state=$profile/AppData/Local/TravenoldZR
fail() {
  echo "FAIL: $*"
  exit 1
}
zrctl() { "$winerun" "$prefix" "$zrctl" "$@" 2>&1 | tr -d '\r'; }
position() {
  python3 -c 'import json, sys; print(json.loads(sys.stdin.read())["position"])' <<<"$1"
}
# Every folder or file of the state, wherever it went: the prefix is kept from run to run.
strays() { find "$users" \( -iname 'travenoldcom*' -o -iname 'TravenoldZR' \) -print; }

out=$(zrctl --version) || fail "zrctl --version: $out"
[ -d "$profile" ] || fail "Wine made no profile for $USER: $(ls "$users")"
strays | while read -r found; do rm -rf "$found"; done

out=$(zrctl move abs 1234 --wait) || fail "move: status $?: $out"
[[ $out != *TravenoldCom:* ]] || fail "the library said: $out"
out=$(zrctl status --json) || fail "status: status $?: $out"
[ "$(position "$out")" = 1234 ] || fail "the next program read: $out"
[ -f "$state/travenoldcom/default-0.state" ] || fail "no state in $state: $(strays)"
[ "$(strays | sort)" = "$(printf '%s\n' "$state" "$state/travenoldcom")" ] \
  || fail "the state went elsewhere too: $(strays)"

# The override, a folder whose name code page 1252 cannot spell: the state goes there alone.
named="C:\\users\\$USER\\Лаб ZR\\state"
out=$(TRAVENOLDCOM_STATE=$named zrctl move abs 77 --wait) || fail "move, named folder: $out"
out=$(TRAVENOLDCOM_STATE=$named zrctl status --json) || fail "status, named folder: $out"
[ "$(position "$out")" = 77 ] || fail "the named folder's controller read: $out"
[ -f "$profile/Лаб ZR/state/default-0.state" ] || fail "no state in the named folder: $(ls "$profile")"
out=$(zrctl status --json) || fail "status: $out"
[ "$(position "$out")" = 1234 ] || fail "the named folder's move reached the default one: $out"

# A file in the way of the state folder: the message names the folder in UTF-8, converted once,
# and escaped as every outside text is (a backslash doubled).
: >"$profile/blocked"
status=0
out=$(TRAVENOLDCOM_STATE="C:\\users\\$USER\\blocked\\state" zrctl status) || status=$?
[ "$status" != 0 ] || fail "a state folder under a file was used: $out"
[[ $out == *'cannot create the state folder C:\\users\\J\xC3\xB6hn\\blocked\\state: '* ]] \
  || fail "the blocked folder's message: $out"
rm -f "$profile/blocked"
echo "state for a user named Jöhn: ok"
