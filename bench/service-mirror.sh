#!/usr/bin/env bash
# Times a first mirror and an unchanged re-run by the service's command line
# beside cp -a and rsync -a over the same tree of 1 KiB files, in one run,
# and prints the ratios and our peak memory.
#   bench/service-mirror.sh [--files N] [--threads N] [--build DIR] [--source DIR] [--no-cp] [--runs N]
# (--threads: the task's worker threads, 4 by default; 0 runs every
# transfer on the task thread; --source: a tree this bench made before,
# kept and used as it is, e.g. for several runs at 1,000,000 files;
# --no-cp: no cp -a copy, which a tight disk may not hold; --runs: first
# mirrors taking turns with rsync's, each onto a fresh target and task
# state, medians given: 1 by default)
# The unchanged re-runs take turns with rsync's, twice, so that each meets
# its target as recently touched as the other does.
# Goals: first mirror <= 0.8 x cp -a (<= 0.6 x rsync -a at 1,000,000 files),
# unchanged re-run < 0.5 x rsync (<= 0.4 x at 1,000,000), no failed item,
# peak memory < 32 MiB at 100,000 files and < 200 bytes per file at 1,000,000.
set -euo pipefail
cd "$(dirname "$0")/.."

files=100000
threads=4
build=build
source=
with_cp=1
runs=1
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --source) source=$2; shift 2 ;;
    --no-cp) with_cp=0; shift ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: $0 [--files N] [--threads N] [--build DIR] [--source DIR] [--no-cp] [--runs N]" >&2; exit 2 ;;
  esac
done
svc=$build/service/TarvenixSvc
project=$build/service/tvx_service_demo_project
for tool in "$svc" "$project" /usr/bin/time rsync cp; do
  command -v "$tool" > /dev/null || { echo "missing: $tool (./build.sh installs and builds it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvenix-bench.XXXXXX")
# Removed folder by folder, eight at once: one rm of the 1,000,000-file
# trees took longer than the runs themselves on a loaded machine.
remove_work() {
  find "$work" -mindepth 2 -maxdepth 2 -type d -print0 | xargs -0 -r -n 20 -P 8 rm -rf
  rm -rf "$work"
}
trap remove_work EXIT
export TARVENIX_MACHINE_DATA_DIR="$work/data" TARVENIX_MACHINE_CONFIG_DIR="$work/config"
export TARVENIX_USER_DATA_DIR="$work/user-data" TARVENIX_USER_CONFIG_DIR="$work/user-config"
# Named objects too, so that a bench touches nothing of the machine's.
export TARVENIX_RUNTIME_DIR="$work/runtime"

# The tree: folders of 1000 files of 1 KiB each.
mkdir -p "$work/ours"
if [ -n "$source" ]; then
  src=$(cd "$source" && pwd)
  files=$(find "$src" -type f | wc -l)
else
  src=$work/src
  echo "Making $files files of 1 KiB in $src ..."
  python3 - "$src" "$files" <<'MAKE'
import os, sys
root, files = sys.argv[1], int(sys.argv[2])
block = b'0' * 1016
for i in range(files):
    if i % 1000 == 0:
        folder = os.path.join(root, 'd%d' % (i // 1000))
        os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'f%d' % i), 'wb') as f:
        f.write(block + b'%08d' % i)
MAKE
fi
"$project" "$work/p.qmvr" "$src" "$work/ours" "threads=$threads"

# One timed run: seconds and peak resident KiB into the named variables
# (its kernel and user seconds kept beside, as "name_cpu").
# Written data is flushed first (untimed), so no run pays for the
# write-back of the one before it.
timed() {
  local -n secs=$1 kib=$2 cpu=${1}_cpu
  shift 2
  sync
  /usr/bin/time -f "%e %M %S %U" -o "$work/time" "$@" > "$work/out" 2>&1 || true
  local sys user
  read -r secs kib sys user < <(tail -n 1 "$work/time")
  cpu="$sys/$user"
}

# The run's own count of failed items, from its log's result line.
failed() { grep -o 'Failed=[0-9]*' "$TARVENIX_MACHINE_DATA_DIR/service.log" | tail -n 1 | cut -d= -f2; }

remove_tree() {
  [ -d "$1" ] || return 0
  find "$1" -mindepth 1 -maxdepth 1 -type d -print0 | xargs -0 -r -n 20 -P 8 rm -rf
  rm -rf "$1"
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
ours_list=() rsync_list=() pairs=
for run in $(seq 1 "$runs"); do
  if [ "$run" -gt 1 ]; then
    # A fresh target and task state: each run is a first mirror.
    remove_tree "$work/ours"; remove_tree "$work/rsync"; remove_tree "$work/cp"
    rm -rf "$work/data" "$work/config" "$work/user-data" "$work/user-config" "$work/runtime"
    # The task's own state beside its project (scan cache, listing memory,
    # resume records): a first mirror finds none.
    rm -f "$work"/p.*
    mkdir -p "$work/ours"
    "$project" "$work/p.qmvr" "$src" "$work/ours" "threads=$threads"
  fi
  timed ours_first ours_first_kib "$svc" NoSvc -file:"$work/p.qmvr" -sync:S1
  first_failed=$(failed)
  diff -rq "$src" "$work/ours" > /dev/null || { echo "our mirror differs from the source" >&2; exit 1; }
  cp_first=- cp_kib=-
  if [ "$with_cp" = 1 ]; then timed cp_first cp_kib cp -a "$src" "$work/cp"; fi
  timed rsync_first rsync_kib rsync -a "$src/" "$work/rsync/"
  ours_list+=("$ours_first") rsync_list+=("$rsync_first")
  pairs="$pairs $ours_first/$rsync_first (load $(cut -d' ' -f1 /proc/loadavg))"
done
if [ "$runs" -gt 1 ]; then
  ours_first=$(median "${ours_list[@]}") rsync_first=$(median "${rsync_list[@]}")
fi
load_runs=$(cut -d' ' -f1-3 /proc/loadavg)
timed ours_again ours_again_kib "$svc" NoSvc -file:"$work/p.qmvr" -sync:S1
again_failed=$(failed)
timed rsync_again rsync_again_kib rsync -a "$src/" "$work/rsync/"
# Again: now both sides' listings know the files from the run before.
timed ours_third ours_third_kib "$svc" NoSvc -file:"$work/p.qmvr" -sync:S1
third_failed=$(failed)
timed rsync_third rsync_third_kib rsync -a "$src/" "$work/rsync/"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
peak=$(( ours_first_kib > ours_again_kib ? ours_first_kib : ours_again_kib ))
peak=$(( peak > ours_third_kib ? peak : ours_third_kib ))
cp_first_cpu=${cp_first_cpu:--}
printf '\n%-34s %9s %12s %16s\n' "run ($files files, $threads workers)" "seconds" "peak KiB" "kernel/user s"
printf '%-34s %9s %12s %16s\n' "TarvenixSvc first mirror" "$ours_first" "$ours_first_kib" "$ours_first_cpu"
printf '%-34s %9s %12s %16s\n' "cp -a" "$cp_first" "$cp_kib" "$cp_first_cpu"
printf '%-34s %9s %12s %16s\n' "rsync -a first copy" "$rsync_first" "$rsync_kib" "$rsync_first_cpu"
printf '%-34s %9s %12s %16s\n' "TarvenixSvc re-run, unchanged" "$ours_again" "$ours_again_kib" "$ours_again_cpu"
printf '%-34s %9s %12s %16s\n' "rsync -a re-run, unchanged" "$rsync_again" "$rsync_again_kib" "$rsync_again_cpu"
printf '%-34s %9s %12s %16s\n' "TarvenixSvc second re-run" "$ours_third" "$ours_third_kib" "$ours_third_cpu"
printf '%-34s %9s %12s %16s\n' "rsync -a second re-run" "$rsync_third" "$rsync_third_kib" "$rsync_third_cpu"
echo
echo "first mirror / cp -a:          $(ratio "$ours_first" "$cp_first")   (goal <= 0.80)"
echo "first mirror / rsync -a:       $(ratio "$ours_first" "$rsync_first")   (goal <= 0.60 at 1,000,000)"
[ "$runs" -gt 1 ] && echo "first mirrors (ours/rsync s):  $pairs; medians of $runs above"
echo "unchanged re-run / rsync:      $(ratio "$ours_again" "$rsync_again")   (goal < 0.50; <= 0.40 at 1,000,000)"
echo "second re-run / rsync:         $(ratio "$ours_third" "$rsync_third")"
echo "failed items:                  first ${first_failed:-?}, re-runs ${again_failed:-?} ${third_failed:-?}   (goal 0)"
# Which items failed and why, as the runs logged them.
grep 'Failed item ' "$TARVENIX_MACHINE_DATA_DIR/service.log" | head -n 20 || true
echo "load average:                  $load_start at the start, $load_runs at the re-runs' start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
echo "our peak memory:               $((peak / 1024)) MiB, $((peak * 1024 / files)) bytes per file" \
     "(goals < 32 MiB at 100,000 files, < 200 bytes per file at 1,000,000)"
