#!/usr/bin/env bash
# The program as users get it: installed with `cmake --install` into a prefix of its own, or
# unpacked from the .deb. Either way it must start on the stand-in library installed with it
# (the run path, not the build tree, finds it), open the simulated controller by the keyboard,
# read it back and exit 0; the desktop entry, metadata, man pages and package must pass their
# tools; the Python package's .deb beside it, its module, example and fixture on the unpacked
# program. The keys go to controls found by name in the accessibility tree
# (tests/support/reader.sh), so the program runs in an accessibility session of its own.
# Usage: packaging.sh installed|deb <build dir>
set -euo pipefail
mode=$1
here=$(cd "$(dirname "$0")" && pwd)

# A D-Bus session with the accessibility bus, once; session.sh below brings the display.
if [ -z "${ATSPI_SESSION:-}" ]; then
  exec "$here/../support/atspi-session.sh" --no-display "$0" "$@"
fi

build=$(cd "$2" && pwd)
app_id=io.github.travenoldzr.TravenoldZR
label=$mode
. "$here/../support/session.sh"
. "$here/../support/reader.sh"

# True when window $1's icon is the PNG $2 (256 px) pixel for pixel, give or take a rounding.
icon_is() {
  xprop -len 1000000 -notype -id "$1" 32c _NET_WM_ICON | sed 's/^_NET_WM_ICON = //' | tr -d ' ' \
    | tr ',' '\n' > "$work/window-icon.txt"
  convert "$2" -depth 8 rgba:- | od -An -v -tu1 | tr -s ' ' '\n' | sed '/^$/d' > "$work/png.txt"
  # The window's icon: width, height, then one ARGB word a pixel; the PNG: R, G, B, A bytes.
  awk 'NR == FNR { w[NR] = $1; next } { p[++n] = $1 }
    function diff(a, b) { return a > b ? a - b : b - a }
    END {
      if (w[1] != 256 || w[2] != 256 || length(w) != 2 + 65536) exit 1
      for (i = 0; i < 65536; i++) {
        x = w[i + 3]
        if (diff(int(x / 16777216) % 256, p[4 * i + 4]) > 2) exit 1
        if (p[4 * i + 4] == 0) continue
        if (diff(int(x / 65536) % 256, p[4 * i + 1]) > 2 || diff(int(x / 256) % 256, p[4 * i + 2]) > 2 \
            || diff(x % 256, p[4 * i + 3]) > 2) exit 1
      }
    }' "$work/window-icon.txt" "$work/png.txt"
}

# Before `focus` or `focus_control` gives a window the keyboard, the window must show the
# program's icon: the artwork installed for the desktop, PNG under $icon.
window_ready() {
  # The icon follows the window's first paint.
  for _ in $(seq 1 30); do
    icon_is "$1" "$icon" && return 0
    sleep 0.1
  done
  icon_is "$1" "$icon" || fail "\"$2\" does not show the installed icon"
}

# Starts the program under prefix $1 on the library installed with it, reaches the panel by the
# keyboard, checks the read-back and that Exit ends it with status 0.
run_installed() {
  local prefix=$1 lib
  icon=$prefix/share/icons/hicolor/256x256/apps/$app_id.png
  lib=$(ls -d "$prefix"/lib*/TravenoldZR/libTravenoldCom.so) || fail "no private library"
  env -u LD_LIBRARY_PATH TRAVENOLDCOM_TRACE="$trace" TRAVENOLDCOM_STATE="$work/state" \
    "$prefix/bin/TravenoldZR" >"$work/out.txt" 2>&1 &
  pid=$!
  choose_device
  wait_trace '"command":"MST"'
  expect_readback
  grep -qF "$(realpath "$lib")" "/proc/$pid/maps" \
    || fail "not running on the installed library: $(grep -o '/.*libTravenoldCom[^ ]*' "/proc/$pid/maps" || true)"
  focus_control Exit
  keys space
  expect_exit 0
  tail -n 1 "$trace" | grep -q '"fn":"fnTravenoldComClose","handle":100,"result":1}' || fail "not closed last"
}

# Every file a desktop looks for, under data folder $1, is there and passes its tool.
check_desktop_files() {
  local share=$1 size page
  desktop-file-validate "$share/applications/$app_id.desktop" || fail "desktop entry"
  appstreamcli validate --no-net "$share/metainfo/$app_id.metainfo.xml" || fail "metainfo"
  # The menu entry starts a program that was installed, and names the icon that was.
  local entry=$share/applications/$app_id.desktop
  [ -x "$share/../bin/$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")" ] || fail "Exec names no installed program"
  [ "$(sed -n 's/^Icon=//p' "$entry")" = "$app_id" ] || fail "Icon is not $app_id"
  [ -f "$share/icons/hicolor/scalable/apps/$app_id.svg" ] || fail "no scalable icon"
  for size in 16 32 48 64 128 256; do
    file "$share/icons/hicolor/${size}x$size/apps/$app_id.png" \
      | grep -q "PNG image data, $size x $size," || fail "no $size px icon"
  done
  for page in "$share"/man/man1/*.1.gz; do
    [ -n "$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)" ] \
      && fail "man page $page: $(man --warnings -l "$page" 2>&1 >/dev/null)"
    man -l "$page" 2>/dev/null | grep -q "$(basename "$page" .1.gz)" || fail "man page $page"
  done
  [ -f "$share/man/man1/TravenoldZR.1.gz" ] || fail "no TravenoldZR.1"
  zcat "$share/man/man1/TravenoldZR.1.gz" | grep -q "TravenoldZR $(version)" \
    || fail "man page without the version"
}

version() { sed -nE 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt"; }

# The Python package's .deb, unpacked beside the main one it depends on: the module in Debian's
# dist-packages, the example it ships run as a rig engineer runs it, and the pytest fixture, on
# the installed zrctl and its stand-in library.
check_python_deb() {
  local py=/usr/bin/python3 pydeb root=$work/root
  cmake --build "$build" --target python_deb >/dev/null || fail "python_deb"
  pydeb=$build/python3-travenoldzr_$(version)_all.deb
  [ -f "$pydeb" ] || fail "no $(basename "$pydeb")"
  dpkg-deb -f "$pydeb" Depends | grep -qF "travenoldzr (= $(version))" \
    || fail "python3-travenoldzr does not depend on travenoldzr $(version): $(dpkg-deb -f "$pydeb" Depends)"
  [ "$(dpkg-deb -f "$pydeb" Architecture)" = all ] || fail "python3-travenoldzr is not Architecture: all"
  lintian --fail-on error --suppress-tags-from-file /dev/null "$pydeb" || fail "lintian python3-travenoldzr"
  dpkg-deb -x "$pydeb" "$root"
  local site=$root/usr/lib/python3/dist-packages
  [ "$(env PYTHONPATH="$site" "$py" -c 'import travenoldzr; print(travenoldzr.__version__, travenoldzr.__file__)')" \
    = "$(version) $site/travenoldzr/__init__.py" ] || fail "the module is not the packaged one, or not of $(version)"
  env -u LD_LIBRARY_PATH PYTHONPATH="$site" TRAVENOLDCOM_STATE="$work/python-state" \
    "$py" "$root/usr/share/doc/python3-travenoldzr/examples/production_test.py" \
    --zrctl "$root/usr/bin/zrctl" >"$work/production.txt" 2>&1 \
    || fail "the example failed: $(cat "$work/production.txt")"
  tail -n 1 "$work/production.txt" | grep -qx "unit passed" || fail "the example: $(cat "$work/production.txt")"
  cat >"$work/test_installed.py" <<'PY'
def test_installed(simulated_controller, simulator):
    assert simulated_controller.move_abs(25, wait=True).position == 25
    assert "/TravenoldZR" in simulator.library_folder and "X25" in simulator.commands()
PY
  env -u LD_LIBRARY_PATH PYTHONPATH="$site" TRAVENOLDZR_ZRCTL="$root/usr/bin/zrctl" \
    "$py" -m pytest -q -p travenoldzr.testing -p no:cacheprovider "$work/test_installed.py" \
    >"$work/pytest.txt" 2>&1 || fail "the fixture on the installed packages: $(cat "$work/pytest.txt")"
}

case $mode in
installed)
  cmake --install "$build" --prefix "$work/prefix" >/dev/null
  check_desktop_files "$work/prefix/share"
  run_installed "$work/prefix"
  ;;
deb)
  (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null) \
    || fail "cpack"
  deb=$work/out/travenoldzr_$(version)_$(dpkg --print-architecture).deb
  [ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$work/out")"
  dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "Depends not worked out: $(dpkg-deb -f "$deb" Depends)"
  [ "$(dpkg-deb -f "$deb" Section)" = electronics ] || fail "section"
  dpkg-deb -x "$deb" "$work/root"
  "$here/../papers_test.py" deb "$work/root/usr/share/doc/travenoldzr/copyright" || fail "copyright"
  check_desktop_files "$work/root/usr/share"
  run_installed "$work/root/usr"
  lintian --fail-on error --suppress-tags-from-file /dev/null "$deb" || fail "lintian"
  check_python_deb
  ;;
*)
  fail "unknown mode"
  ;;
esac
echo "ok [$mode]"
