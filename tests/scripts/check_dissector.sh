#!/usr/bin/env bash
# The Wireshark dissector against a real capture: the simulator and q50ctl on a LAN of two
# network namespaces of this script's own (a veth pair), tshark capturing on the tool's side while
# q50ctl finds the mixer, reads and writes presets, backs up and restores the memory, and runs a
# whole firmware update. Every kind of frame must come out of the dissector by name, with its
# fields: each firmware block once per target, each memory packet both ways.
#   check_dissector.sh BUILD_DIR SOURCE_DIR
# Needs tshark, and root for the namespaces: without root it says so and exits 77 (skipped).
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
lua=$source_dir/tools/wireshark/q50.lua

command -v tshark > /dev/null || { echo "FAIL: tshark is not installed (scripts/install-deps.sh installs it)"; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "making network namespaces needs root"; exit 77; }

work=$(mktemp -d /tmp/q50-dissector.XXXXXX)
source "$source_dir/scripts/lan.sh"
cleanup() {
  local rc=$?
  lan_down # the simulator and tshark, started here in the namespaces
  if [ "$rc" -ne 0 ]; then
    echo "--- simulator log (last lines)"; tail -n 20 "$work/sim.log" 2> /dev/null || true
    echo "--- kept in $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; exit 1; }

lan_up "q50t$$x1" "q50m$$x1" 10.50.0.1 10.50.0.2 || fail "no LAN of namespaces: $LAN_ERROR"
toolns=$LAN_TOOL_NS mixerns=$LAN_MIXER_NS toolif=$LAN_TOOL_IF

# The simulator on the mixer's side, its READY line awaited.
mkdir -p "$work/state"
ip netns exec "$mixerns" "$build/q50-mixer-sim" --udp --no-pty --log "$work/sim.log" --out "$work/state" \
  > "$work/sim.out" 2>&1 &
for _ in $(seq 100); do grep -q '^READY' "$work/sim.out" 2> /dev/null && break; sleep 0.1; done
grep -q '^READY' "$work/sim.out" || fail "the simulator did not start: $(cat "$work/sim.out")"

# tshark on the tool's side; capturing once its file has its header.
ip netns exec "$toolns" tshark -q -i "$toolif" -w "$work/capture.pcapng" > "$work/tshark.log" 2>&1 &
tshark_pid=$!
for _ in $(seq 100); do grep -q 'Capturing on' "$work/tshark.log" 2> /dev/null && break; sleep 0.1; done
grep -q 'Capturing on' "$work/tshark.log" || fail "tshark did not start: $(cat "$work/tshark.log")"
# tshark says so a moment before its capture process takes the first frame: the discovery's probe,
# the first of q50ctl's frames, was missed now and then.
sleep 1

ctl() { (cd "$work" && ip netns exec "$toolns" "$build/q50ctl" "$@") > "$work/ctl.log" 2>&1 ||
          fail "q50ctl $*: $(cat "$work/ctl.log")"; }
dev=(--device 10.50.0.2)
ctl discover --seconds 2
ctl "${dev[@]}" presets list --kind dsp
ctl "${dev[@]}" presets get dsp 3 vocal.sDsp
ctl "${dev[@]}" presets put dsp --channel CH05 vocal.sDsp --yes
ctl "${dev[@]}" presets rename scene 6 "Show A" --yes
ctl "${dev[@]}" presets delete geq 2 --yes
ctl "${dev[@]}" backup desk.ept
ctl "${dev[@]}" restore desk.ept --yes
ctl "${dev[@]}" update --lib "$build/demo/lib" --delay 1 --yes

# Everything is on the wire before tshark stops.
sleep 1
kill -INT "$tshark_pid"
wait "$tshark_pid" 2> /dev/null || true

# One pass of the dissector over the capture, in full; the checks read its tree. tshark's
# warning about running as root is no error of the dissector's.
tshark -X "lua_script:$lua" -r "$work/capture.pcapng" -V > "$work/tree.txt" 2> "$work/decode.all" ||
  fail "tshark could not read the capture with the dissector: $(cat "$work/decode.all")"
grep -v 'Running as user "root"' "$work/decode.all" > "$work/decode.err" || true
[ -s "$work/decode.err" ] && fail "the dissector reported errors: $(cat "$work/decode.err")"
grep -n -E 'Malformed|Lua Error|Dissector bug' "$work/tree.txt" > "$work/malformed.txt" &&
  fail "malformed frames: $(head -n 5 "$work/malformed.txt")"

# A line per frame: command code, direction (0 to the mixer, 1 from it), target, block, block
# count, memory packet ("-" where the frame has none).
awk '
  function flush() { if (cmd != "") print cmd, dir, target, block, blocks, packet; cmd = "" }
  function code(s) { sub(/.*\(/, "", s); sub(/\).*/, "", s); return s }
  /^Q50 / { flush(); dir = target = block = blocks = packet = "-" }
  /^    Command: / { cmd = code($0) }
  /^    \[Direction: / { dir = code($0) }
  /^    Firmware target: / { target = code($0) }
  /^    Block: / { block = $2 }
  /^    Block count: / { blocks = $3 }
  /^    Memory packet: / { packet = $3 }
  END { flush() }' "$work/tree.txt" > "$work/frames.txt"
[ -s "$work/frames.txt" ] || fail "the dissector named no frame"

expect_frame() { # NAME CODE DIRECTION
  awk -v c="$2" -v d="$3" '$1 == c && $2 == d { found = 1 } END { exit !found }' "$work/frames.txt" ||
    fail "no $1 ($2) in direction $3"
}
expect_frame LINK_PROBE 249 0
expect_frame "LINK_PROBE answer" 249 1
expect_frame PRESET_LIST 24 0
expect_frame "PRESET_LIST reply" 24 1
expect_frame PRESET_NAME_SAVE 22 0
expect_frame PRESET_DELETE 23 0
expect_frame PRESET_DATA_READ 50 0
expect_frame "PRESET_DATA_READ reply" 50 1
expect_frame PRESET_DATA_WRITE 35 0
expect_frame PRESET_DATA_STORED 51 1
expect_frame MEMORY_EXPORT 47 0
expect_frame "MEMORY_EXPORT packet" 47 1
expect_frame MEMORY_IMPORT_DATA 49 0
expect_frame MEMORY_IMPORT_ACK 48 1
expect_frame FIRMWARE_BEGIN 248 0
expect_frame FIRMWARE_START_MAIN 250 0
expect_frame "FIRMWARE_START_MAIN reply" 250 1
expect_frame FIRMWARE_DATA_MAIN 251 0
expect_frame "FIRMWARE_DATA_MAIN reply" 251 1
expect_frame FIRMWARE_START 240 0
expect_frame "FIRMWARE_START reply" 240 1
expect_frame FIRMWARE_DATA 241 0
expect_frame "FIRMWARE_DATA reply" 241 1

# The discovery datagrams both ways.
grep -q 'Datagram: discovery broadcast' "$work/tree.txt" || fail "no discovery broadcast decoded"
grep -q 'Datagram: mixer answer' "$work/tree.txt" || fail "no mixer answer to the broadcast decoded"

# Every firmware block of every target exactly once, numbered as the image's blocks, after a
# start frame that announced their count.
for t in 0 1 2 3; do
  case $t in 0) file=MB0126001505 ;; 1) file=KB0122001505 ;; 2) file=DA0120001505 ;; 3) file=DB0120001505 ;; esac
  size=$(stat -c %s "$build/demo/lib/$file")
  blocks=$(((size - 2 + 1023) / 1024))
  sent=$(awk -v t="$t" '($1 == 241 || $1 == 251) && $2 == 0 && $3 == t { print $4 }' "$work/frames.txt" | tr '\n' ' ')
  [ "$sent" = "$(seq 0 $((blocks - 1)) | tr '\n' ' ')" ] || fail "target $t: blocks decoded: $sent; expected 0..$((blocks - 1))"
  awk -v t="$t" -v b="$blocks" '($1 == 240 || $1 == 250) && $2 == 0 && $3 == t && $5 == b { f = 1 } END { exit !f }' \
    "$work/frames.txt" || fail "target $t: no start frame announcing $blocks blocks"
done

# The 30 memory packets, numbered 1..30, out of the mixer and back into it.
for code in 47 49; do
  packets=$(awk -v c="$code" '$1 == c && $6 != "-" { print $6 }' "$work/frames.txt" | tr '\n' ' ')
  [ "$packets" = "$(seq 1 30 | tr '\n' ' ')" ] || fail "memory packets of command $code: $packets"
done

# A name list reply carries its names, numbered from 001.
grep -q '001 Name: SimDsp 01' "$work/tree.txt" || fail "the DSP name list reply does not show its first name"

# The lone END_OF_IMAGE byte goes out only for an image of no blocks, which q50ctl refuses to
# send: a made-up segment carries it, after the tail of a start frame that began in the segment
# before (01 20 03 0F ... | ... 40 04).
printf '0000 01 20 03 0f 00 01 00 01 fa 00 00 00\n0000 01 01 40 04\n' > "$work/eoi.txt"
text2pcap -q -T 40000,5000 "$work/eoi.txt" "$work/eoi.pcap"
eoi=$(tshark -X "lua_script:$lua" -r "$work/eoi.pcap" -V 2> /dev/null)
grep -q 'Q50 END_OF_IMAGE' <<< "$eoi" || fail "END_OF_IMAGE not decoded: $eoi"
grep -q 'Block count: 0' <<< "$eoi" || fail "the start frame split over two segments was not put together"

echo "The dissector named every frame kind of the capture: $(wc -l < "$work/frames.txt") frames."
