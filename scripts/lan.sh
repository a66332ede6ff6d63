# A LAN of its own for the tool and the simulated mixer, sourced by the scripts that run both
# (the demo, the screenshots, the dissector's test): two network namespaces joined by a veth
# pair, each with loopback and its end of the pair, a default route over the pair so that a
# broadcast to 255.255.255.255 leaves by it as on a real LAN. Nothing in either namespace
# reaches this computer's own network. Needs root.
#
#   source scripts/lan.sh
#   lan_up TOOL_NS MIXER_NS TOOL_IP MIXER_IP || { echo "$LAN_ERROR"; exit 1; }
#   ip netns exec "$LAN_MIXER_NS" ...; ip netns exec "$LAN_TOOL_NS" ...
#   lan_down            # ends what still runs in them, deletes both (safe to call twice)
#
# Namespace names of the form q50t<pid>x<n> / q50m<pid>x<n> are swept by scripts/test.sh when
# the process that made them is gone.

LAN_NAMESPACES=()
LAN_ERROR=""

# lan_up TOOL_NS MIXER_NS TOOL_IP MIXER_IP: 0 when the LAN stands; otherwise 1 with LAN_ERROR
# saying what failed (what was made is deleted again by lan_down).
lan_up() {
  local toolns=$1 mixerns=$2 toolip=$3 mixerip=$4 err
  # Interface names hold at most 15 characters: the pid keeps them apart.
  local toolif="q50lt$$" mixerif="q50lm$$"
  LAN_TOOL_NS=$toolns
  LAN_MIXER_NS=$mixerns
  err=$(ip netns add "$toolns" 2>&1) || { LAN_ERROR="ip netns add: $err"; return 1; }
  LAN_NAMESPACES+=("$toolns")
  err=$(ip netns add "$mixerns" 2>&1) || { LAN_ERROR="ip netns add: $err"; return 1; }
  LAN_NAMESPACES+=("$mixerns")
  err=$({
    ip link add "$toolif" netns "$toolns" type veth peer name "$mixerif" netns "$mixerns" &&
      ip -n "$toolns" addr add "$toolip/24" brd + dev "$toolif" &&
      ip -n "$mixerns" addr add "$mixerip/24" brd + dev "$mixerif" &&
      ip -n "$toolns" link set lo up && ip -n "$mixerns" link set lo up &&
      ip -n "$toolns" link set "$toolif" up && ip -n "$mixerns" link set "$mixerif" up &&
      ip -n "$toolns" route add default dev "$toolif" && ip -n "$mixerns" route add default dev "$mixerif"
  } 2>&1) || { LAN_ERROR="the veth pair: $err"; return 1; }
  LAN_TOOL_IF=$toolif
  LAN_MIXER_IF=$mixerif
}

# Ends every process still running in the namespaces (all started by the calling script: the
# tool, the simulator, Xvfb, tshark), politely first, then deletes the namespaces.
lan_down() {
  local ns pids=()
  for ns in "${LAN_NAMESPACES[@]}"; do
    mapfile -t -O "${#pids[@]}" pids < <(ip netns pids "$ns" 2> /dev/null)
  done
  if [ "${#pids[@]}" -gt 0 ]; then
    kill "${pids[@]}" 2> /dev/null || true
    for _ in $(seq 50); do
      kill -0 "${pids[@]}" 2> /dev/null || break
      sleep 0.1
    done
    kill -9 "${pids[@]}" 2> /dev/null || true
  fi
  for ns in "${LAN_NAMESPACES[@]}"; do
    ip netns del "$ns" 2> /dev/null || true
  done
  LAN_NAMESPACES=()
}
