#!/usr/bin/env bash
# Times the compare phase of a one-way task with 0 and N workers over the
# same two trees: files in folders of 1000, side 2 a copy of side 1, then
# one file in 1000 of side 1 given a newer time. Prints both times, their
# ratio and the processor time of each compare; the listing is timed apart
# and left out. Each time is the median of --repeat compares, the two worker
# counts taking turns in one process so that the machine's load weighs on
# both alike. Where the other sessions keep every core busy the scheduler
# gives this one about a core, however many threads it runs.
#   bench/service-compare.sh [--files N] [--threads N] [--runs N] [--repeat N]
#                            [--trees DIR] [--build DIR]
# --trees keeps the trees in DIR (made there when missing) for later runs.
# Goal: the compare phase with 4 workers <= 0.4 x its time with 0 at
# 1,000,000 files.
set -euo pipefail
cd "$(dirname "$0")/.."

files=1000000
threads=4
runs=1
repeat=3
trees=
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --trees) trees=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: $0 [--files N] [--threads N] [--runs N] [--repeat N] [--trees DIR] [--build DIR]" >&2; exit 2 ;;
  esac
done
tool=$build/MyApp/engine/tvx_engine_compare_phase
[ -x "$tool" ] || { echo "missing: $tool (cmake --build $build --target tvx_engine_compare_phase)" >&2; exit 1; }
tool=$(realpath "$tool")

if [ -n "$trees" ]; then
  mkdir -p "$trees"
  work=$(realpath "$trees")
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/tarvenix-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

if [ "$(cat "$work/.made" 2>/dev/null)" != "$files" ]; then
  echo "Making $files files in $work/one and a copy in $work/two ..."
  rm -rf "$work/one" "$work/two" "$work/.made"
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
  echo "$files" > "$work/.made"
fi

# One run: both worker counts listed, then their compares in turns; each
# line "workers N list S compare S planned N cpu S" read into the globals.
timed() {
  local out
  out=$("$tool" "$work/one" "$work/two" "0,$threads" "$repeat")
  read -r _ _ _ list0 _ compare0 _ planned0 _ cpu0 < <(sed -n 1p <<<"$out")
  read -r _ _ _ listN _ compareN _ plannedN _ cpuN < <(sed -n 2p <<<"$out")
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

printf '\n%-4s %8s %8s %8s %8s %8s %8s %6s  %s\n' "run" "list0 s" "cmp0 s" "cpu0 s" "list$threads s" "cmp$threads s" \
  "cpu$threads s" "ratio" "load"
all=
for ((r = 1; r <= runs; r++)); do
  timed
  [ "$planned0" = "$plannedN" ] || { echo "the plans differ: $planned0 and $plannedN items" >&2; exit 1; }
  q=$(ratio "$compareN" "$compare0")
  all="$all $q"
  printf '%-4s %8s %8s %8s %8s %8s %8s %6s  %s\n' "$r" "$list0" "$compare0" "$cpu0" "$listN" "$compareN" "$cpuN" "$q" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
done
echo
echo "planned items: $planned0 ($files files)"
echo "compare, $threads workers / 0:$all   (goal <= 0.40)"
