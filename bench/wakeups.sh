#!/usr/bin/env bash
# How often the player wakes, with a session bus of its own: the voluntary context switches
# per second of all its threads, idle with an empty drive and playing a simulated disc.
# Usage: bench/wakeups.sh SPINDLE [seconds per measure, default 20]
set -euo pipefail
SPINDLE=$(realpath "$1")
seconds=${2:-20}
work=$(mktemp -d)
bus_pid=""
player_pid=""
cleanup() {
    [ -n "$player_pid" ] && kill "$player_pid" 2>/dev/null
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 >"$work/bus"
DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$work/bus")
bus_pid=$(sed -n 2p "$work/bus")
export DBUS_SESSION_BUS_ADDRESS

# The voluntary context switches of every thread of PID so far.
switches() {
    cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n }'
}
# measure LABEL: switches per second over the next $seconds.
measure() {
    local before after
    before=$(switches "$player_pid")
    sleep "$seconds"
    after=$(switches "$player_pid")
    awk -v a="$before" -v b="$after" -v s="$seconds" -v l="$1" \
        'BEGIN { printf "%-8s %6.1f switches/s\n", l, (b - a) / s }'
}
listed() { playerctl --list-all 2>/dev/null | grep -qx spindle; }

printf '30 30 0 0 0 0\r\nMixa.Exe' >"$work/spindle.ini"
: >"$work/disc"
(cd "$work" && ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen \
    SPINDLE_CDAUDIO=sim:"$work/disc" exec "$SPINDLE") >"$work/log" 2>&1 &
player_pid=$!
until listed; do sleep 0.2; done
sleep 4 # past start-up and the first disc poll
measure idle
echo "600 600" >"$work/disc"
sleep 4 # the next poll finds the disc
playerctl --player=spindle play
sleep 1
measure playing
