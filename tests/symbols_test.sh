#!/usr/bin/env bash
# The panel a user runs against the maker's library carries neither zrctl nor the simulated
# controller: no symbol of their namespaces is defined in it. zrctl, built from the same tree,
# does define its own, which shows the listing reads what it should.
# Usage: symbols_test.sh NM PANEL ZRCTL
set -euo pipefail
nm=$1 panel=$2 zrctl=$3

defined() { "$nm" -C --defined-only "$1"; }

panel_symbols=$(defined "$panel")
zrctl_symbols=$(defined "$zrctl")
# A listing without the exchange's function is not the panel's.
grep -q 'SendCommand' <<<"$panel_symbols" || { echo "no SendCommand in $panel: not read"; exit 1; }
grep -q ' zrctl::' <<<"$zrctl_symbols" || { echo "no zrctl:: symbol in $zrctl: not read"; exit 1; }

foreign=$(grep -E ' (zrctl|sim)::' <<<"$panel_symbols" || true)
if [ -n "$foreign" ]; then
  echo "$panel carries $(wc -l <<<"$foreign") symbols of zrctl or the simulated controller:"
  head -n 20 <<<"$foreign"
  exit 1
fi
echo "$(basename "$panel"): no symbol of zrctl:: or sim::"
