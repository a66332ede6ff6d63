#!/usr/bin/env bash
# Installs what is missing, builds, and starts the tool. The tool looks for mixers from the
# moment it starts (serial ports, and a UDP broadcast on the network), so it runs inside a
# network namespace of its own with only loopback: nothing it sends reaches the real network.
# Making that namespace needs root; run as another user, the script asks sudo for it and still
# starts the tool itself as that user. Without a display the tool runs on a virtual one (Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
scripts/install-deps.sh
scripts/build.sh build

tool="$PWD/build/q50-update-tool"
run=("$tool")
if [ -z "${DISPLAY:-}" ]; then
  echo "No display: starting the tool on a virtual display (Xvfb). Stop it with Ctrl+C."
  run=(xvfb-run -a -s "-screen 0 1280x800x24" "$tool")
fi

# Inside the namespace: bring loopback up as root, then start the tool as the calling user.
$SUDO unshare --net env DISPLAY="${DISPLAY:-}" XAUTHORITY="${XAUTHORITY:-}" HOME="$HOME" \
  bash -c 'ip link set lo up; uid=$1 gid=$2; shift 2
           [ -z "$DISPLAY" ] && unset DISPLAY; [ -z "$XAUTHORITY" ] && unset XAUTHORITY
           if [ "$uid" -ne 0 ]; then exec setpriv --reuid="$uid" --regid="$gid" --init-groups "$@"; fi
           exec "$@"' demo "$(id -u)" "$(id -g)" "${run[@]}"
