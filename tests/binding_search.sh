#!/usr/bin/env bash
# The library is found with no set-up beside the program in the build tree and in its private
# folder in the installed layout, and LD_LIBRARY_PATH takes precedence over both.
# Usage: binding_search.sh <linkprobe> <build dir>
set -euo pipefail
probe=$1
build=$2
bin=$(dirname "$probe")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export TRAVENOLDCOM_STATE=$tmp/state
fail() { echo "FAIL: $*"; exit 1; }
# True when the probe loaded the library and it is the file given.
loaded() { [[ $1 == "result=1 count=1 file="* ]] && [[ $(realpath "${1##*file=}") == $(realpath "$2") ]]; }

out=$(env -u LD_LIBRARY_PATH "$probe")
loaded "$out" "$bin/libTravenoldCom.so" || fail "build tree: $out"

mkdir "$tmp/alt"
cp "$bin/libTravenoldCom.so" "$tmp/alt/"
out=$(LD_LIBRARY_PATH="$tmp/alt" "$probe")
loaded "$out" "$tmp/alt/libTravenoldCom.so" || fail "LD_LIBRARY_PATH: $out"

# Installed: program in bin/, library in its private folder lib*/TravenoldZR/, never in the
# system's library folder itself. The probe carries the program's run path.
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
cp "$probe" "$tmp/prefix/bin/"
lib=$(ls -d "$tmp"/prefix/lib*/TravenoldZR/libTravenoldCom.so)
[ "$(find "$tmp/prefix" -name 'libTravenoldCom.so*' | wc -l)" -eq 1 ] \
  || fail "more than one library installed: $(find "$tmp/prefix" -name 'libTravenoldCom.so*')"
out=$(env -u LD_LIBRARY_PATH "$tmp/prefix/bin/linkprobe")
loaded "$out" "$lib" || fail "installed: $out"
out=$(LD_LIBRARY_PATH="$tmp/alt" "$tmp/prefix/bin/linkprobe")
loaded "$out" "$tmp/alt/libTravenoldCom.so" || fail "installed, LD_LIBRARY_PATH: $out"
[ -x "$tmp/prefix/bin/TravenoldZR" ] || fail "the program was not installed"

# Not in the current directory, nor anywhere else: the binding says so and fails.
mkdir "$tmp/alone"
cp "$probe" "$tmp/alone/"
cd "$bin"
out=$(env -u LD_LIBRARY_PATH "$tmp/alone/linkprobe" || true)
[[ $out == "failed: Cannot load the library libTravenoldCom.so: "*"cannot open shared object file"* ]] \
  || fail "missing: $out"
echo "library search order: ok"
