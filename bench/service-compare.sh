#!/usr/bin/env bash
# Times the compare phase of a one-way task with 0 and N workers over the
# same two trees: files in folders of 1000, side 2 a copy of side 1, then
# one file in 1000 of side 1 given a newer time. Prints both times and the
# ratio (the listing is timed apart and left out).
#   bench/service-compare.sh [--files N] [--threads N] [--build DIR]
# Goal: the compare phase with 4 workers <= 0.4 x its time with 0 at
# 1,000,000 files.
set -euo pipefail
cd "$(dirname "$0")/.."

files=1000000
threads=4
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: $0 [--files N] [--threads N] [--build DIR]" >&2; exit 2 ;;
  esac
done
tool=$build/MyApp/engine/tvx_engine_compare_phase
[ -x "$tool" ] || { echo "missing: $tool (cmake --build $build --target tvx_engine_compare_phase)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvenix-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "Making $files files in $work/one and a copy in $work/two ..."
mkdir -p "$work/one"
for ((d = 0; d * 1000 < files; d++)); do
  dir="$work/one/d$d"
  mkdir "$dir"
  n=$(( files - d * 1000 < 1000 ? files - d * 1000 : 1000 ))
  # Empty files: the compare reads names, sizes and times only.
  (cd "$dir" && seq -f "f%g" 0 $((n - 1)) | xargs touch -d '2020-01-01 00:00:00')
done
cp -a "$work/one" "$work/two"
for ((d = 0; d * 1000 < files; d++)); do
  touch -d '2021-01-01 00:00:00' "$work/one/d$d/f7"
done

# One timed run: "list S compare S planned N" into the named variables.
timed() {
  local -n list=$1 compare=$2 planned=$3
  local _l _c _p
  read -r _ _l _ _c _ _p < <("$tool" "$work/one" "$work/two" "$4")
  list=$_l compare=$_c planned=$_p
}
timed list0 compare0 planned0 0
timed listN compareN plannedN "$threads"
[ "$planned0" = "$plannedN" ] || { echo "the plans differ: $planned0 and $plannedN items" >&2; exit 1; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
printf '\n%-30s %9s %9s %9s\n' "run ($files files)" "list s" "compare s" "planned"
printf '%-30s %9s %9s %9s\n' "0 workers" "$list0" "$compare0" "$planned0"
printf '%-30s %9s %9s %9s\n' "$threads workers" "$listN" "$compareN" "$plannedN"
echo
echo "compare, $threads workers / 0:        $(ratio "$compareN" "$compare0")   (goal <= 0.40)"
echo "load average:                  $(cut -d' ' -f1-3 /proc/loadavg)"
