#!/usr/bin/env bash
# Times SFTP transfers of the service's command line beside OpenSSH's scp
# (and rclone when it is installed) against one sshd on 127.0.0.1, in one
# run, each command started in turn on the same data: many small files
# down and up, one large file down and up. Prints the medians and the
# ratios ours / peer.
#   bench/sftp-transfers.sh [--files N] [--kib N] [--big-mib N] [--threads N] [--runs N] [--build DIR]
# (--threads: the task's worker threads, 0 by default: every transfer on
# the task thread; --runs: runs of each command, 3 by default)
# Goals: 2,000 files of 16 KiB down <= 1.5 x the peer, up <= 1.2 x;
# 1 GiB down and up <= 1.3 x.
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
for tool in "$svc" "$project" /usr/sbin/sshd ssh-keygen scp python3; do
  command -v "$tool" > /dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvenix-bench.XXXXXX")
sshd_pid=
cleanup() {
  if [ -n "$sshd_pid" ]; then kill "$sshd_pid" 2> /dev/null || true; wait "$sshd_pid" 2> /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export TARVENIX_MACHINE_DATA_DIR="$work/data" TARVENIX_MACHINE_CONFIG_DIR="$work/config"
export TARVENIX_USER_DATA_DIR="$work/user-data" TARVENIX_USER_CONFIG_DIR="$work/user-config"
# Named objects too, so that a bench touches nothing of the machine's.
export TARVENIX_RUNTIME_DIR="$work/runtime"

# The server: its own host key, a user key without pass phrase, only
# 127.0.0.1, only keys.
user=$(id -un)
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/user_key"
cp "$work/user_key.pub" "$work/authorized_keys"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p /run/sshd
cat > "$work/sshd_config" << EOF
ListenAddress 127.0.0.1
Port $port
HostKey $work/host_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin yes
UseDNS no
MaxStartups 100
MaxSessions 50
Subsystem sftp internal-sftp
EOF
/usr/sbin/sshd -D -f "$work/sshd_config" -E "$work/sshd.log" &
sshd_pid=$!
fingerprint=$(ssh-keygen -lf "$work/host_key.pub" | awk '{print $2}')
echo "[127.0.0.1]:$port $(cat "$work/host_key.pub")" > "$work/known_hosts"
ssh_options=(-q -i "$work/user_key" -o UserKnownHostsFile="$work/known_hosts" -o StrictHostKeyChecking=yes
             -o BatchMode=yes -P "$port")
for i in $(seq 50); do
  scp "${ssh_options[@]}" "$work/known_hosts" "$user@127.0.0.1:$work/probe" 2> /dev/null && break
  sleep 0.1
done
[ -f "$work/probe" ] || { echo "sshd did not start: $(cat "$work/sshd.log")" >&2; exit 1; }
rclone=$(command -v rclone || true)
if [ -n "$rclone" ]; then
  export RCLONE_CONFIG="$work/rclone.conf"
  # No md5sum run over ssh after each file: a shell per file is not the
  # transfer being timed (and our side checks no sums either).
  printf '[bench]\ntype = sftp\nhost = 127.0.0.1\nport = %s\nuser = %s\nkey_file = %s\nknown_hosts_file = %s\ndisable_hashcheck = true\n' \
    "$port" "$user" "$work/user_key" "$work/known_hosts" > "$RCLONE_CONFIG"
fi

# The data, with times years back (as the files a user keeps).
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

key_spec="$port,$user,$work/user_key,$fingerprint"
# The projects: down (the server's copy of a tree into a local folder)
# and up (a local tree into a folder on the server).
make_project() {  # name from to side
  "$project" "$work/$1.qmvr" "$2" "$3" "threads=$threads" "$4=$key_spec"
}

# One timed command: its seconds into the named variable; the state it
# needs is made first, untimed.
timed() {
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
fresh_state() { rm -rf "$work/data" "$work/user-data" "$work/config" "$work/user-config"; }

# One case: ours and the peers, in turn, runs times each, into the same
# empty target (a local folder, or the server's folder, which is local
# too); prints the medians and the ratios.
bench_case() {  # title target our-project goal scp-from scp-to rclone-from rclone-to
  local title=$1 target=$2 ours_project=$3 goal=$4 scp_from=$5 scp_to=$6 rclone_from=$7 rclone_to=$8
  local -a ours=() scps=() rclones=()
  local t
  for ((r = 0; r < runs; r++)); do
    timed t "rm -rf '$target'; mkdir -p '$target'; fresh_state" "$svc" NoSvc -file:"$work/$ours_project.qmvr" -sync:S1
    ours+=("$t")
    timed t "rm -rf '$target'; mkdir -p '$(dirname "$target")'" scp "${ssh_options[@]}" -r "$scp_from" "$scp_to"
    scps+=("$t")
    if [ -n "$rclone" ]; then
      timed t "rm -rf '$target'; mkdir -p '$target'" "$rclone" copy "$rclone_from" "$rclone_to"
      rclones+=("$t")
    fi
  done
  local o s
  o=$(median "${ours[@]}")
  s=$(median "${scps[@]}")
  printf '%-28s ours %8ss  scp %8ss  ours/scp %5s' "$title" "$o" "$s" "$(ratio "$o" "$s")"
  if [ -n "$rclone" ]; then
    local c
    c=$(median "${rclones[@]}")
    printf '  rclone %8ss  ours/rclone %5s' "$c" "$(ratio "$o" "$c")"
  fi
  printf '   (goal <= %s)\n' "$goal"
}

at="$user@127.0.0.1:"
down=$work/down up=$work/served/up
make_project small-down "$work/small" "$down" sftp1
make_project small-up "$work/small" "$up" sftp2
make_project large-down "$work/large" "$down" sftp1
make_project large-up "$work/large" "$up" sftp2
echo
echo "SFTP to sshd on 127.0.0.1, $threads worker threads, median of $runs runs:"
bench_case "$files x $kib KiB down" "$down" small-down 1.5 "$at$work/small" "$down" "bench:$work/small" "$down"
bench_case "$files x $kib KiB up" "$up" small-up 1.2 "$work/small" "$at$up" "$work/small" "bench:$up"
bench_case "1 file of $big MiB down" "$down" large-down 1.3 "$at$work/large" "$down" "bench:$work/large" "$down"
bench_case "1 file of $big MiB up" "$up" large-up 1.3 "$work/large" "$at$up" "$work/large" "bench:$up"
