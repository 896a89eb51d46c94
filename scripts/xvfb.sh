# Sourced by scripts that need a display of their own: starts Xvfb on a free display number,
# exports DISPLAY, and stops it when the script exits.
start_xvfb() {
  # Xvfb picks a free display itself and writes its number to the file: no guessing, and no
  # clash with another server that holds a number through an abstract socket only.
  local numberfile
  numberfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$numberfile" >/dev/null 2>&1 &
  XVFB_PID=$!
  trap 'kill "$XVFB_PID" 2>/dev/null || true' EXIT
  for _ in $(seq 1 100); do
    if [ -s "$numberfile" ]; then
      export DISPLAY=":$(tr -d '[:space:]' < "$numberfile")"
      rm -f "$numberfile"
      return 0
    fi
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$numberfile"
  echo "could not start Xvfb" >&2
  return 1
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
