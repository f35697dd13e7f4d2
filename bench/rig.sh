# Shared by bench/torture and bench/soak (sourced, not run): a private system bus,
# the two stand-ins and kmard in a temporary folder, all ended by pid on exit.
# Expects: root (the source tree) and bin (the build's bin folder).

work=$(mktemp -d /tmp/kmard_bench_XXXXXX)
pids=()

rig_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap rig_cleanup EXIT

wait_for() {  # wait_for FILE TEXT: up to 10 s for TEXT to appear in FILE
  local _
  for _ in $(seq 100); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "timed out waiting for '$2' in $1" >&2
  return 1
}

ctl() { "$bin/kmardctl" --config "$work/kmard.conf" "$@"; }

# The pid of the process that owns NAME on the bus, or nothing.
owner_pid() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID "string:$1" 2>/dev/null | awk '/uint32/ {print $2}'
}

rig_start() {  # rig_start [extra kmard.conf lines]
  sed -e "s|@SOCKET@|$work/bus|" -e "s|@EXTRA@||" "$root/tests/data/system-bus.conf.in" > "$work/bus.conf"
  dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile 2>"$work/bus.log" & pids+=($!)
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus"
  local _
  for _ in $(seq 100); do [ -S "$work/bus" ] && break; sleep 0.1; done
  "$bin/rumbad-standin" --description "$root/tools/example-datapool.txt" --base "$work/datapools" \
    --interval 10 > "$work/rumbad.out" 2>&1 & pids+=($!)
  wait_for "$work/rumbad.out" "ready"
  {
    echo "Log_File=$work/kmard.log"
    echo "DlcFolderTmp=$work/run/DLC"
    echo "DlcFolderStatic=$work/static"
    echo "DlfFolder=$work/dlf"
    echo "SyncInterval=500"
    echo "${1:-}"
  } > "$work/kmard.conf"
  mkdir -p "$work/dlf"
  "$bin/kmard" "$work/kmard.conf" > "$work/kmard.out" 2>&1 & kmard_pid=$!; pids+=($kmard_pid)
  wait_for "$work/kmard.log" "kmard daemon started."
}

# Configures job NAME: format FORMAT, sampled every SAMPLE, a dataset every
# SAMPLE (mechanism time), logging the engine's fast variables and its info list
# (one datapool: QV7 cannot say the column order of several).
make_job() {  # make_job NAME FORMAT SAMPLE
  ctl create "$1" --format "$2" --max-size 1G --timestamp --comment "bench $1" --sample "$3" >/dev/null
  local var
  for var in speed oil_temp pump_on torque; do ctl add-var "$1" engine fast "$var" >/dev/null; done
  for var in serial calibration hours; do ctl add-var "$1" engine info "$var" >/dev/null; done
  ctl trigger "$1" "$3" >/dev/null
  ctl mechanism "$1" time >/dev/null
}
