#!/usr/bin/env bash
# Times many small files up to and down from s3rver on 127.0.0.1 by the
# service's command line beside rclone in one run, each command started in
# turn (up into an empty bucket folder, down into an empty local folder).
# Prints the medians and the ratios ours / rclone per row; rclone runs
# with its default 4 transfers, ours with --threads workers (0 by default).
#   bench/s3-transfers.sh [--files N] [--kib N] [--threads N] [--runs N] [--build DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

files=2000
kib=16
threads=0
runs=3
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --kib) kib=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: $0 [--files N] [--kib N] [--threads N] [--runs N] [--build DIR]" >&2; exit 2 ;;
  esac
done
svc=$(realpath "$build/service/TarvenixSvc")
project=$(realpath "$build/service/tvx_service_demo_project")
for tool in "$svc" "$project" s3rver rclone python3; do
  command -v "$tool" > /dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvenix-bench.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2> /dev/null || true; wait "$server_pid" 2> /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export TARVENIX_MACHINE_DATA_DIR="$work/data" TARVENIX_MACHINE_CONFIG_DIR="$work/config"
export TARVENIX_USER_DATA_DIR="$work/user-data" TARVENIX_USER_CONFIG_DIR="$work/user-config"
export TARVENIX_RUNTIME_DIR="$work/runtime"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/s3data/bench"
s3rver -d "$work/s3data" -a 127.0.0.1 -p "$port" -s > "$work/s3rver.out" 2>&1 &
server_pid=$!
for i in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2> /dev/null && break
  sleep 0.1
done
export RCLONE_CONFIG="$work/rclone.conf"
# rclone 1.60 cannot take a CA bundle for plain HTTP: the machine's is not its business here.
unset AWS_CA_BUNDLE
printf '[bench]\ntype = s3\nprovider = Other\nenv_auth = false\naccess_key_id = S3RVER\nsecret_access_key = S3RVER\nendpoint = http://127.0.0.1:%s\nregion = us-east-1\nforce_path_style = true\n' \
  "$port" > "$RCLONE_CONFIG"

echo "Making $files files of $kib KiB in $work ..."
python3 - "$work/small" "$files" "$kib" << 'EOF'
import os, sys
folder, count, kib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    sub = os.path.join(folder, "d%d" % (i // 500))
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, "f%05d.bin" % i), "wb") as f:
        f.write(os.urandom(kib * 1024))
EOF
find "$work/small" -exec touch -d '2021-04-05 06:07:08' {} +
"$project" "$work/up.qmvr" "$work/small" "/bench/up" "threads=$threads" "s3_2=$port,S3RVER,S3RVER"
"$project" "$work/down.qmvr" "/bench/up" "$work/down" "threads=$threads" "s3_1=$port,S3RVER,S3RVER"

timed() {  # variable prepare command...
  local -n secs=$1
  local prepare=$2
  shift 2
  eval "$prepare"
  sync
  local start end
  start=$(date +%s.%N)
  "$@" > "$work/out" 2>&1 || { echo "failed: $* $(tail -5 "$work/out")" >&2; exit 1; }
  end=$(date +%s.%N)
  secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
stored() { find "$work/s3data/bench/up" -name '*._S3rver_object' | wc -l; }
empty_bucket() { rm -rf "$work/s3data/bench/up"; }
empty_down() { rm -rf "$work/down"; mkdir -p "$work/down"; }
fresh_state() { rm -rf "$work/data" "$work/user-data" "$work/config" "$work/user-config"; }
check() { [ "$2" -ge "$files" ] || { echo "$1 has $2 files" >&2; exit 1; }; }

up_ours=() up_rclone=() down_ours=() down_rclone=()
for ((r = 0; r < runs; r++)); do
  timed t "empty_bucket; fresh_state" "$svc" NoSvc -file:"$work/up.qmvr" -sync:S1
  up_ours+=("$t"); check "ours up" "$(stored)"
  timed t "empty_bucket" rclone copy "$work/small" bench:bench/up
  up_rclone+=("$t"); check "rclone up" "$(stored)"
  timed t "empty_down; fresh_state" "$svc" NoSvc -file:"$work/down.qmvr" -sync:S1
  down_ours+=("$t"); check "ours down" "$(find "$work/down" -type f | wc -l)"
  timed t "empty_down" rclone copy bench:bench/up "$work/down"
  down_rclone+=("$t"); check "rclone down" "$(find "$work/down" -type f | wc -l)"
done
printf 'S3 (s3rver) %s x %s KiB, ours with %s workers, rclone with 4 transfers; load %s\n' "$files" "$kib" "$threads" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
for row in up down; do
  o_name="${row}_ours[@]" r_name="${row}_rclone[@]"
  o=$(median "${!o_name}") c=$(median "${!r_name}")
  printf '%-5s ours %7.2f s  rclone %7.2f s  ours/rclone %s\n' "$row" "$o" "$c" "$(ratio "$o" "$c")"
done
