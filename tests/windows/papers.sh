#!/usr/bin/env bash
# The Windows package's papers as a user gets them: the zip made by CPack and the installer made
# from the same files, their LICENSES folder and read-me checked against dist/licences.txt.
# Usage: papers.sh <build folder> <x64|x86>
set -euo pipefail
build=$(cd "$1" && pwd)
arch=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null)
zip=$(ls "$work"/out/*.zip)
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work/tree"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
"$root/dist/windows/msi.py" "$build/dist/windows/TravenoldZR.wxs" "$work/tree"/* "$arch" "$version" \
  "$work/TravenoldZR.msi"
"$root/tests/papers_test.py" windows "$arch" "$zip" "$work/TravenoldZR.msi"
