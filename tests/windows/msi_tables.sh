#!/usr/bin/env bash
# Both architectures' installers, made from one install tree, their tables read back: each as its
# architecture names it, with its dialogs, and the two apart, as both can be installed at once.
# Usage: msi_tables.sh <build folder> <version>
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tree=$work/TravenoldZR
cmake --install "$build" --prefix "$tree" >/dev/null
for arch in x64 x86; do
  "$root/dist/windows/msi.py" "$build/dist/windows/TravenoldZR.wxs" "$tree" "$arch" "$version" \
    "$work/$arch.msi"
  "$root/tests/windows/msi_tables.py" "$work/$arch.msi" "$arch" "$version" "$tree"
done
"$root/tests/windows/msi_tables.py" --apart "$work/x64.msi" "$work/x86.msi"
