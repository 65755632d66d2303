#!/usr/bin/env bash
# Two players started at the same instant on one session bus, as a double click or two media
# keys do: exactly one remains, the other hands its disc over to it and ends with status 0.
# Several pairs, since a race shows itself only now and then.
# Usage: single_instance.sh SPINDLE
SPINDLE=$1
. "$(dirname "$0")/lib.sh"

start_bus
name=org.mpris.MediaPlayer2.spindle

# The pid of the process that owns bus name $1, empty when none does.
owner_pid() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID "string:$1" 2>/dev/null |
        awk '/uint32/ { print $2 }'
}
player_property() {
    dbus-send --session --print-reply --dest=$name /org/mpris/MediaPlayer2 \
        org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2.Player "string:$1" 2>&1
}
# The names on the bus that a player took.
player_names() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.ListNames | grep -o "\"$name[^\"]*\"" || true
}
# Either of the two pids has ended; that one in $ended, the other in $remaining.
one_ended() {
    local pid
    for pid in "$1" "$2"; do
        if ! kill -0 "$pid" 2>/dev/null; then
            ended=$pid
            remaining=$([ "$pid" = "$1" ] && echo "$2" || echo "$1")
            return 0
        fi
    done
    return 1
}

for pair in 1 2 3 4 5; do
    dir=$scratch/pair$pair
    mkdir -p "$dir"
    # Each start brings a disc of its own, told apart by the length of its first track.
    echo "11 11" >"$dir/a"
    echo "22 22" >"$dir/b"
    # Nothing automatic: only a disc handed over starts playing.
    printf '30 30 0 0 0 0\r\nMixa.Exe' >"$dir/spindle.ini"
    QT_QPA_PLATFORM=offscreen env --chdir="$dir" "$SPINDLE" "sim:$dir/a" >"$dir/a.log" 2>&1 &
    pid_a=$!
    QT_QPA_PLATFORM=offscreen env --chdir="$dir" "$SPINDLE" "sim:$dir/b" >"$dir/b.log" 2>&1 &
    pid_b=$!
    started+=("$pid_a" "$pid_b")

    wait_for 60 one_ended "$pid_a" "$pid_b" || fail "pair $pair: both players stay: $(player_names)"
    wait_exit "$ended" 5 || fail "pair $pair: $ended has not ended"
    [ "$exit_status" = 0 ] || fail "pair $pair: the start that ended says $exit_status: $(cat "$dir"/*.log)"
    kill -0 "$remaining" 2>/dev/null || fail "pair $pair: no player remains: $(cat "$dir"/*.log)"
    [ "$(owner_pid $name)" = "$remaining" ] || fail "pair $pair: $name is $(owner_pid $name)'s"
    [ "$(player_names)" = "\"$name\"" ] || fail "pair $pair: names on the bus: $(player_names)"
    # The one that remains plays the other's disc.
    [ "$ended" = "$pid_a" ] && handed=11000000 || handed=22000000
    wait_for 30 eval 'player_property Metadata | grep -A1 "mpris:length" | grep -q "int64 $handed"' ||
        fail "pair $pair: the disc was not handed over: $(player_property Metadata)"
    player_property PlaybackStatus | grep -q '"Playing"' || fail "pair $pair: $(player_property PlaybackStatus)"
    # The start that handed over said nothing.
    [ "$ended" = "$pid_a" ] && said=$dir/a.log || said=$dir/b.log
    [ ! -s "$said" ] || fail "pair $pair: the start that ended said: $(cat "$said")"

    dbus-send --session --type=method_call --dest=$name /org/mpris/MediaPlayer2 \
        org.mpris.MediaPlayer2.Quit
    wait_exit "$remaining" 30 || fail "pair $pair: Quit did not end the player"
    [ "$exit_status" = 0 ] || fail "pair $pair: the player ended with $exit_status: $(cat "$dir"/*.log)"
    wait_for 10 eval '[ -z "$(owner_pid $name)" ]' || fail "pair $pair: $name stays taken"
done
echo "PASS"
