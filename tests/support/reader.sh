# Sourced, after tests/support/session.sh, by the end-to-end tests that read the screen as a
# screen reader does: the program runs in an accessibility session of its own
# (tests/support/atspi-session.sh) and tests/support/atspi.py reads its tree. Gives
#   atspi ARGS...                          atspi.py on a Python that has the AT-SPI bindings
#   screen_shows TITLE NAME FIELD WANT [SECONDS]
#                                          waits until the control NAME in window TITLE shows
#                                          WANT in FIELD (text, or a state: checked...)
#   screen_note TITLE FILE NAME FIELD...   writes to FILE what the controls show, a line each
#   screen_same TITLE FILE [SECONDS]       waits until the controls show what FILE says
#   focus_control NAME [TITLE]             gives the control NAME (its accessible name) in window
#                                          TITLE (the panel's by default) the keyboard, and
#                                          waits until the tree says it has it
#   choose_device [N]                      opens entry N of the selection list, as
#                                          scripts/xvfb.sh's does, its controls found by name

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

# Keys go to a control found by its name, not by counting Tabs from where the focus starts: a
# control added to a window moves no test's keys. The window gets the keyboard first (as `focus`
# gives it, less the pause: the focus read back through the tree says Qt has taken it in).
focus_control() {
  local name=$1 title=${2:-$panel_title} id
  id=$(wait_window "$title" "$wait_limit") || fail "no window \"$title\" for control \"$name\""
  if declare -F window_ready >/dev/null; then window_ready "$id" "$title"; fi
  xdotool windowfocus --sync "$id"
  atspi focus "$pid" "$title" "$name" "$((wait_limit / 10))" >/dev/null 2>"$work/seen.txt" \
    || fail "could not give control \"$name\" in \"$title\" the focus: $(cat "$work/seen.txt")"
}

# In place of scripts/xvfb.sh's choose_device, which counts Tabs: the same keys, Space on the
# list's first entry and Down to the Nth, then Space on OK, each control found by name. The entry
# must read selected before OK takes the focus: the bridge's focus request could otherwise
# overtake the keys still on their way to the list.
choose_device() {
  local n=${1:-1} path=(space)
  focus_control Device "$select_title"
  for _ in $(seq 2 "$n"); do path+=(Down); done
  keys "${path[@]}"
  atspi selected "$pid" "$select_title" Device "$n" "$((wait_limit / 10))" >/dev/null \
    2>"$work/seen.txt" || fail "selection list: $(cat "$work/seen.txt")"
  focus_control OK "$select_title"
  keys space
}
