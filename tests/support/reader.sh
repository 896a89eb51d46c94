# Sourced, after tests/support/session.sh, by the end-to-end tests that read the screen as a
# screen reader does: the program runs in an accessibility session of its own
# (tests/support/atspi-session.sh) and tests/support/atspi.py reads its tree. Gives
#   atspi ARGS...                          atspi.py on a Python that has the AT-SPI bindings
#   screen_shows TITLE NAME FIELD WANT [SECONDS]
#                                          waits until the control NAME in window TITLE shows
#                                          WANT in FIELD (text, or a state: checked...)
#   screen_note TITLE FILE NAME FIELD...   writes to FILE what the controls show, a line each
#   screen_same TITLE FILE [SECONDS]       waits until the controls show what FILE says

# An interpreter that has the AT-SPI bindings (a Python of one's own may not).
reader_python=
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import pyatspi' >/dev/null 2>&1; then reader_python=$candidate; break; fi
done
[ -n "$reader_python" ] || fail "no Python with pyatspi (package python3-pyatspi)"

atspi() { PYTHONDONTWRITEBYTECODE=1 "$reader_python" "$(dirname "${BASH_SOURCE[0]}")/atspi.py" "$@"; }

screen_shows() {
  local title=$1 name=$2 field=$3 want=$4 seconds=${5:-20}
  atspi wait "$pid" "$title" "$name" "$field" "$want" "$seconds" >/dev/null 2>"$work/seen.txt" \
    || fail "screen: $(cat "$work/seen.txt")"
}

screen_note() {
  local title=$1 file=$2
  shift 2
  atspi note "$pid" "$title" "$@" >"$file" 2>"$work/seen.txt" \
    || fail "screen: $(cat "$work/seen.txt")"
}

screen_same() {
  local title=$1 file=$2 seconds=${3:-20}
  atspi same "$pid" "$title" "$file" "$seconds" >/dev/null 2>"$work/seen.txt" \
    || fail "screen: $(cat "$work/seen.txt")"
}
