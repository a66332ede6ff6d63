#!/usr/bin/env bash
# Runs a command where this computer's serial ports are masked: in a mount namespace of its own,
# every /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* and /dev/ttyAMA* is bound to /dev/null, so the
# tool's serial scan fails to open them and skips them (nothing is written to a real port).
#   --serve DEVICE=PATH   bind PATH (for example a simulator's pseudo-terminal) over DEVICE
#                         instead: the unmodified tool finds a mixer on that port by its scan.
# usage: masked-serial.sh [--serve DEVICE=PATH]... -- COMMAND [ARGUMENT...]
# The command keeps this script's process id (each step execs the next), so whoever started
# the script can watch and stop the command by that id. Needs root, or user namespaces.
set -euo pipefail
if [ "${Q50_MASKED_SERIAL_INSIDE:-}" != 1 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    inner=(unshare --mount --propagation private)
  else
    inner=(unshare --user --map-root-user --mount --propagation private)
  fi
  exec env Q50_MASKED_SERIAL_INSIDE=1 "${inner[@]}" bash "$0" "$@"
fi
unset Q50_MASKED_SERIAL_INSIDE

serve=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  case $1 in
    --serve) serve+=("$2"); shift 2 ;;
    *) echo "masked-serial.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -ge 2 ] || { echo "usage: masked-serial.sh [--serve DEVICE=PATH]... -- COMMAND [ARGUMENT...]" >&2; exit 2; }
shift

for dev in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA*; do
  [ -e "$dev" ] || continue
  mount --bind /dev/null "$dev"
done
for s in "${serve[@]}"; do
  dev=${s%%=*} path=${s#*=}
  [ -e "$dev" ] || { echo "masked-serial.sh: $dev does not exist here: nothing to serve over" >&2; exit 1; }
  mount --bind "$path" "$dev"
done
exec "$@"
