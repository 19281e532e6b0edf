#!/usr/bin/env bash
# Times WebDAV transfers of the service's command line beside rclone's
# webdav backend against one Apache (mod_dav) on 127.0.0.1 over plain
# HTTP, in one run, each command started in turn on the same data: many
# small files up and down, one large file up and down. Prints the medians
# and the ratios ours / rclone per row; rclone runs with its default 4
# transfers, ours with --threads workers (0 by default).
#   bench/webdav-transfers.sh [--files N] [--kib N] [--big-mib N] [--threads N] [--runs N] [--build DIR]
# Goals: <= 1.5 x rclone with no workers, <= 1.2 x with 4.
set -euo pipefail
cd "$(dirname "$0")/.."

files=2000
kib=16
big=1024
threads=0
runs=3
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --kib) kib=$2; shift 2 ;;
    --big-mib) big=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: $0 [--files N] [--kib N] [--big-mib N] [--threads N] [--runs N] [--build DIR]" >&2; exit 2 ;;
  esac
done
svc=$(realpath "$build/service/TarvenixSvc")
project=$(realpath "$build/service/tvx_service_demo_project")
for tool in "$svc" "$project" /usr/sbin/apache2 rclone python3; do
  command -v "$tool" > /dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvenix-bench.XXXXXX")
chmod 755 "$work"
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2> /dev/null || true; wait "$server_pid" 2> /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export TARVENIX_MACHINE_DATA_DIR="$work/data" TARVENIX_MACHINE_CONFIG_DIR="$work/config"
export TARVENIX_USER_DATA_DIR="$work/user-data" TARVENIX_USER_CONFIG_DIR="$work/user-config"
export TARVENIX_RUNTIME_DIR="$work/runtime"

# The server: one Apache process of its own configuration, mod_dav on
# www/ (the server's user owns it), nothing of the machine's configuration.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/www" "$work/davlock"
chown www-data "$work/www" "$work/davlock"
modules=/usr/lib/apache2/modules
cat > "$work/httpd.conf" << EOF
ServerRoot $work
ServerName 127.0.0.1
DefaultRuntimeDir $work
PidFile $work/httpd.pid
User www-data
Group www-data
Listen 127.0.0.1:$port
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule dav_module $modules/mod_dav.so
LoadModule dav_fs_module $modules/mod_dav_fs.so
ErrorLog $work/error.log
DocumentRoot $work/www
DavDepthInfinity On
DAVLockDBType sdbm
DAVLockDB $work/davlock/lockdb
LimitXMLRequestBody 0
<Directory $work/www>
  DAV On
  AllowOverride None
  Require all granted
</Directory>
EOF
/usr/sbin/apache2 -X -f "$work/httpd.conf" &
server_pid=$!
for i in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2> /dev/null && break
  sleep 0.1
done
export RCLONE_CONFIG="$work/rclone.conf"
printf '[bench]\ntype = webdav\nurl = http://127.0.0.1:%s/\nvendor = other\n' "$port" > "$RCLONE_CONFIG"

echo "Making $files files of $kib KiB and one of $big MiB in $work ..."
mkdir -p "$work/small" "$work/large"
python3 - "$work/small" "$files" "$kib" << 'EOF'
import os, sys
folder, count, kib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    sub = os.path.join(folder, "d%d" % (i // 500))
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, "f%05d.bin" % i), "wb") as f:
        f.write(os.urandom(kib * 1024))
EOF
head -c "${big}M" /dev/urandom > "$work/large/big.bin"
find "$work/small" "$work/large" -exec touch -d '2021-04-05 06:07:08' {} +

# Up into www/up (emptied before each run), down from www/src, which holds
# a copy of the data laid there directly.
served=$work/www
mkdir -p "$served/src"
cp -a "$work/small" "$work/large" "$served/src/"
chown -R www-data "$served/src"
for kind in small large; do
  "$project" "$work/$kind-up.qmvr" "$work/$kind" "/up" "threads=$threads" "dav2=$port"
  "$project" "$work/$kind-down.qmvr" "/src/$kind" "$work/down" "threads=$threads" "dav1=$port"
done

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
empty_up() { rm -rf "$served/up"; }
empty_down() { rm -rf "$work/down"; mkdir -p "$work/down"; }
fresh_state() { rm -rf "$work/data" "$work/user-data" "$work/config" "$work/user-config"; }
count() { find "$1" -type f | wc -l; }
check() { [ "$2" -ge "$3" ] || { echo "$1 has $2 files of $3" >&2; exit 1; }; }

bench_case() {  # title kind expected-files
  local title=$1 kind=$2 expected=$3
  local -a up_o=() up_r=() down_o=() down_r=()
  local t
  for ((r = 0; r < runs; r++)); do
    timed t "empty_up; fresh_state" "$svc" NoSvc -file:"$work/$kind-up.qmvr" -sync:S1
    up_o+=("$t"); check "ours up" "$(count "$served/up")" "$expected"
    timed t "empty_up" rclone copy "$work/$kind" bench:up
    up_r+=("$t"); check "rclone up" "$(count "$served/up")" "$expected"
    timed t "empty_down; fresh_state" "$svc" NoSvc -file:"$work/$kind-down.qmvr" -sync:S1
    down_o+=("$t"); check "ours down" "$(count "$work/down")" "$expected"
    timed t "empty_down" rclone copy "bench:src/$kind" "$work/down"
    down_r+=("$t"); check "rclone down" "$(count "$work/down")" "$expected"
  done
  local o c
  o=$(median "${up_o[@]}") c=$(median "${up_r[@]}")
  printf '%-24s up    ours %8.2f s  rclone %8.2f s  ours/rclone %s\n' "$title" "$o" "$c" "$(ratio "$o" "$c")"
  o=$(median "${down_o[@]}") c=$(median "${down_r[@]}")
  printf '%-24s down  ours %8.2f s  rclone %8.2f s  ours/rclone %s\n' "$title" "$o" "$c" "$(ratio "$o" "$c")"
}

echo
echo "WebDAV (Apache mod_dav, plain HTTP) on 127.0.0.1, ours with $threads workers, rclone with 4 transfers, median of $runs:"
bench_case "$files x $kib KiB" small "$files"
bench_case "1 file of $big MiB" large 1
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
