#!/usr/bin/env bash
# Installs what is missing, builds, and starts the mixer simulator and the tool on a small LAN of
# their own: two network namespaces joined by a veth pair, the simulator in one, the tool in the
# other. The tool finds the simulated mixer exactly as on a real LAN (its broadcast on UDP port
# 8000, the answer, the probe on TCP port 5000), and nothing it sends reaches this computer's own
# network: the tool's namespace has only loopback and the pair.
# The tool is the demo's own copy, build/demo/q50-update-tool, whose lib folder holds the sample
# images; it runs with this computer's serial ports masked (scripts/masked-serial.sh), so its
# serial scan writes to no real port. The simulator's log and the images it received stay in
# build/demo/last-run, named at the end.
# Making namespaces needs root; run as another user, the script asks sudo for it and still starts
# the tool and the simulator as that user. Without a display the tool runs on a virtual one
# (Xvfb), whose number the script prints. Closing the tool, or Ctrl+C, ends the simulator and
# deletes both namespaces.
# The demo's q50ctl, build/demo/q50ctl, reads the same sample images (its lib folder is the
# tool's). While the demo runs, `scripts/demo.sh ctl ARGUMENTS...` runs it in the tool's
# namespace, from another terminal, with the serial ports masked as for the tool; the demo prints
# a few such commands once the window is up.
set -euo pipefail
cd "$(dirname "$0")/.."
# The tool's namespace while a demo runs, for `demo.sh ctl`.
running="$PWD/build/demo/running-namespace"

if [ "${1:-}" = "ctl" ]; then
  shift
  ns=$(cat "$running" 2> /dev/null || true)
  if [ -z "$ns" ] || [ ! -e "/run/netns/$ns" ]; then
    echo "No demo is running: start scripts/demo.sh first, then run this from another terminal." >&2
    exit 3
  fi
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  exec $SUDO bash "$0" --ctl "$ns" "$(id -u)" "$(id -g)" "$@"
fi
if [ "${1:-}" = "--ctl" ]; then
  ns=$2 uid=$3 gid=$4
  shift 4
  as_user=()
  [ "$uid" -ne 0 ] && as_user=(setpriv --reuid="$uid" --regid="$gid" --init-groups)
  exec ip netns exec "$ns" scripts/masked-serial.sh -- "${as_user[@]}" "$PWD/build/demo/q50ctl" "$@"
fi

if [ "${1:-}" != "--lan" ]; then
  scripts/install-deps.sh
  # Only what the demo runs: the tool, q50ctl, the simulator, the demo folder (not the tests).
  BUILD_TARGETS="q50-update-tool q50ctl q50-mixer-sim q50_demo" scripts/build.sh build
  # q50ctl looks for its images in the lib folder beside it: beside the demo's tool, the samples.
  cp -p build/q50ctl build/demo/q50ctl
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  exec $SUDO env DISPLAY="${DISPLAY:-}" XAUTHORITY="${XAUTHORITY:-}" HOME="$HOME" \
    bash "$0" --lan "$(id -u)" "$(id -g)"
fi

# ---- from here on as root: the LAN, the simulator, the tool ----
uid=$2 gid=$3
[ -z "$DISPLAY" ] && unset DISPLAY
[ -z "$XAUTHORITY" ] && unset XAUTHORITY
tool="$PWD/build/demo/q50-update-tool" # the demo's copy: its lib folder holds the sample images
sim="$PWD/build/q50-mixer-sim"
toolip=10.50.0.1 mixerip=10.50.0.2
source scripts/lan.sh
work=$(mktemp -d /tmp/q50-demo.XXXXXX)
chown "$uid:$gid" "$work"
# Kept after the demo: the simulator's log and the images it received.
kept="$PWD/build/demo/last-run"
rm -rf "$kept"
mkdir -p "$kept/state"
chown -R "$uid:$gid" "$kept"

# Inside a namespace, commands run as the calling user.
as_user=()
[ "$uid" -ne 0 ] && as_user=(setpriv --reuid="$uid" --regid="$gid" --init-groups)

cleanup() {
  trap - EXIT INT TERM
  # Whatever still runs in the two namespaces was started here: the tool (with Xvfb) and the
  # simulator.
  lan_down
  rm -f "$running"
  rm -rf "$work"
  if [ -s "$kept/sim.log" ]; then
    echo
    echo "The simulator's log and the firmware images it received: $kept"
    echo "  (sim.log; state/target0.bin .. target3.bin once a target completes). Compare one with"
    echo "  the sample image it came from (the image is the file without its last two bytes); the"
    echo "  paths are whole, so the command works from any folder:"
    printf '  f=%q; cmp -n $(( $(stat -c %%s "$f") - 2 )) "$f" %q\n' "$PWD/build/demo/lib/MB0126001505" \
      "$kept/state/target0.bin"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

by_hand() {
  cat >&2 <<EOF
Network namespaces cannot be made here ($1).
The tool broadcasts on the network as soon as it starts, so the demo does not start it outside
a namespace of its own. What works by hand:
  - Two computers on one LAN: on the one, build/q50-mixer-sim --udp --no-pty (it answers the
    broadcast and listens on TCP port 5000); on the other, build/q50-update-tool. The tool finds
    the simulator as it would find a mixer.
  - Two serial ports joined by a null-modem cable (or two USB serial adapters):
    build/q50-mixer-sim --no-tcp --serial /dev/ttyUSB1, and the tool inside a loopback-only
    namespace: sudo unshare --net sh -c 'ip link set lo up; exec build/q50-update-tool'.
    Its serial scan probes every serial port of the computer and finds the simulator.
  - Both in one namespace made with unshare --net is safe but finds nothing: the tool's serial
    scan lists real serial ports only (not the simulator's pseudo-terminal), and the tool and a
    simulator on one host cannot both have UDP port 8000, so the broadcast is never answered.
EOF
  exit 1
}

lan_up "q50t$$x1" "q50m$$x1" "$toolip" "$mixerip" || by_hand "$LAN_ERROR"
toolns=$LAN_TOOL_NS mixerns=$LAN_MIXER_NS
echo "$toolns" > "$running"

# The simulator: answers the broadcast and serves the link on TCP port 5000 of its address.
coproc SIM { exec ip netns exec "$mixerns" "${as_user[@]}" "$sim" --udp --bind "$mixerip" --port 5000 --no-pty \
  --log "$kept/sim.log" --out "$kept/state" --exit-with-parent 2>&1; }
ready=""
read -r -t 10 -u "${SIM[0]}" ready || true
case "$ready" in
  READY*) echo "Simulated mixer at $mixerip (log: $kept/sim.log): the tool finds it by itself; press Connect." ;;
  *) echo "The simulator did not start: $ready" >&2; exit 1 ;;
esac

if [ -z "${DISPLAY:-}" ]; then
  # A virtual display in the tool's namespace; -displayfd tells which number it took.
  ip netns exec "$toolns" "${as_user[@]}" Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp \
    3>"$work/display" 2>/dev/null &
  number=""
  for _ in $(seq 100); do
    number=$(cat "$work/display")
    [ -n "$number" ] && break
    sleep 0.1
  done
  [ -n "$number" ] || { echo "The virtual display (Xvfb) did not start." >&2; exit 1; }
  export DISPLAY=":$number"
  cat <<EOF
No display here: the tool runs on the virtual display $DISPLAY (Xvfb). To look at it, take a
screenshot from another terminal, for example
  xwd -root -display $DISPLAY -silent | convert xwd:- tool.png    (Debian: x11-apps, imagemagick)
or serve it to a VNC viewer: x11vnc -display $DISPLAY -localhost. Stop the demo with Ctrl+C.
EOF
fi
# Qt wants a private runtime folder; sudo and setpriv leave XDG_RUNTIME_DIR unset.
runtime="$work/runtime"
mkdir -m 700 "$runtime"
chown "$uid:$gid" "$runtime"
ip netns exec "$toolns" env XDG_RUNTIME_DIR="$runtime" scripts/masked-serial.sh -- "${as_user[@]}" "$tool" &
toolpid=$!
# Once the window is up (at most 10 s), the commands that try q50ctl beside it.
for _ in $(seq 100); do
  ip netns exec "$toolns" xdotool search --onlyvisible --class q50-update-tool > /dev/null 2>&1 && break
  kill -0 "$toolpid" 2> /dev/null || break
  sleep 0.1
done
if kill -0 "$toolpid" 2> /dev/null; then
  cat << EOF

The window is up. q50ctl on the same simulator, from another terminal in this folder
(build/demo/q50ctl, with the sample images; its link replaces the window's, as the simulator
serves one link at a time, so press "Connect" again afterwards):
  scripts/demo.sh ctl images
  scripts/demo.sh ctl -d $mixerip presets list --kind scene
  scripts/demo.sh ctl -d $mixerip update --dry-run
  scripts/demo.sh ctl -d $mixerip update -y
EOF
fi
# Interruptible, so that Ctrl+C and SIGTERM reach the traps at once.
wait "$toolpid" || true
