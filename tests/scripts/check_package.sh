#!/usr/bin/env bash
# Builds the .deb from a build tree, unpacks it into a scratch folder and checks it as the
# desktop and a user would meet it: the executables run (--version, without a display), the
# desktop entry, its icon in every size and the AppStream metadata are where the desktop looks,
# each executable has its manual page, the dependencies were read from the linked libraries,
# and the installed tool keeps its lib folder in the user's data folder.
# desktop-file-validate and appstreamcli run when installed; --lint (or Q50_PACKAGE_LINT=1 in the
# environment) makes them required and adds lintian. KEEP=DIR keeps the package and the
# unpacked tree in DIR.
# usage: check_package.sh BUILD_DIR VERSION [--lint]
set -euo pipefail
build=$(cd "$1" && pwd) version=$2 lint=${3:-}
[ "${Q50_PACKAGE_LINT:-0}" = 1 ] && lint=--lint
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
scratch=${KEEP:-$(mktemp -d)}
mkdir -p "$scratch"
[ -n "${KEEP:-}" ] || trap 'rm -rf "$scratch"' EXIT
app=com.morvane.Q50UpdateTool

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
note() { echo "  $*"; }

echo "Building the package"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" > "$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; echo "FAIL: cpack" >&2; exit 1; }
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: expected one .deb, got: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
note "$(basename "$deb")"
rm -rf "$scratch/root"
dpkg-deb -x "$deb" "$scratch/root"
usr=$scratch/root/usr

# Dependencies read from the libraries the executables link, not written by hand.
depends=$(dpkg-deb -f "$deb" Depends)
note "Depends: $depends"
for lib in libc6 libqt6core6 libqt6widgets6 libqt6network6 libqt6serialport6 libqt6sql6 libqt6sql6-sqlite; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version), not $version"

# The executables run from the unpacked tree, with no display at all.
executables=()
for exe in "$usr"/bin/*; do executables+=("$(basename "$exe")"); done
note "bin: ${executables[*]}"
for exe in q50-update-tool q50-mixer-sim; do
  [ -x "$usr/bin/$exe" ] || { fail "no executable bin/$exe"; continue; }
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 10 "$usr/bin/$exe" --version 2>&1) ||
    fail "$exe --version failed: $out"
  [ "$out" = "$exe $version" ] || fail "$exe --version printed '$out', not '$exe $version'"
done
if [ -x "$usr/bin/q50ctl" ]; then
  env -u DISPLAY -u WAYLAND_DISPLAY timeout 10 "$usr/bin/q50ctl" --version > /dev/null 2>&1 || fail "q50ctl --version failed"
fi

# Where the desktop looks: the entry, the icon it names in the hicolor theme, the metadata.
desktop=$usr/share/applications/$app.desktop
if [ -f "$desktop" ]; then
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  [ -x "$usr/bin/$exec_name" ] || fail "the desktop entry starts '$exec_name', not in bin/"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  [ -f "$usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon.svg"
  for size in 16 24 32 48 64 128 256; do
    png=$usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
    if [ ! -f "$png" ]; then
      fail "no ${size}x${size} icon"
      continue
    fi
    # Width and height from the PNG header: big-endian at bytes 16 and 20.
    dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
    [ "$dims" = "${size}x${size}" ] || fail "icon ${size}x${size}/$icon.png is $dims"
  done
else
  fail "no desktop entry share/applications/$app.desktop"
fi
metainfo=$usr/share/metainfo/$app.metainfo.xml
if [ -f "$metainfo" ]; then
  grep -q "<launchable type=\"desktop-id\">$app.desktop</launchable>" "$metainfo" ||
    fail "the metadata does not launch $app.desktop"
  grep -q "<release version=\"$version\"" "$metainfo" || fail "the metadata names no release $version"
  grep -q "<project_license>Apache-2.0</project_license>" "$metainfo" || fail "the metadata names no Apache-2.0 licence"
else
  fail "no metadata share/metainfo/$app.metainfo.xml"
fi

# A manual page for each executable.
for exe in "${executables[@]}"; do
  page=$usr/share/man/man1/$exe.1.gz
  if [ -f "$page" ]; then
    zcat "$page" | grep -q "^\.TH" || fail "man1/$exe.1.gz is not a manual page"
  else
    fail "no manual page for $exe"
  fi
done
copyright=$usr/share/doc/q50-update-tool/copyright
if [ -f "$copyright" ]; then
  grep -q "^License: Apache-2.0$" "$copyright" || fail "the copyright file does not name the Apache-2.0 licence"
else
  fail "no copyright file"
fi

# Installed under a folder it cannot keep files in (no lib folder beside it), the tool makes
# its lib folder in the user's data folder and writes Ver.ini there. It runs with the serial
# ports masked; only where the network is loopback alone, since it starts discovery.
if [ "$(ip -o link show | awk -F': ' '{print $2}')" = "lo" ]; then
  home=$scratch/home
  mkdir -p "$home"
  "$source_dir/scripts/masked-serial.sh" -- env -u XDG_DATA_HOME HOME="$home" QT_QPA_PLATFORM=offscreen \
    "$usr/bin/q50-update-tool" > "$scratch/tool.log" 2>&1 &
  pid=$!
  ini=$home/.local/share/q50-update-tool/lib/Ver.ini
  for _ in $(seq 200); do
    [ -s "$ini" ] && break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ -s "$ini" ]; then
    note "the installed tool wrote ${ini#"$home"/}"
  else
    fail "the installed tool made no $ini: $(cat "$scratch/tool.log")"
  fi
  [ ! -e "$usr/bin/lib" ] || fail "the installed tool made a lib folder beside itself"
else
  note "not in a loopback-only network namespace: the installed tool is not started"
fi

# The validators.
run_validator() {
  local tool=$1
  shift
  if ! command -v "$tool" > /dev/null; then
    [ "$lint" = --lint ] && fail "$tool is not installed" || note "$tool not installed: skipped"
    return 0
  fi
  echo "$tool $(basename "${!#}")"
  "$@" > "$scratch/$tool.log" 2>&1 || { cat "$scratch/$tool.log"; fail "$tool"; }
  sed 's/^/    /' "$scratch/$tool.log"
}
run_validator desktop-file-validate desktop-file-validate "$desktop"
run_validator appstreamcli appstreamcli validate --no-net "$metainfo"
# lintian (only when the validators are required: it is slow, and a sanitizer build's package is
# no release): errors fail; warnings are shown.
if [ "$lint" = --lint ] && command -v lintian > /dev/null; then
  echo "lintian $(basename "$deb")"
  lintian --allow-root --tag-display-limit 0 "$deb" > "$scratch/lintian.log" 2>&1 || true
  sed 's/^/    /' "$scratch/lintian.log"
  if grep -q '^E:' "$scratch/lintian.log"; then fail "lintian reports errors"; fi
  grep -q 'internal error\|^Unknown option' "$scratch/lintian.log" && fail "lintian did not run"
elif [ "$lint" = --lint ]; then
  fail "lintian is not installed"
else
  note "lintian: skipped (--lint or Q50_PACKAGE_LINT=1 runs it)"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checked: $(basename "$deb")"
