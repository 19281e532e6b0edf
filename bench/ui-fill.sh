#!/usr/bin/env bash
# Fills the desktop layer's list view (100,000 rows x 6 columns: texts,
# then callback texts) and tree view (100,000 items with callback labels)
# beside a plain Qt model and view in the same process, runs alternating;
# prints min, median and the ratio ours / Qt with the load beside, then
# the time of a scrolled page and of a PageDown over the 100,000 rows.
#   bench/ui-fill.sh [--runs N] [--build DIR]
# Goals: each ratio at most 3; a page scrolled or PageDown under 16 ms.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=3
build=build
while [ $# -gt 0 ]; do
    case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--build DIR]" >&2; exit 2 ;;
    esac
done
cmake --build "$build" --target tvx_ui_fill_bench >/dev/null
exec "$build/platform/ui/tvx_ui_fill_bench" "$runs"
