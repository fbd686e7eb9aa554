#!/usr/bin/env bash
# Start to main window, the program against a bare Qt Widgets window started the same way.
#   bench/startup_time.sh [RUNS] [BUILD_DIR]
# Under one Xvfb display, RUNS times (default 10) and interleaved: the program on the embedded
# company database (the default installation's qelins.gdb in a data folder of its own, the
# credentials in its main configuration) and tools/qelminimalwindow. qelscreenshot reports the
# time from just before the start to the first sight of the window; when it reports (the window
# settled and saved) the CPU time and the page faults of the process so far (all its threads,
# ended ones too) are read, and the program is ended. Prints every run, the medians of the times
# and page faults and their ratios. Beside it tools/qelidle watches the process until it has
# nothing left to do (its CPU clock, every thread, at rest for IDLE_MS, default 1000 ms, longer
# than any timer of the start): the time to the last moment it ran and the CPU it had used by
# then, to the microsecond, with their medians and ratios. Needs the targets qelvopendrel,
# qelminimalwindow, qelscreenshot and qelidle built (the benchmarks' target builds them).
# Then, labelled apart, the same series again with a session bus (one that dbus-run-session
# starts for the series): the display above has none, as on a bare server, and there the bus
# library forks at the start to look for one; a desktop session has a bus. SESSION_BUS=0 leaves
# that series out.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
idle_ms=${IDLE_MS:-1000}
build=$(cd "${2:-${BUILD_DIR:-build}}" && pwd)
for t in qelvopendrel tools/qelminimalwindow tools/qelscreenshot tools/qelidle; do
  [ -x "$build/$t" ] || { echo "startup_time: $build/$t is not built" >&2; exit 2; }
done

work=$(mktemp -d)
xvfb_pid=
bus_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2> /dev/null || true
  [ -n "${KEEP_WORK:-}" ] && echo "work: $work" || rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/data" "$work/tmp"
bash scripts/create_db.sh "$work/data/qelins.gdb" > /dev/null
principal=$work/home/qelvopendrel.xml
printf '<?xml version="1.0" encoding="UTF-8"?>\n<CONFIG><BASE_DE_DATOS Usuario="SYSDBA" Contrasena="masterkey"/></CONFIG>\n' > "$principal"

# A display of our own: the first free number from 90.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
  display=$((display + 1))
done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp > /dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.05
done
export DISPLAY=:$display
unset QT_QPA_PLATFORM
export HOME=$work/home QEL_DATA_DIR=$work/data TMPDIR=$work/tmp
unset XDG_CONFIG_HOME XDG_DATA_HOME

# The CPU milliseconds process $1 has used so far, all its threads, those already ended too
# (user and system time of /proc/PID/stat, in clock ticks: 10 ms steps), and its minor page
# faults so far: on this kind of virtual machine a fault costs tens of microseconds, and their
# count varies little with the load, unlike the times.
tick_ms=$((1000 / $(getconf CLK_TCK)))
cpu_ms() {
  local stat
  stat=$(cat /proc/"$1"/stat 2> /dev/null) || { echo NA NA; return; }
  # The fields after the command name, which is in parentheses and may hold blanks.
  read -r -a f <<< "${stat##*) }"
  echo $(((f[11] + f[12]) * tick_ms)) "${f[7]}"
}

# One start: prints the milliseconds to the first sight of a window titled $1, the CPU
# milliseconds the process had used by then and its minor page faults; then, once the process
# came to rest, the milliseconds to the last moment it ran and the CPU milliseconds by then.
once() {
  local title=$1
  shift
  local start
  start=$(date +%s%N)
  QEL_START_NS=$start "$@" > /dev/null 2>&1 &
  local pid=$!
  QEL_START_NS=$start "$build/tools/qelidle" "$pid" "$idle_ms" 20000 > "$work/idle.txt" \
    2> /dev/null &
  local idle=$!
  local shown=NA cpu='NA NA' line
  exec 3< <(QEL_START_NS=$start "$build/tools/qelscreenshot" "$work/shot.png" "$title" 20000)
  local watcher=$!
  while IFS= read -r line <&3; do
    if [[ $line == shown_after_ms=* ]]; then
      cpu=$(cpu_ms "$pid")
      shown=${line#shown_after_ms=}
      break
    fi
  done
  local rest=NA rest_cpu=NA
  if wait "$idle" && read -r line < "$work/idle.txt"; then
    # "busy_until_ms=N cpu_us=N faults=N"
    read -r rest rest_cpu < <(awk -F'[ =]' '{printf "%s %.1f\n", $2, $4 / 1000}' <<< "$line")
  fi
  kill "$pid" "$watcher" 2> /dev/null || true
  exec 3<&-
  wait "$pid" 2> /dev/null || true
  echo "$shown $cpu $rest $rest_cpu"
}

median() { sort -n | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }

# One start of each before timing: the page cache holds the programs and the database.
once QelvoPendrel "$build/qelvopendrel" "$principal" > /dev/null
QEL_QUIT_MS=60000 once QelMinimalWindow "$build/tools/qelminimalwindow" > /dev/null

# One series of RUNS alternating starts; prints every run and the medians.
series() {
  program=() minimal=() program_cpu=() minimal_cpu=() program_flt=() minimal_flt=()
  program_rest=() minimal_rest=() program_rcpu=() minimal_rcpu=()
  for i in $(seq "$runs"); do
    read -r shown cpu flt rest rcpu < <(once QelvoPendrel "$build/qelvopendrel" "$principal")
    program+=("$shown") program_cpu+=("$cpu") program_flt+=("$flt")
    program_rest+=("$rest") program_rcpu+=("$rcpu")
    read -r shown cpu flt rest rcpu < <(QEL_QUIT_MS=60000 once QelMinimalWindow \
      "$build/tools/qelminimalwindow")
    minimal+=("$shown") minimal_cpu+=("$cpu") minimal_flt+=("$flt")
    minimal_rest+=("$rest") minimal_rcpu+=("$rcpu")
    echo "run $i: program ${program[-1]} ms (cpu ${program_cpu[-1]} ms," \
      "${program_flt[-1]} faults; at rest after ${program_rest[-1]} ms, cpu" \
      "${program_rcpu[-1]} ms), minimal window ${minimal[-1]} ms (cpu ${minimal_cpu[-1]} ms," \
      "${minimal_flt[-1]} faults; at rest after ${minimal_rest[-1]} ms, cpu" \
      "${minimal_rcpu[-1]} ms)"
  done
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
  # The median of an array given by name, and the line of both programs' medians and ratio.
  med() {
    local -n values=$1
    printf '%s\n' "${values[@]}" | median
  }
  line() {
    local a b
    a=$(med "$2") b=$(med "$3")
    echo "$1: program $a$4, minimal window $b$4, ratio $(ratio "$a" "$b")"
  }
  line median program minimal ' ms'
  line 'median cpu' program_cpu minimal_cpu ' ms'
  line 'median page faults' program_flt minimal_flt ''
  line 'median to rest' program_rest minimal_rest ' ms'
  line 'median cpu to rest' program_rcpu minimal_rcpu ' ms'
}

series
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

# The same with a session bus: one that dbus-run-session starts and ends when its command (a
# sleep, ended by the clean-up) ends.
if [ "${SESSION_BUS:-1}" != 0 ] && command -v dbus-run-session > /dev/null; then
  exec 4< <(exec dbus-run-session -- \
    sh -c 'echo "$$ $DBUS_SESSION_BUS_ADDRESS"; exec sleep 3600' 2> /dev/null)
  read -r bus_pid address <&4
  echo "with a session bus (dbus-run-session):"
  DBUS_SESSION_BUS_ADDRESS=$address series
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
fi
