#!/usr/bin/env bash
# Set-up, build, demo and tests of Tarvenix.
#   ./build.sh          install what is missing, configure and build
#   ./build.sh test     build, then run every test through ctest
#   ./build.sh demo     build, then run a sample mirror task between two
#                       local folders through the service's command line
#   ./build.sh fuzz     build the libFuzzer targets with clang into
#                       build-fuzz/ and run each briefly (FUZZ_SECONDS, 15;
#                       FUZZ_TARGETS picks some), reporting every finding
# FUZZ=1 builds the libFuzzer targets with clang into build-fuzz/.
# JOBS=N limits the parallel compile jobs (default: all cores) and sets the
# tests' parallel count to 2N (at most 16 unless N is larger; TEST_JOBS
# overrides).
# SANITIZE=1 builds with address and undefined-behaviour sanitizers into
# build-asan/.
set -euo pipefail
cd "$(dirname "$0")"

# Debian packages the build and the tests need.
PACKAGES=(
  cmake ninja-build g++ ccache pkg-config
  mold                        # the linker: links the many test programs in a fraction of ld's time
  libgtest-dev libgmock-dev
  zlib1g-dev
  libssl-dev openssl          # openssl: the update tests sign installers (cms -sign)
  libzip-dev
  p7zip-full python3 python3-cryptography
  zip unzip bzip2              # Info-ZIP and bzip2: the zip side's archives checked and made by other tools
  binutils-mingw-w64-x86-64   # windres: lang/*.rc into .res files
  libsmbclient-dev samba      # network shares; smbd for their tests
  libacl1-dev acl             # ACLs of copied files; getfacl/setfacl for tests
  tzdata                      # the zone database the time conversions read
  libxml2-utils               # xmllint checks what the XML writer produces
  libbenchmark-dev            # Google Benchmark: the folder tree's speed and memory
  libglib2.0-bin gsettings-desktop-schemas   # gsettings: the desktop proxy settings
  e2fsprogs                   # chattr: an immutable folder for the failed-save test
  python3-olefile libgsf-bin  # independent reader and writer of compound files
  btrfs-progs                 # mkfs.btrfs: the shadow-copy test's snapshot volume
  dosfstools mtools fusefat fuse   # a FAT side: mkfs.vfat, mtype, mounted through FUSE
  libcurl4-openssl-dev        # the HTTP layer (WinHTTP-shaped) over libcurl
  libelf-dev                  # the add-on check reads a library's ELF symbols instead of loading it
  python3-aiosmtpd            # SMTP server of the result-mail tests
  libjsoncpp-dev              # JSON error documents of HTTP answers
  libproxy-dev libproxy1-plugin-webkit   # proxy auto-detection; the plugin runs PAC scripts
  apache2                     # Basic and Digest authentication and error pages for the HTTP request tests
  socat curl                  # peers and clients of the socket and redirect-listener tests
  vsftpd                      # FTPS server of the TLS session-reuse tests
  python3-pyftpdlib python3-openssl   # second FTP server (MLSD, MFMT; checksums added in tests/support)
  libhiredis0.14 libmemcached11 libmemcachedutil2 libpcre2-posix3 libsodium23   # libraries of the unpacked proftpd below
  tinyproxy dante-server      # HTTP CONNECT and SOCKS proxies of the FTP proxy tests
  squid                       # HTTP CONNECT proxy with NTLM (its fake NTLM helper) for the FTP proxy tests; the tests start their own
  libssh-dev                  # the SFTP side's SSH and SFTP client
  openssh-server openssh-client libpam-wrapper   # sshd of the SFTP tests, its password check against a test file
  iproute2   # ss: the daemon's SFTP row counts the connections runs leave open
  libpam0g-dev                # the service account's password checked through PAM
  qt6-base-dev                # the desktop layer's windows (Qt 6 Widgets)
  libxcb1-dev                 # the layer asks the window manager for its frame sizes (already pulled in by Qt)
  xvfb xauth                  # the desktop tests' own X server
  openbox xdotool x11-utils   # a window manager on it, real X input and xprop/xwininfo for the placement tests
  xclip                       # reads the X clipboard back in the desktop tests
  crudini                     # reads the settings INI file back in the UI kit tests
  dbus-daemon python3-dbus python3-gi   # the tray tests' private session bus and their tray host
  imagemagick                 # compare: screenshots against the golden images
  fonts-dejavu-core           # the fonts the dialog font names map to
  fonts-wqy-microhei          # the font the East Asian face names and character sets map to
  shared-mime-info            # file types, their names and icon names for the shell's file information
  rsync time                  # bench/service-mirror.sh: rsync beside us, /usr/bin/time for the figures
  rclone                      # bench/ remote-side scripts: the peer client timed beside us in the same run
  python3-boto3               # boto3/botocore: independent checks of the S3 side (signatures, objects)
  python3-swiftclient         # swift: independent listing and download of the Swift side's objects
  python3-azure-storage       # azure.storage.blob: independent client of the Azure side's tests
  libavahi-compat-libdnssd-dev   # dns_sd.h; its libdns_sd.so.1 is what the DNS-SD library opens
  avahi-daemon avahi-utils    # the DNS-SD tests' own daemon (started by the tests) and avahi-publish/-browse
  libnss-mdns                 # ".local" host names through getaddrinfo, as the DNS-SD library resolves them
  locales                     # localedef: the locales of the locale-date tests (generate_locales)
  systemd                     # systemd-analyze: the logon task's user unit checked
  desktop-file-utils          # desktop-file-validate: the autostart entry checked
  nftables                    # nft: the firewall record leaves the packet filter as it was
  pkexec polkitd              # the elevation helper's launcher and pkcheck
  python3-dbusmock openssl    # logind's stand-in for the power-off and lock tests; openssl checks the older password values
  attr                        # getfattr: a copied desktop.ini's DOS attributes read back
)

# npm packages the tests need, installed globally when missing (node and
# npm themselves come with the machine).
NPM_PACKAGES=(
  s3rver@3.7.1                # S3 server of the object-store tests
  azurite@3.35.0              # Azure Blob server of the object-store tests
)

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get install -y --no-install-recommends "${missing[@]}" ||
    { $sudo apt-get update && $sudo apt-get install -y --no-install-recommends "${missing[@]}"; }
}

# Where apt may start services, the squid and avahi-daemon packages start
# their own daemons; the tests start their own, so the packages' are
# stopped and disabled (avahi's socket unit too, or it starts it again).
stop_package_services() {
  command -v systemctl >/dev/null 2>&1 || return 0
  local sudo="" unit
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  for unit in squid avahi-daemon.socket avahi-daemon; do
    systemctl is-active --quiet "$unit" 2>/dev/null || continue
    $sudo systemctl disable --now "$unit" || true
  done
}

install_npm_missing() {
  local p name
  for p in "${NPM_PACKAGES[@]}"; do
    name="${p%@*}"
    npm ls -g --depth=0 "$name" >/dev/null 2>&1 && continue
    echo "Installing from npm: $p"
    npm install -g --no-audit --no-fund "$p"
  done
}

# proftpd (MLSD, MFMT, XCRC/XMD5) for the FTP tests. Its package conflicts
# with vsftpd's (both are "ftp-server"), so it is unpacked from the
# Debian packages into a folder of its own instead of being installed.
PROFTPD_DIR=/var/lib/tarvenix-tests/proftpd
unpack_proftpd() {
  [ -x "$PROFTPD_DIR/usr/sbin/proftpd" ] && [ -f "$PROFTPD_DIR/usr/lib/proftpd/mod_tls.so" ] && return 0
  local tmp sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "Unpacking proftpd into $PROFTPD_DIR"
  tmp=$(mktemp -d)
  chmod 755 "$tmp"
  (cd "$tmp" && apt-get download proftpd-core proftpd-mod-crypto) ||
    { $sudo apt-get update && (cd "$tmp" && apt-get download proftpd-core proftpd-mod-crypto); }
  $sudo mkdir -p "$PROFTPD_DIR"
  for deb in "$tmp"/*.deb; do $sudo dpkg-deb -x "$deb" "$PROFTPD_DIR"; done
  rm -rf "$tmp"
}

BUILD_DIR=build
CMAKE_ARGS=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${CI:-}" = "true" ]; then
  # A fresh clone on a fresh machine: no debug information (no test reads
  # it) and no compiler cache (it would only miss).
  CMAKE_ARGS+=(-DTVX_USE_CCACHE=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
               -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG")
fi
if [ "${FUZZ:-0}" = "1" ] || [ "${1:-}" = "fuzz" ]; then
  # The libFuzzer targets (build-fuzz/MyApp/*/tvx_fuzz_*), built with clang.
  BUILD_DIR=build-fuzz
  CMAKE_ARGS+=(-DTVX_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi
if [ "${SANITIZE:-0}" = "1" ]; then
  BUILD_DIR=build-asan
  CMAKE_ARGS+=(-DTVX_SANITIZE=ON)
fi

# The seed folder a fuzz target names in its CMakeLists.txt, if any.
seed_dir() {
  local list rel
  list=$(grep -rl --include=CMakeLists.txt "tvx_fuzzer($1 " platform MyApp service | head -n 1)
  [ -n "$list" ] || return 0
  rel=$(sed -n "s/^tvx_fuzzer($1 .*SEEDS \([^ )]*\).*/\1/p" "$list")
  [ -n "$rel" ] && echo "$(dirname "$list")/$rel"
  return 0
}

# Locales whose dates the desktop tests write (German, and Japanese, whose
# short date holds characters beyond ASCII).
TEST_LOCALES=(de_DE ja_JP)
generate_locales() {
  local sudo="" l
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  for l in "${TEST_LOCALES[@]}"; do
    locale -a 2>/dev/null | grep -qix "$l.utf8" && continue
    echo "Generating the locale $l.UTF-8"
    $sudo localedef -i "$l" -f UTF-8 "$l.UTF-8"
  done
}

# Wall time of each phase, printed when the script ends, so that a change
# that costs minutes shows in its own run.
PHASES=()
phase_start=$(date +%s)
phase_done() {
  local now
  now=$(date +%s)
  PHASES+=("$1 $((now - phase_start)) s")
  phase_start=$now
}
script_start=$phase_start
print_phases() {
  [ ${#PHASES[@]} -eq 0 ] && return 0
  local IFS=","
  echo "== Wall time: ${PHASES[*]}, all $(( $(date +%s) - script_start )) s ($(nproc) cores)"
}
trap print_phases EXIT

build() {
  install_missing
  generate_locales
  stop_package_services
  install_npm_missing
  unpack_proftpd
  phase_done install
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S . -B "$BUILD_DIR" "${CMAKE_ARGS[@]}"
  fi
  cmake --build "$BUILD_DIR" --parallel "${JOBS:-$(nproc)}"
  phase_done build
}

# The demo: two folders with sample files under a temporary folder, a
# project whose task 1 mirrors the first into the second, run by the
# service's command line; then what a user looks at afterwards.
run_demo() {
  local dir svc status=0
  dir=$(mktemp -d "${TMPDIR:-/tmp}/tarvenix-demo.XXXXXX")
  svc="$BUILD_DIR/service/TarvenixSvc"
  # Settings, logs and hives of the demo stay in its folder.
  export TARVENIX_MACHINE_DATA_DIR="$dir/data" TARVENIX_MACHINE_CONFIG_DIR="$dir/config"
  export TARVENIX_USER_DATA_DIR="$dir/user-data" TARVENIX_USER_CONFIG_DIR="$dir/user-config"
  # The runtime folder (locks, shared objects between the processes) too.
  export TARVENIX_RUNTIME_DIR="$dir/runtime"
  mkdir -m 700 -p "$TARVENIX_RUNTIME_DIR"
  mkdir -p "$dir/one/Documents/Notes" "$dir/one/Pictures" "$dir/two/Old"
  printf 'Shopping list\n- bread\n- milk\n' > "$dir/one/Documents/list.txt"
  printf 'Meeting on Monday at 10.\n' > "$dir/one/Documents/Notes/monday.txt"
  seq 1 50000 > "$dir/one/Documents/numbers.txt"
  head -c 1048576 /dev/urandom > "$dir/one/Pictures/photo.raw"
  printf 'left over\n' > "$dir/two/Old/stale.txt"
  # What the mirror replaces or deletes is kept in backup/ (the log view restores it).
  "$BUILD_DIR/service/tvx_service_demo_project" "$dir/sample.qmvr" "$dir/one" "$dir/two" "backup=$dir/backup"
  echo "== Side 1: $dir/one"
  (cd "$dir/one" && find . -type f | sort)
  echo "== Side 2 before: $dir/two"
  (cd "$dir/two" && find . -type f | sort)
  echo "== $svc NoSvc -file:$dir/sample.qmvr -sync:S1"
  "$svc" NoSvc -file:"$dir/sample.qmvr" -sync:S1 || status=$?
  echo "   exit code $status (0: every task ran without a failed item)"
  echo "== Side 2 after the mirror"
  (cd "$dir/two" && find . -type f | sort)
  echo "== Result file $dir/sample.xresult"
  cat "$dir/sample.xresult"
  echo "== Application log $dir/data/service.log"
  grep -E "CMD \(|task|Task" "$dir/data/service.log"
  if diff -r "$dir/one" "$dir/two" > /dev/null; then echo "== Both sides are equal."; else echo "== The sides differ." >&2; exit 1; fi
  # The desktop program on the same project, with the demo's folders
  # (under xvfb-run when there is no display).
  local app="$BUILD_DIR/service/TarvenixApp" xrun=""
  [ -n "${DISPLAY:-}" ] || xrun="xvfb-run -a "
  echo "== To open the demo project in the desktop program:"
  echo "   TARVENIX_MACHINE_DATA_DIR='$dir/data' TARVENIX_MACHINE_CONFIG_DIR='$dir/config'" \\
  echo "   TARVENIX_USER_DATA_DIR='$dir/user-data' TARVENIX_USER_CONFIG_DIR='$dir/user-config'" \\
  echo "   TARVENIX_RUNTIME_DIR='$dir/runtime'" \\
  echo "   $xrun'$app' '$dir/sample.qmvr'"
  echo "== To install the service with one administrator question (pkexec; the helper's polkit"
  echo "   actions: '$BUILD_DIR/service/TarvenixSvr' RegServer /usr/share/polkit-1/actions as root):"
  echo "   $xrun'$app' /install        and to remove it again:   $xrun'$app' /uninstall"
  [ "$status" -eq 0 ]
}

# The suite's processes: those whose environment holds its mark, and new
# ones (not in the list taken before) of this script's session that are
# not this script's own (its check commands).
suite_processes() {
  local mark="$1" before="$2" sid pid
  sid=$(ps -o sid= -p $$ | tr -d ' ')
  for pid in $(grep -lsz "^TVX_SUITE_RUN=$mark\$" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
    echo "$pid"
  done
  ps -e -o pid=,ppid=,sid= | awk -v self=$$ -v sid="$sid" -v before=" $before " '
    { parent[$1] = $2; session[$1] = $3 }
    END {
      for (p in parent) {
        # Kernel threads (children of kthreadd) share session 0; a run
        # without a session of its own relies on the mark alone.
        if (sid == 0 || p == 2 || parent[p] == 2) continue
        if (session[p] != sid || index(before, " " p " ")) continue
        q = p; ours = 0
        for (n = 0; n < 100 && q > 1; n++) { if (q == self) { ours = 1; break } q = parent[q] }
        if (!ours) print p
      }
    }'
}

# Every test through ctest; afterwards the machine's root must hold no new
# entry, no process the suite started may still run and the run's temporary
# folder must be empty (each test program ends its own processes and
# removes its own folders, see tests/support/guard; this checks it).
run_tests() {
  local mark before_root before_procs left new_root status=0 i scratch left_files
  mark="$$-$(date +%s%N)"
  before_root=$(ls -A / | sort)
  before_procs=$(ps -e -o pid= | tr '\n' ' ')
  # The run's own temporary folder: what tests leave there is seen and
  # goes with it. A short name keeps Unix socket paths in it under their
  # limit; open like /tmp for servers that run as other users.
  scratch=$(mktemp -d /tmp/tvx-suite.XXXXXX)
  chmod 1777 "$scratch"
  # The sanitizer build: the system libraries' lifelong caches are
  # suppressed for every test.
  local sanitizer_env=()
  if [ "${SANITIZE:-0}" = "1" ]; then
    sanitizer_env=(LSAN_OPTIONS="suppressions=$PWD/tests/support/lsan.supp")
  fi
  # Most tests wait on servers, timers and windows more than they compute:
  # twice as many tests as cores keep the cores busy (up to 16, or one a
  # core where there are more). TEST_JOBS sets the count.
  local cores test_jobs
  cores=${JOBS:-$(nproc)}
  test_jobs=${TEST_JOBS:-$(( cores * 2 < 16 ? cores * 2 : (cores < 16 ? 16 : cores) ))}
  # The longest tests start first: CTest orders by the times of the last
  # run, and a fresh build starts from the committed ones.
  if [ ! -s "$BUILD_DIR/Testing/Temporary/CTestCostData.txt" ] && [ -f tests/ctest-costs.txt ]; then
    mkdir -p "$BUILD_DIR/Testing/Temporary"
    cp tests/ctest-costs.txt "$BUILD_DIR/Testing/Temporary/CTestCostData.txt"
  fi
  env "${sanitizer_env[@]}" TMPDIR="$scratch" TVX_SUITE_RUN="$mark" ctest --test-dir "$BUILD_DIR" --output-on-failure \
    --parallel "$test_jobs" --timeout 600 || status=$?
  # Guards end what a test program left within moments of its end.
  for i in $(seq 1 50); do
    left=$(suite_processes "$mark" "$before_procs" | sort -un | tr '\n' ' ')
    [ -z "${left// /}" ] && break
    sleep 0.2
  done
  new_root=$(comm -13 <(echo "$before_root") <(ls -A / | sort))
  if [ -n "$new_root" ]; then
    echo "The test suite left new entries in /:" >&2
    echo "$new_root" | sed 's/^/  \//' >&2
    status=1
  fi
  if [ -n "${left// /}" ]; then
    echo "The test suite left processes running:" >&2
    ps -o pid,ppid,sid,etime,args -p "$(echo $left | tr ' ' ',')" >&2 || true
    # shellcheck disable=SC2086
    kill -9 $left 2>/dev/null || true
    status=1
  fi
  # Each test program's guard removes its folders once the program and its
  # processes are gone.
  for i in $(seq 1 50); do
    left_files=$(ls -A "$scratch")
    [ -z "$left_files" ] && break
    sleep 0.2
  done
  if [ -n "$left_files" ]; then
    echo "The test suite left files in its temporary folder $scratch:" >&2
    (cd "$scratch" && find . -mindepth 1 -maxdepth 2 | sort | sed 's|^\./|  |') >&2
    status=1
  fi
  rm -rf "$scratch"
  return "$status"
}

case "${1:-build}" in
  build)
    build
    ;;
  test)
    build
    status=0
    run_tests || status=$?
    phase_done tests
    exit "$status"
    ;;
  demo)
    build
    run_demo
    ;;
  fuzz)
    # Every target in turn (FUZZ_TARGETS: a space-separated choice) on a
    # copy of its seeds; every sanitizer or fuzzer finding is printed with
    # its input, and the run fails when any target found one.
    PACKAGES+=(clang libclang-rt-dev)
    install_missing
    if [ ! -f build-fuzz/build.ninja ]; then
      cmake -S . -B build-fuzz "${CMAKE_ARGS[@]}"
    fi
    if [ -n "${FUZZ_TARGETS:-}" ]; then
      read -r -a fuzzers <<< "$FUZZ_TARGETS"
    else
      mapfile -t fuzzers < <(ninja -C build-fuzz -t targets all | sed -n 's/^\(tvx_fuzz_[a-z0-9_]*\): .*/\1/p' | sort -u)
    fi
    # Runs over different targets may go side by side: each target has its
    # own corpus, log and artifacts; the build itself is taken in turn.
    flock build-fuzz/.build-lock cmake --build build-fuzz --parallel "${JOBS:-$(nproc)}" --target "${fuzzers[@]}"
    failed=()
    for f in "${fuzzers[@]}"; do
      exe=$(find build-fuzz -type f -name "$f" -perm -u+x | head -n 1)
      corpus=build-fuzz/corpus/$f
      mkdir -p "$corpus"
      seeds=$(seed_dir "$f")
      if [ -n "$seeds" ] && [ -d "$seeds" ]; then cp -n "$seeds"/* "$corpus"/; fi
      echo "== $f"
      status=0
      "$exe" -max_total_time="${FUZZ_SECONDS:-15}" -rss_limit_mb=2048 -artifact_prefix=build-fuzz/$f- \
          -print_final_stats=1 "$corpus" > build-fuzz/$f.log 2>&1 || status=$?
      grep -E "^#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb" build-fuzz/$f.log || true
      if [ "$status" -ne 0 ] || grep -qE "runtime error:|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)" build-fuzz/$f.log; then
        grep -E -A3 "runtime error:|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|^SUMMARY:|Test unit written to" \
          build-fuzz/$f.log || tail -n 40 build-fuzz/$f.log
        failed+=("$f")
      fi
    done
    if [ ${#failed[@]} -ne 0 ]; then
      echo "Findings in: ${failed[*]} (logs in build-fuzz/<target>.log)" >&2
      exit 1
    fi
    ;;
  *)
    echo "usage: $0 [build|test|demo|fuzz]" >&2
    exit 2
    ;;
esac
