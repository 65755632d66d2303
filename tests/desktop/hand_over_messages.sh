#!/usr/bin/env bash
# A start asks the bus whether it is the player while Qt starts up, and Qt may speak meanwhile
# (here its plugin loader's lines, asked for by a logging rule): the player says all of it, a
# start that hands its disc over says none of it, and one started with no display named hands
# its disc over without making a window system's connection at all.
# Usage: hand_over_messages.sh SPINDLE
SPINDLE=$1
. "$(dirname "$0")/lib.sh"

start_bus
name=org.mpris.MediaPlayer2.spindle
export QT_LOGGING_RULES="qt.core.plugin.factoryloader=true"
echo "11 11" >"$scratch/a"
echo "22 22" >"$scratch/b"
echo "33 33" >"$scratch/c"
printf '30 30 0 0 0 0\r\nMixa.Exe' >"$scratch/spindle.ini"

owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$name" 2>/dev/null | grep -q 'boolean true'
}
length_played() {
    dbus-send --session --print-reply --dest=$name /org/mpris/MediaPlayer2 \
        org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2.Player \
        string:Metadata 2>&1 | grep -A1 "mpris:length" | grep -q "int64 $1"
}

start_player "$scratch" "$scratch/player.log" "sim:$scratch/a"
wait_for 60 owned || fail "the player took no name: $(cat "$scratch/player.log")"
# Said once the bus has answered, after the name was taken.
wait_for 30 grep -q "qt.core.plugin" "$scratch/player.log" ||
    fail "the player did not say what Qt said as it started: $(head -c 2000 "$scratch/player.log")"

QT_QPA_PLATFORM=offscreen env --chdir="$scratch" "$SPINDLE" "sim:$scratch/b" >"$scratch/b.log" 2>&1 ||
    fail "the start that handed over ended with $?"
[ ! -s "$scratch/b.log" ] || fail "the start that handed over said: $(head -c 2000 "$scratch/b.log")"
wait_for 30 length_played 22000000 || fail "the disc was not handed over"

env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM --chdir="$scratch" "$SPINDLE" \
    "sim:$scratch/c" >"$scratch/c.log" 2>&1 || fail "the start with no display ended with $?"
[ ! -s "$scratch/c.log" ] || fail "the start with no display said: $(head -c 2000 "$scratch/c.log")"
wait_for 30 length_played 33000000 || fail "the disc was not handed over from a start with no display"
echo "PASS"
