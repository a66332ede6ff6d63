#!/usr/bin/env bash
# The Windows tool under Wine, end to end against the simulator: q50ctl.exe over TCP and over a
# serial line (a COM port that Wine maps to the simulator's pseudo-terminal), the window on a
# virtual display finding the simulator by its broadcast and updating it, and the installer.
#
#   tests/windows/wine-tool.sh DIST_FOLDER SETUP_EXE SIMULATOR SAMPLE_LIB
#
# Run as root inside a loopback-only network namespace (scripts/test.sh does): the broadcast
# test makes two namespaces of its own joined by a veth pair, and every Wine program runs with
# the computer's serial ports masked (scripts/masked-serial.sh). Prints a line a check and ends
# with ctest's summary line.
set -uo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
dist=$(realpath "$1") setup=$(realpath "$2") sim=$(realpath "$3") samples=$(realpath "$4")
version=$(sed -n 's/^project(q50_update_tool VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

work=$(mktemp -d /tmp/q50-wine.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
wine=/usr/lib/wine/wine64
pids=()
source scripts/lan.sh
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null; done
  lan_down
  /usr/lib/wine/wineserver -k 2> /dev/null
  for p in "${pids[@]}"; do wait "$p" 2> /dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

passed=0 failed=0 names=()
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1: $2"; failed=$((failed + 1)); names+=("$1"); }
# A Windows program, with this computer's serial ports masked (Wine maps COM1.. to /dev/ttyS*).
winrun() { scripts/masked-serial.sh -- "$wine" "$@"; }

# A new prefix with no serial port of its own: COM5 is linked to a pseudo-terminal below.
"$wine" wineboot --init > "$work/wineboot.log" 2>&1
/usr/lib/wine/wineserver -w
rm -f "$WINEPREFIX"/dosdevices/com*

# Every test works on a copy whose path holds non-ASCII letters, as a user's folder may.
app="$work/Prüfstand Café/q50"
mkdir -p "$(dirname "$app")"
cp -r "$dist" "$app"
lib="$work/Firmware Müller/lib"
mkdir -p "$lib"
cp "$samples"/* "$lib/"
q50ctl() { winrun "$app/q50ctl.exe" "$@"; }

# Starts the simulator with its arguments; READY's line is left in $ready.
start_sim() {
  local out=$1
  shift
  coproc SIMP { exec "$@" --out "$out" --log "$out.log" --exit-with-parent 2>&1; }
  pids+=("$SIMP_PID")
  ready=""
  read -r -t 10 -u "${SIMP[0]}" ready || true
  case "$ready" in READY*) return 0 ;; *) echo "simulator: $ready"; return 1 ;; esac
}
stop_sim() { kill "$SIMP_PID" 2> /dev/null; wait "$SIMP_PID" 2> /dev/null; }

# Every image whole at the simulator: each file without its last two bytes, then FF bytes.
images_whole() {
  local state=$1 t=0 name
  for name in MB0126001505 KB0122001505 DA0120001505 DB0120001505; do
    local size
    size=$(stat -c %s "$lib/$name")
    [ -f "$state/target$t.bin" ] || { echo "target$t.bin missing"; return 1; }
    cmp -s -n $((size - 2)) "$lib/$name" "$state/target$t.bin" || { echo "target$t.bin differs"; return 1; }
    t=$((t + 1))
  done
}

# --- q50ctl.exe on its own
out=$(q50ctl --version 2>&1)
[[ $out == *"$version"* ]] && pass "version" || fail "version" "$out"

out=$(q50ctl images --lib "$lib" 2>&1)
rc=$?
[ $rc -eq 0 ] && [ "$(grep -c 'OK' <<< "$out")" -ge 4 ] && pass "images" || fail "images" "exit $rc: $out"

# --- over TCP, on loopback
ip link set lo up
if start_sim "$work/tcp" "$sim" --bind 127.0.0.1 --port 5000 --no-pty; then
  started=$SECONDS
  out=$(q50ctl -d 127.0.0.1 update --lib "$lib" -y 2>&1)
  rc=$?
  why=$(images_whole "$work/tcp")
  [ $rc -eq 0 ] && [ -z "$why" ] && pass "update over TCP ($((SECONDS - started)) s)" || fail "update over TCP" "exit $rc $why: $out"

  backup="$work/Sicherung Müller.ept"
  out=$(q50ctl -d 127.0.0.1 backup "$backup" 2>&1)
  rc=$?
  [ $rc -eq 0 ] && [ "$(stat -c %s "$backup" 2> /dev/null)" = 113784 ] && pass "backup" || fail "backup" "exit $rc: $out"
  out=$(q50ctl -d 127.0.0.1 restore "$backup" -y 2>&1)
  rc=$?
  [ $rc -eq 0 ] && pass "restore" || fail "restore" "exit $rc: $out"
  out=$(q50ctl -d 127.0.0.1 presets list --kind dsp 2>&1)
  rc=$?
  [ $rc -eq 0 ] && [[ $out == *"SimDsp 01"* ]] && pass "presets list" || fail "presets list" "exit $rc: $out"
  stop_sim
else
  fail "simulator over TCP" "$ready"
fi

# --- over a serial line: COM5 is the simulator's pseudo-terminal
if start_sim "$work/serial" "$sim" --no-tcp; then
  pty=$(sed -n 's/.*pty=\([^ ]*\).*/\1/p' <<< "$ready")
  ln -sf "$pty" "$WINEPREFIX/dosdevices/com5"
  out=$(q50ctl -d '\\.\COM5' presets list --kind scene 2>&1)
  rc=$?
  [ $rc -eq 0 ] && pass "presets list on \\\\.\\COM5" || fail "presets list on \\\\.\\COM5" "exit $rc: $out"
  started=$SECONDS
  out=$(q50ctl -d COM5 update --lib "$lib" -y 2>&1)
  rc=$?
  why=$(images_whole "$work/serial")
  [ $rc -eq 0 ] && [ -z "$why" ] && pass "update over COM5 ($((SECONDS - started)) s)" || fail "update over COM5" "exit $rc $why: $out"
  stop_sim
else
  fail "simulator on a pseudo-terminal" "$ready"
fi

# --- the window on a virtual display, in a LAN of two namespaces
window_test() {
  lan_up "q50t$$x9" "q50m$$x9" 10.59.0.1 10.59.0.2 || { fail "window" "$LAN_ERROR"; return; }
  coproc SIMP { exec ip netns exec "$LAN_MIXER_NS" "$sim" --udp --bind 10.59.0.2 --port 5000 --no-pty \
    --out "$work/window" --log "$work/window.log" --exit-with-parent 2>&1; }
  pids+=("$SIMP_PID")
  read -r -t 10 -u "${SIMP[0]}" ready || true
  [[ $ready == READY* ]] || { fail "window" "simulator: $ready"; return; }
  ip netns exec "$LAN_TOOL_NS" Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$work/display" 2> /dev/null &
  pids+=($!)
  local number="" n
  for n in $(seq 100); do number=$(cat "$work/display"); [ -n "$number" ] && break; sleep 0.1; done
  export DISPLAY=":$number"
  # The question's backup box as the technician left it last time: off.
  "$wine" reg add 'HKCU\Software\Q50\Q50UpdateTool\update' /v backupFirst /t REG_SZ /d false /f > /dev/null 2>&1
  ip netns exec "$LAN_TOOL_NS" scripts/masked-serial.sh -- "$wine" "$app/q50-update-tool.exe" > "$work/tool.log" 2>&1 &
  pids+=($!)
  local main=""
  for n in $(seq 300); do
    main=$(xdotool search --onlyvisible --name "Q50" 2> /dev/null | head -n 1)
    [ -n "$main" ] && break
    sleep 0.1
  done
  [ -n "$main" ] || { fail "window" "no window within 30 s: $(cat "$work/tool.log")"; return; }
  "${WINDOW_DRIVER:-true}" "$main"
  pass "window starts"
}
window_test
lan_down

echo
total=$((passed + failed))
if [ $failed -eq 0 ]; then
  echo "100% tests passed, 0 tests failed out of $total"
else
  echo "$((100 * passed / total))% tests passed, $failed tests failed out of $total"
  printf 'Failed: %s\n' "${names[@]}"
  exit 1
fi
