#!/usr/bin/env bash
# kmard demonstration: the whole system on a private system bus, in a temporary
# folder. Usage: tools/demo.sh [build-dir]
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
run() { printf '$ %s\n' "$*"; "$@"; }
ctl() { printf '$ kmardctl %s\n' "$*"; "$bin/kmardctl" "$@"; }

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

step "Stand-ins for the supervisor (kyr.vel.gresd) and the data service (kyr.vel.rumbad)"
"$bin/gresd-standin" --log "$work/gresd.txt" > "$work/gresd.out" 2>&1 & pids+=($!)
"$bin/rumbad-standin" --description "$root/tools/example-datapool.txt" --base "$work/datapools" \
  > "$work/rumbad.out" 2>&1 & rumbad=$!; pids+=($rumbad)
wait_for "$work/rumbad.out" "ready"
grep -v '^#' "$root/tools/example-datapool.txt" | sed '/^$/d'
echo "--- $work/datapools/engine/fast.dpl (written by the data service):"
head -n 12 "$work/datapools/engine/fast.dpl"

step "Configuration (packaging/kmard.conf with folders in $work)"
sed -e "s|^Log_File=.*|Log_File=$work/kmard.log|" \
    -e "s|^LogTarget=.*|LogTarget=file|" \
    -e "s|^DlcFolderTmp=.*|DlcFolderTmp=$work/run/DLC|" \
    -e "s|^DlcFolderStatic=.*|DlcFolderStatic=$work/static|" \
    -e "s|^DlfFolder=.*|DlfFolder=$work/dlf|" \
    "$root/packaging/kmard.conf" > "$work/kmard.conf"
grep -v '^#' "$work/kmard.conf"

step "Start kmard: HELLO on kyr.vel.broadcast, watchdog registered"
"$bin/kmard" "$work/kmard.conf" & kmard=$!; pids+=($kmard)
wait_for "$work/kmard.log" "kmard daemon started."
cat "$work/kmard.log"
wait_for "$work/broadcasts.txt" "HELLO"
grep -F 'HELLO' "$work/broadcasts.txt"
wait_for "$work/gresd.txt" "TriggerWatchdog"
cat "$work/gresd.txt"
ctl ping --hello

step "Job 'cabin': csv, every 200 ms while the fan runs (master condition)"
ctl create cabin --format csv --max-size 64k --timestamp --comment "cabin climate" --sample 200ms
ctl add-var cabin cabin climate inside_temp
ctl add-var cabin cabin climate fan_level
ctl add-var cabin engine fast speed
ctl trigger cabin 200ms
ctl mechanism cabin time
ctl condition master cabin cabin climate fan_level ge -3

step "Job 'engine': QV9 binary, on every change of speed by 5 or more, at least every second"
ctl create engine --format qv9 --max-size 1M --timestamp --comment "engine run" --sample 100ms
ctl add-var engine engine fast speed --hysteresis 5
ctl add-var engine engine fast oil_temp
ctl add-var engine engine fast torque
ctl trigger engine 1s
ctl mechanism engine condition-or-time
ctl condition save engine engine fast pump_on eq 1
echo "--- $work/run/DLC/engine.dlc:"
cat "$work/run/DLC/engine.dlc"
ctl check "$work/run/DLC/engine.dlc"
echo "--- a refused request:"
ctl condition save engine engine fast speed ">" 5 || echo "(exit status $?)"

step "Activate both jobs: two job processes on the bus"
ctl start cabin
ctl start engine
ctl jobs
sleep 3
ctl dataset-size engine

step "Fetch the log files (RequestDLF), copy them, delete the fetched ones (DeleteDLF)"
mkdir -p "$work/fetched"
ctl fetch cabin "$work/fetched" --delete
ctl fetch engine "$work/fetched" --delete
echo "--- cabin.dlf (csv):"
cat "$work/fetched/cabin.dlf"; echo
echo "--- engine.dlf (QV9): the header, then the first binary records"
sed -n '1,/DATASTART/p' "$work/fetched/engine.dlf" | tr -d '\r'
offset=$(( $(grep -abo DATASTART "$work/fetched/engine.dlf" | head -n1 | cut -d: -f1) + 11 ))
od -A d -t x1 -j "$offset" -N 96 "$work/fetched/engine.dlf"
echo "--- engine.dlf decoded by dlfdump:"
run "$bin/dlfdump" "$work/fetched/engine.dlf" > "$work/engine.csv"
head -n 12 "$work/engine.csv"
run "$bin/dlfdump" --plot "$work/engine.png" "$work/fetched/engine.dlf"
ls -l "$work/engine.png"
mkdir -p "$root/demo-output" && cp "$work/engine.png" "$work/fetched/"*.dlf "$root/demo-output/"
echo "(plot and log files kept in demo-output/)"

step "Stop the jobs: GOODBYE of each job process"
ctl stop cabin
ctl stop engine
ctl jobs
grep -F 'GOODBYE' "$work/broadcasts.txt" || true

step "SIGTERM to kmard: GOODBYE, watchdog cancelled, working folder removed"
kill -TERM "$kmard"
status=0; wait "$kmard" || status=$?
wait_for "$work/gresd.txt" "CancelWatchdog pid=$kmard"
grep -F "GOODBYE" "$work/broadcasts.txt" | tail -n 1
grep -F -e "RegisterWatchdog" -e "CancelWatchdog" "$work/gresd.txt"
echo "kmard exited with status $status; $work/run/DLC exists: $([ -e "$work/run/DLC" ] && echo yes || echo no)"
kill -TERM "$rumbad"; wait "$rumbad" || true
echo "--- System V IPC left behind by the data service:"
ipcs -m -s | grep -c '^0x' || true
