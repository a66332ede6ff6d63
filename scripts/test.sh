#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. The suite runs inside a network
# namespace of its own with only loopback, so nothing a test starts can reach the real network;
# tests that need a LAN make their own namespaces inside it and delete them.
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
scripts/install-deps.sh
scripts/build.sh build
$SUDO unshare --net bash -c '
  set -e
  ip link set lo up
  cd build
  QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 "$@"
' ctest "$@"
