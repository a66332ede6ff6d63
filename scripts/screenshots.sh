#!/usr/bin/env bash
# Takes a picture of every window of the tool in its main states, at scale 1 and at scale 1.5,
# and saves them into docs/images/ (or the folder given as $1): "main-window.png" at scale 1,
# "main-window-1.5x.png" at 1.5. The real tool runs against the simulator exactly as in the demo:
# the demo's copy of the tool (its lib folder holds the sample images), two network namespaces
# joined by a veth pair (scripts/lan.sh), the machine's serial ports masked, the tool on a
# virtual display (Xvfb) that xdotool drives with the mouse and keys as a person would. A window
# that does not appear ends the script with a message naming it.
# SCALES="1.5" takes only that scale factor's pictures (QT_SCALE_FACTOR); the default is "1 1.5".
# Needs root for the namespaces (asks sudo otherwise), and xdotool and Xvfb (installed if missing).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/images}")

if [ "${Q50_SHOTS_INNER:-}" != 1 ]; then
  scripts/install-deps.sh
  for p in xdotool xvfb; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
      { [ "$(id -u)" -eq 0 ] || SUDO=sudo; ${SUDO:-} apt-get install -y -qq --no-install-recommends "$p"; }
  done
  BUILD_TARGETS="q50-update-tool q50-mixer-sim q50-window-grab q50_demo q50ctl" scripts/build.sh build
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  for scale in ${SCALES:-1 1.5}; do
    $SUDO env Q50_SHOTS_INNER=1 SCALE="$scale" bash "$0" "$out"
  done
  exit 0
fi

# ---- from here on as root, for one scale factor ----
scale=${SCALE:-1}
suffix=""
[ "$scale" = 1 ] || suffix="-${scale}x"
# A screen of a common size for the scale: the largest window (the preset window) fits whole.
screen=1280x800
[ "$scale" = 1 ] || screen=$(awk -v s="$scale" 'BEGIN { printf "%dx%d", 1280 * s, 800 * s }')
mkdir -p "$out"
build="$PWD/build"
toolip=10.51.0.1 mixerip=10.51.0.2
work=$(mktemp -d /tmp/q50-shots.XXXXXX)
source scripts/lan.sh
cleanup() {
  trap - EXIT INT TERM
  # What runs in the two namespaces was started here: Xvfb, the tool, the simulator.
  lan_down
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

lan_up "q50t$$x1" "q50m$$x1" "$toolip" "$mixerip" || { echo "No LAN of namespaces: $LAN_ERROR" >&2; exit 1; }
toolns=$LAN_TOOL_NS mixerns=$LAN_MIXER_NS

# A mixer that answers a little slowly, so that a transfer under way can be seen.
coproc SIM { exec ip netns exec "$mixerns" "$build/q50-mixer-sim" --udp --bind "$mixerip" --port 5000 --no-pty \
  --delay 60 --log "$work/sim.log" --exit-with-parent 2>&1; }
read -r -t 10 -u "${SIM[0]}" ready || true
case "${ready:-}" in READY*) ;; *) echo "The simulator did not start: ${ready:-}" >&2; exit 1 ;; esac

# The driver runs in the tool's namespace, in a mount namespace of its own where the machine's
# serial ports are /dev/null: the tool's serial scan then skips them.
ip netns exec "$toolns" unshare --mount --propagation private env OUT="$out" BUILD="$build" SCALE="$scale" \
  SUFFIX="$suffix" SCREEN="$screen" WORK="$work" bash -euo pipefail -c '
for port in /dev/ttyS*; do [ -e "$port" ] && mount --bind /dev/null "$port"; done
# A free display number, as Xvfb finds it: another run (another scale, another clone) may hold one.
Xvfb -displayfd 3 -screen 0 "${SCREEN}x24" -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
number=""
for _ in $(seq 100); do number=$(cat "$WORK/display"); [ -n "$number" ] && break; sleep 0.1; done
[ -n "$number" ] || { echo "The virtual display (Xvfb) did not start: $(tail -n 3 "$WORK/xvfb.log")" >&2; exit 1; }
export DISPLAY=":$number"
export QT_SCALE_FACTOR="$SCALE"
# Qt wants a private runtime folder; run as root through sudo there is none.
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
# A logbook of its own, with two entries that q50ctl writes, for the History window.
export XDG_DATA_HOME="$WORK/data"
"$BUILD/q50ctl" -d 10.51.0.2 -q backup "$WORK/front-of-house.ept" >/dev/null
"$BUILD/q50ctl" -d 10.51.0.2 -q presets rename scene 3 Matinee --yes >/dev/null
"$BUILD/demo/q50-update-tool" >"$WORK/tool.log" 2>&1 &

# Window-relative places are the design places, at the scale factor.
px() { awk -v v="$1" -v s="$SCALE" "BEGIN { printf \"%d\", v * s }"; }
click() { xdotool mousemove --window "$1" "$(px "$2")" "$(px "$3")" sleep 0.3 click 1; sleep 0.4; }
shot() { sleep 0.5; "$BUILD/q50-window-grab" "$1" "$OUT/$2$SUFFIX.png"; echo "$OUT/$2$SUFFIX.png"; }
# The window of that title; a window that does not come within 15 s ends the script, saying which.
window() {
  local id
  id=$(timeout 15 xdotool search --sync --onlyvisible --name "$1" | tail -n 1) || true
  [ -n "$id" ] || { echo "The window \"$1\" did not appear within 15 s (tool log: $(tail -n 5 "$WORK/tool.log"))" >&2; exit 1; }
  echo "$id"
}

main=$(timeout 20 xdotool search --sync --onlyvisible --class q50-update-tool | head -n 1) || true
[ -n "$main" ] || { echo "The main window did not appear within 20 s (tool log: $(tail -n 5 "$WORK/tool.log"))" >&2; exit 1; }
# The page of the main window starts below its menu bar and tab bar: the client area below the
# menu bar is 445 design pixels high, the tab bar takes about 27 of them.
height=$(xdotool getwindowgeometry --shell "$main" | sed -n "s/^HEIGHT=//p")
top=$(( height - $(px 445) + $(px 27) ))
page() { xdotool mousemove --window "$main" "$(px $(( $1 + 2 )))" $(( top + $(px "$2") )) sleep 0.3 click 1; sleep 0.4; }
# Discovery finds the simulator within a few broadcasts.
sleep 4
shot "$main" main-window
page 400 100 # Connect
sleep 2
shot "$main" main-window-connected

# About: the menu "About", item "Version".
xdotool mousemove --window "$main" "$(px 20)" "$(px 10)" click 1
sleep 0.5
xdotool key Down Return
sleep 0.5
about=$(timeout 15 xdotool search --sync --onlyvisible --class q50-update-tool | tail -n 1) || true
[ -n "$about" ] && [ "$about" != "$main" ] || { echo "The about window did not appear within 15 s" >&2; exit 1; }
shot "$about" about-window
xdotool key Escape
sleep 0.5

# The update window: idle, a transfer under way, the countdown, the end.
page 438 300 # Update Firmware
fw=$(window FirmwareWindow)
shot "$fw" firmware-window
click "$fw" 242 150 # Program
sleep 1.0
shot "$fw" firmware-window-transfer
for _ in $(seq 40); do grep -q "block" "$WORK/sim.log" 2>/dev/null && break; sleep 0.2; done
sleep 4
shot "$fw" firmware-window-countdown
sleep 50
shot "$fw" firmware-window-done
xdotool key Escape
sleep 0.5

# The preset window: as opened, DSP Channel, the name dialog.
page 197 300 # Save/Load Presets
pw=$(window "Save/Load Presets Form")
sleep 1
shot "$pw" preset-window
click "$pw" 535 38 # DSP Channel
shot "$pw" preset-window-dsp-channel
# A preset read from the mixer into a file: the status line names the file saved.
click "$pw" 120 60 # a place of the list
click "$pw" 466 240 # Load
window "Save Preset to file" >/dev/null
xdotool key alt+y
sleep 1.5 # the file dialog
mkdir -p "$WORK/presets"
xdotool type "$WORK/presets/Warm Vocal"
xdotool key Return
sleep 1
[ -f "$WORK/presets/Warm Vocal.sDsp" ] || { echo "The preset file was not saved (tool log: $(tail -n 5 "$WORK/tool.log"))" >&2; exit 1; }
shot "$pw" preset-window-saved
click "$pw" 120 60 # a place of the list
click "$pw" 646 240 # Save
nd=$(window FPresetNameSave)
xdotool type --window "$nd" "Warm Vocal"
shot "$nd" name-dialog
xdotool key Escape
sleep 0.5
xdotool key Escape
sleep 0.5

# The History window (Ctrl+H): the two entries q50ctl wrote before the tool started.
xdotool windowfocus --sync "$main"
sleep 0.3
xdotool key ctrl+h
hw=$(window "^History$")
sleep 0.5
shot "$hw" history-window
xdotool key Escape
'
echo "Pictures at scale $scale in $out"
