# Sourced by scripts that drive the program under X: start_xvfb starts Xvfb on a free display
# number and exports DISPLAY; the server is stopped, and waited for, when the script exits. Its
# screen is 1024 x 768 unless XVFB_SCREEN says otherwise (as Xvfb's -screen takes it: 1920x1080x24).
# Clean-up of the script's own goes through at_exit, which composes with the server's. Also the
# windows' titles, and the waits and the keyboard's path that every such script takes.

# The titles the scripts wait for: the main window's, the panel's designed caption
# (panel/frmMain.ui), fixed whatever the version; the selection window's (select/frmSelect.ui);
# and the message boxes', the program's name.
panel_title="Travenold ZR Test V.104"
select_title="Select Device"
box_title="TravenoldZR"

# Runs a command when the script exits, before those added earlier: what was set up last is taken
# down first. An EXIT trap set before the first call stays, and runs last. A later `trap ... EXIT`
# would replace them all: add clean-up here instead. A hook must not call exit (nor anything that
# does): the script would end there, and the hooks after it, the display's among them, never run.
at_exit() {
  local hook=$1 earlier
  if [ -z "${exit_hooks_installed:-}" ]; then
    exit_hooks=()
    earlier=$(trap -p EXIT)
    if [ -n "$earlier" ]; then
      # Quoted by the shell for reuse: trap -- 'command' EXIT.
      eval "set -- ${earlier#trap }"
      exit_hooks=("$2")
    fi
    trap run_exit_hooks EXIT
    exit_hooks_installed=1
  fi
  exit_hooks=("$hook" "${exit_hooks[@]}")
}

# Every hook runs, whatever the one before it returned.
run_exit_hooks() {
  local hook
  for hook in "${exit_hooks[@]}"; do
    eval "$hook" || true
  done
}

start_xvfb() {
  # Up to three servers: one that announced its display but takes no client is stopped, its log
  # shown, and another started in its place.
  local attempt
  for attempt in 1 2 3; do
    start_one_xvfb && return 0
    echo "Xvfb attempt $attempt failed; its log:" >&2
    tail -n 20 "$XVFB_LOG" >&2 2>/dev/null || true
    stop_xvfb
  done
  echo "could not start Xvfb" >&2
  return 1
}

start_one_xvfb() {
  # Xvfb picks a free display itself and writes its number to the file: no guessing, and no
  # clash with another server that holds a number through an abstract socket only. It writes the
  # number and the newline in two writes: only a whole line is read, or ":1" could be read for
  # ":12".
  local numberfile number
  numberfile=$(mktemp)
  if [ -z "${XVFB_LOG:-}" ]; then
    XVFB_LOG=$(mktemp)
    at_exit 'rm -f "$XVFB_LOG"'
  fi
  # -noreset: by default the server resets when its last client leaves, and a client connecting
  # during the reset is turned away. The check below, or the accessibility bus setting its root
  # property, is such a last client: the program started next then failed now and then with
  # "could not connect to display".
  Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1024x768x24}" -nolisten tcp -noreset 3>"$numberfile" >"$XVFB_LOG" 2>&1 &
  XVFB_PID=$!
  if [ -z "${xvfb_hook_installed:-}" ]; then
    at_exit stop_xvfb
    xvfb_hook_installed=1
  fi
  number=
  for _ in $(seq 1 100); do
    if [ "$(wc -l < "$numberfile")" -ge 1 ]; then
      number=$(tr -d '[:space:]' < "$numberfile")
      export DISPLAY=":$number"
      break
    fi
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$numberfile"
  [ -n "$number" ] || return 1
  # The server said it is ready; a client must be able to say so too.
  for _ in $(seq 1 30); do
    xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
    kill -0 "$XVFB_PID" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# For a failure's report: whether the display's server still runs, and the end of its log.
xvfb_report() {
  if [ -n "${XVFB_PID:-}" ] && kill -0 "$XVFB_PID" 2>/dev/null; then
    echo "--- Xvfb on $DISPLAY runs (pid $XVFB_PID)"
  else
    echo "--- Xvfb on ${DISPLAY:-?} has ended"
  fi
  tail -n 10 "${XVFB_LOG:-/dev/null}" 2>/dev/null || true
}

# Stops the server and waits until it has gone. A server still shutting down holds on to its
# display number's files while the next script's server may already be handed that number;
# on a busy machine that left the next program unable to connect. One that has not gone after
# about 5 s is killed outright: a stuck server must not hold the script's exit for ever.
stop_xvfb() {
  [ -n "${XVFB_PID:-}" ] || return 0
  kill "$XVFB_PID" 2>/dev/null || true
  for _ in $(seq 1 50); do
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$XVFB_PID" 2>/dev/null || true
  wait "$XVFB_PID" 2>/dev/null || true
  XVFB_PID=
}

# Waits until a window with this exact title is mapped, up to $2 tenths of a second (default
# 100); prints its id.
wait_window() {
  local title=$1 id
  for _ in $(seq 1 "${2:-100}"); do
    id=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1) || true
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# Opens entry N (1-based, default 1) of the selection window's list by the keyboard, as a user
# would. The window gets the keyboard through the caller's `focus` when it has one (the tests'
# support/session.sh), else here, with $focus_pause seconds (default 0.2) to take it. Then Tab, Tab
# reaches the list; Space selects its current (first) entry; Down moves on; Shift+Tab twice back
# to OK, and Space presses it; $key_delay milliseconds between keys (default 60).
choose_device() {
  local n=${1:-1} id path=(Tab Tab space)
  if declare -F focus >/dev/null; then
    focus "$select_title"
  else
    id=$(wait_window "$select_title" "${wait_limit:-100}") \
      || { echo "no window \"$select_title\"" >&2; return 1; }
    xdotool windowfocus --sync "$id"
    sleep "${focus_pause:-0.2}"
  fi
  for _ in $(seq 2 "$n"); do path+=(Down); done
  path+=(shift+Tab shift+Tab space)
  xdotool key --delay "${key_delay:-60}" "${path[@]}"
}
