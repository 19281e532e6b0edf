#!/usr/bin/env bash
# Times an upload of many small files to vsftpd on 127.0.0.1 by the
# service's command line beside curl (one connection for all files) and
# rclone when it is installed, in one run, each command started in turn
# into the same empty folder on the server. Prints the medians, the cost
# a file and the ratios ours / peer.
#   bench/ftp-uploads.sh [--files N] [--kib N] [--threads N] [--runs N] [--no-curl] [--build DIR]
# (--threads: the task's worker threads, 0 by default; --runs: runs of
# each command, 3 by default; --no-curl: rclone alone beside ours, since
# curl's time swings from 1 to 170 ms a file here from run to run)
# Seen at load 14-21 (2,000 x 16 KiB, no workers): ours 1.3 ms a file,
# rclone 1.3 ms (4 transfers at once), 0.98 x; 4 workers 1.0 ms, 0.54 x.
set -euo pipefail
cd "$(dirname "$0")/.."

files=2000
kib=16
threads=0
runs=3
curl=1
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --kib) kib=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --no-curl) curl=0; shift ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: $0 [--files N] [--kib N] [--threads N] [--runs N] [--no-curl] [--build DIR]" >&2; exit 2 ;;
  esac
done
svc=$(realpath "$build/service/TarvenixSvc")
project=$(realpath "$build/service/tvx_service_demo_project")
for tool in "$svc" "$project" /usr/sbin/vsftpd curl python3; do
  command -v "$tool" > /dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvenix-bench.XXXXXX")
ftpd_pid=
cleanup() {
  if [ -n "$ftpd_pid" ]; then kill "$ftpd_pid" 2> /dev/null || true; wait "$ftpd_pid" 2> /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export TARVENIX_MACHINE_DATA_DIR="$work/data" TARVENIX_MACHINE_CONFIG_DIR="$work/config"
export TARVENIX_USER_DATA_DIR="$work/user-data" TARVENIX_USER_CONFIG_DIR="$work/user-config"
# Named objects too, so that a bench touches nothing of the machine's.
export TARVENIX_RUNTIME_DIR="$work/runtime"

# The server: anonymous with uploads, only 127.0.0.1, passive.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/root/pub" "$work/empty"
chmod 777 "$work/root/pub"
cat > "$work/vsftpd.conf" << EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
run_as_launching_user=YES
seccomp_sandbox=NO
anonymous_enable=YES
local_enable=NO
no_anon_password=YES
anon_root=$work/root
secure_chroot_dir=$work/empty
pasv_enable=YES
pasv_address=127.0.0.1
connect_from_port_20=NO
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
anon_mkdir_write_enable=YES
anon_umask=022
force_dot_files=YES
xferlog_enable=NO
EOF
/usr/sbin/vsftpd "$work/vsftpd.conf" > "$work/vsftpd.out" 2>&1 &
ftpd_pid=$!
for i in $(seq 50); do
  curl -s "ftp://127.0.0.1:$port/" > /dev/null && break
  sleep 0.1
done
curl -s "ftp://127.0.0.1:$port/" > /dev/null || { echo "vsftpd did not start: $(cat "$work/vsftpd.out")" >&2; exit 1; }
rclone=$(command -v rclone || true)
if [ -n "$rclone" ]; then
  export RCLONE_CONFIG="$work/rclone.conf"
  printf '[bench]\ntype = ftp\nhost = 127.0.0.1\nport = %s\nuser = anonymous\npass = %s\n' \
    "$port" "$("$rclone" obscure anonymous)" > "$RCLONE_CONFIG"
fi

# The data, with times years back.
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
# The server runs as this user, not chrooted: paths are this machine's.
target=$work/root/pub/up
# curl's arguments: each file to its place, one connection for all.
(cd "$work/small" && find . -type f | sort | sed 's|^\./||' | while read -r f; do
  printf 'upload-file = "%s"\nurl = "ftp://127.0.0.1:%s/%%2F%s/%s"\n' "$work/small/$f" "$port" "${target#/}" "$f"
done) > "$work/curl.conf"

"$project" "$work/up.qmvr" "$work/small" "$target" "threads=$threads" "ftp2=$port"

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
per_file() { awk -v a="$1" -v n="$files" 'BEGIN { printf "%.1f", a * 1000 / n }'; }
empty_target() { rm -rf "$target"; mkdir -p "$target"; chmod 777 "$target"; }
fresh_state() { rm -rf "$work/data" "$work/user-data" "$work/config" "$work/user-config"; }

ours=() curls=() rclones=()
for ((r = 0; r < runs; r++)); do
  timed t "empty_target; fresh_state" "$svc" NoSvc -file:"$work/up.qmvr" -sync:S1
  ours+=("$t")
  [ "$(find "$target" -type f | wc -l)" -ge "$files" ] || { echo "ours stored $(find "$target" -type f | wc -l) files" >&2; exit 1; }
  if [ "$curl" = 1 ]; then
    timed t "empty_target" curl -s --ftp-create-dirs -K "$work/curl.conf"
    curls+=("$t")
    [ "$(find "$target" -type f | wc -l)" -ge "$files" ] || { echo "curl stored $(find "$target" -type f | wc -l) files" >&2; exit 1; }
  fi
  if [ -n "$rclone" ]; then
    timed t "empty_target" "$rclone" copy "$work/small" "bench:$target"
    rclones+=("$t")
    [ "$(find "$target" -type f | wc -l)" -ge "$files" ] || { echo "rclone stored $(find "$target" -type f | wc -l) files" >&2; exit 1; }
  fi
done
o=$(median "${ours[@]}")
echo
echo "FTP upload to vsftpd on 127.0.0.1, $files x $kib KiB, $threads worker threads, median of $runs runs; load $(uptime | sed 's/.*average: //'):"
printf 'ours %8ss (%s ms a file)' "$o" "$(per_file "$o")"
if [ "$curl" = 1 ]; then
  c=$(median "${curls[@]}")
  printf '  curl %8ss (%s ms a file)  ours/curl %5s' "$c" "$(per_file "$c")" "$(ratio "$o" "$c")"
fi
if [ -n "$rclone" ]; then
  k=$(median "${rclones[@]}")
  printf '  rclone %8ss (%s ms a file)  ours/rclone %5s' "$k" "$(per_file "$k")" "$(ratio "$o" "$k")"
fi
printf '\n'
