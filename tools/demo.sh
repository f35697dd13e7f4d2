#!/usr/bin/env bash
# kmard demonstration on a private system bus, in a temporary folder.
# Usage: tools/demo.sh [build-dir]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build}" && pwd)/bin
# No "-" in the folder name: kmard reads "-v" or "-h" anywhere in its argument as an option.
work=$(mktemp -d /tmp/kmard_demo_XXXXXX)
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }

wait_for() {  # wait_for FILE TEXT: up to 10 s for TEXT to appear in FILE
  for _ in $(seq 100); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "timed out waiting for '$2' in $1" >&2; return 1
}

step "Private system bus at $work/bus"
sed -e "s|@SOCKET@|$work/bus|" -e "s|@EXTRA@||" "$root/tests/data/system-bus.conf.in" > "$work/bus.conf"
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile 2>"$work/bus.log" & pids+=($!)
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus"
for _ in $(seq 100); do [ -S "$work/bus" ] && break; sleep 0.1; done

dbus-monitor --address "$DBUS_SYSTEM_BUS_ADDRESS" --profile "type='signal',interface='kyr.vel.broadcast'" \
  > "$work/broadcasts.txt" 2>&1 & pids+=($!)
sleep 0.3

step "Configuration (packaging/kmard.conf with folders in $work)"
sed -e "s|^Log_File=.*|Log_File=$work/kmard.log|" \
    -e "s|^watchdog_interval=.*|watchdog_interval=0|" \
    -e "s|^DlcFolderTmp=.*|DlcFolderTmp=$work/run/DLC|" \
    -e "s|^DlcFolderStatic=.*|DlcFolderStatic=$work/static|" \
    -e "s|^DlfFolder=.*|DlfFolder=$work/dlf|" \
    "$root/packaging/kmard.conf" > "$work/kmard.conf"
grep -v '^#' "$work/kmard.conf"

step "Start kmard"
"$bin/kmard" "$work/kmard.conf" & kmard=$!; pids+=($kmard)
wait_for "$work/kmard.log" "kmard daemon started."
cat "$work/kmard.log"

step "HELLO on kyr.vel.broadcast"
wait_for "$work/broadcasts.txt" "HELLO"
grep -F 'HELLO' "$work/broadcasts.txt"

step "WhoIsThere, answered by a second HELLO"
dbus-send --system --type=signal /kyr/vel/demo/Object kyr.vel.broadcast.WhoIsThere
for _ in $(seq 50); do [ "$(grep -c HELLO "$work/broadcasts.txt")" -ge 2 ] && break; sleep 0.1; done
grep -F -e 'HELLO' -e 'WhoIsThere' "$work/broadcasts.txt"

step "SIGTERM: GOODBYE and the exit status"
kill -TERM "$kmard"
status=0; wait "$kmard" || status=$?
wait_for "$work/broadcasts.txt" "GOODBYE"
grep -F 'GOODBYE' "$work/broadcasts.txt"
echo "kmard exited with status $status"
tail -n 2 "$work/kmard.log"
