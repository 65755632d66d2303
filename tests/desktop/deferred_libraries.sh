#!/usr/bin/env bash
# The window shows without the libraries that only a play or a lookup needs: libpulse (and the
# libraries it brings) and Qt Network come into the process when the first disc is played and
# looked up, not before.
# Usage: deferred_libraries.sh SPINDLE
SPINDLE=$1
. "$(dirname "$0")/lib.sh"

start_bus
start_xvfb

home=$scratch/player
mkdir -p "$home"
printf '30 30 1 0 0 0\r\nMixa.Exe' >"$home/spindle.ini" # auto-play on
trace=$home/trace

# The image is not there yet: the drive is empty. No sound server answers, and MusicBrainz is
# a port where nothing listens, so the play and the lookup fail at once.
HOME=$home SPINDLE_LOOKUP= SPINDLE_MUSICBRAINZ_URL=http://127.0.0.1:9 QT_QPA_PLATFORM=xcb \
    SPINDLE_CDAUDIO=$home/disc.cue SPINDLE_TRACE=$trace PULSE_SERVER=unix:$scratch/none.sock \
    env --chdir="$home" "$SPINDLE" >"$scratch/player.log" 2>&1 &
player_pid=$!
started+=("$player_pid")

count() { cat "$trace" 2>/dev/null | grep -cP "$1" || true; }
loaded() { grep -qF "/$1" "/proc/$player_pid/maps"; }

wait_for 60 eval 'xdotool search --onlyvisible --name "^Spindle$" >/dev/null 2>&1' ||
    fail "no window: $(tail -n 5 "$scratch/player.log")"
wait_for 20 eval '[ "$(count "^mci\tstatus CDaudio number of tracks")" -ge 1 ]' ||
    fail "the player did not poll"
for library in libpulse.so spindle-pulse.so libQt6Network.so spindle-musicbrainz.so; do
    if loaded "$library"; then
        fail "$library is loaded before anything played or was looked up"
    fi
done

# The disc appears: it is played at once and looked up.
sox -D -n -r 44100 -c 2 -b 16 -e signed-integer -L -t raw "$home/disc.bin" synth 2 sine 440 ||
    fail "sox could not make the disc"
printf 'FILE "disc.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n' >"$home/disc.cue"
wait_for 60 eval '[ "$(count "^msgbox\tUnable to Process")" -ge 1 ]' ||
    fail "the play did not fail for want of a server: $(tail -n 10 "$trace")"
wait_for 60 eval '[ "$(count "^lookup\t.*\tmusicbrainz\tfailed")" -ge 1 ]' ||
    fail "the disc was not looked up: $(grep -P '^lookup' "$trace")"
for library in libpulse.so spindle-pulse.so libQt6Network.so spindle-musicbrainz.so; do
    loaded "$library" || fail "$library is not loaded after the play and the lookup"
done
echo "PASS"
