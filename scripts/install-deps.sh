#!/usr/bin/env bash
# Installs the Debian 12 packages the tool, the simulator and the tests need, when missing.
# `install-deps.sh windows` installs instead what the Windows cross stage needs: the MinGW-w64
# compiler and Wine are large (about 1 GB together), so only that stage asks for them.
set -euo pipefail
if [ "${1:-}" = windows ]; then
  packages=(cmake make ccache googletest g++-mingw-w64-x86-64-posix wine64
            # the window and q50ctl for Windows (scripts/build-windows.sh): Qt's cross build takes the
            # host's Qt tools (moc, rcc, uic); the icon, the zip and the installer; the tests under Wine
            ninja-build qt6-base-dev qt6-base-dev-tools tcl python3 librsvg2-bin zip nsis
            xvfb xdotool iproute2 util-linux)
else
  packages=(cmake g++ make ccache clang-format qt6-base-dev qt6-serialport-dev libgl-dev libgtest-dev libgmock-dev
            libqt6sql6-sqlite # the logbook: Qt SQL (in qt6-base-dev) reaches SQLite through this driver
            libbenchmark-dev iproute2 util-linux xvfb xauth
            clang libclang-rt-14-dev # the fuzz build: clang and its libFuzzer
            dpkg-dev librsvg2-bin # the package: dependencies from the linked libraries, PNG icons
            lintian desktop-file-utils appstream # the package's checks
            xdotool # the serial end-to-end test clicks the real tool's buttons on a virtual display
            openbox x11-utils # dialogs' frames under a real window manager, read with xprop
            tshark # the Wireshark dissector's test decodes a capture with it
            fonts-dejavu-core fonts-liberation) # the faces the window tests lay every window out in
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
