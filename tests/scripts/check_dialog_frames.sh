#!/usr/bin/env bash
# Message boxes and dialogs under a real window manager, as on a user's desktop: Openbox on a
# virtual display (Xvfb). The window tests run offscreen, where no window manager reads a
# window's frame; this runs their window-manager case on the display, where Openbox tells what it
# allows each window (_NET_WM_ALLOWED_ACTIONS): moving and closing, never minimising or maximising.
# usage: check_dialog_frames.sh WINDOW_TESTS_EXECUTABLE   (exit 77: Xvfb, openbox or xprop missing)
set -euo pipefail
# On a display Qt loads libxkbcommon-x11, which reads a byte past a keymap name it duplicates, and
# D-Bus, which keeps a buffer to the end: AddressSanitizer reports both, in system libraries, not
# in ours (the same windows run under it offscreen in the window tests).
[ -n "${ASAN_OPTIONS:-}" ] && export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0:detect_leaks=0"
tests=$1
for program in Xvfb openbox xprop; do
  command -v "$program" > /dev/null || { echo "$program is not installed (scripts/install-deps.sh)"; exit 77; }
done
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
pids+=($!)
number=""
for _ in $(seq 100); do
  number=$(cat "$work/display")
  [ -n "$number" ] && break
  sleep 0.1
done
[ -n "$number" ] || { echo "Xvfb did not start: $(tail -n 3 "$work/xvfb.log")"; exit 1; }
export DISPLAY=":$number"
HOME="$work" openbox --sm-disable > "$work/openbox.log" 2>&1 &
pids+=($!)
# Openbox manages the display once it names itself on the root window.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id" && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id" ||
  { echo "Openbox did not start: $(tail -n 3 "$work/openbox.log")"; exit 1; }
QT_QPA_PLATFORM=xcb Q50_WINDOW_MANAGER=openbox XDG_RUNTIME_DIR="$work" \
  "$tests" --gtest_filter='UnderAWindowManager.*'
