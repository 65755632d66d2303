# shellcheck shell=bash
# Helpers of the desktop tests: a scratch folder removed at the end, a private session bus,
# the real program started in the background, and waiting for a condition with a limit.
set -euo pipefail

# The player looks up no album: no network, none of the user's own CDDB files.
export SPINDLE_LOOKUP=off

scratch=$(mktemp -d "${TMPDIR:-/tmp}/spindle-desktop.XXXXXX")
started=() # pids of what the test started, ended at the end
bus_pid=""

finish() {
    local pid
    for pid in "${started[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    # A player ends its own way on SIGTERM, writing its settings and its trace: the scratch
    # folder goes once it has.
    for pid in "${started[@]}"; do
        wait_exit "$pid" 10 || kill -KILL "$pid" 2>/dev/null || true
    done
    if [ -n "$bus_pid" ]; then
        kill "$bus_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap finish EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wait_for.sh"

# A session bus of our own, so that nothing of the machine's desktop takes part.
start_bus() {
    dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 >"$scratch/bus"
    DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$scratch/bus")
    bus_pid=$(sed -n 2p "$scratch/bus")
    [ -n "$DBUS_SESSION_BUS_ADDRESS" ] && [ -n "$bus_pid" ] || fail "no session bus"
    export DBUS_SESSION_BUS_ADDRESS
}

# start_player DIR LOG [ARG...]: the program in DIR on the offscreen platform, its output in
# LOG; its pid in $player_pid. The caller sets SPINDLE_CDAUDIO and SPINDLE_TRACE as needed.
start_player() {
    local dir=$1 log=$2
    shift 2
    QT_QPA_PLATFORM=offscreen env --chdir="$dir" "$SPINDLE" "$@" >"$log" 2>&1 &
    player_pid=$!
    started+=("$player_pid")
}

# wait_exit PID SECONDS: true when PID has ended within SECONDS; its status in $exit_status.
wait_exit() {
    if wait_for "$2" eval "! kill -0 $1 2>/dev/null"; then
        exit_status=0
        wait "$1" || exit_status=$?
        return 0
    fi
    return 1
}

# The window titles the trace FILE has seen, one a line.
titles() {
    grep -P '^title\t' "$1" | cut -f2 || true
}

# An X server of our own on the first free display, for what needs a real window system;
# exports DISPLAY, its pid in $xvfb_pid.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" \
        >"$scratch/xvfb.log" 2>&1 &
    xvfb_pid=$!
    started+=("$xvfb_pid")
    wait_for 30 grep -q '^[0-9]' "$scratch/display" || fail "Xvfb did not start: $(cat "$scratch/xvfb.log")"
    DISPLAY=:$(head -n 1 "$scratch/display")
    export DISPLAY
}
