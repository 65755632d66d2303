#!/usr/bin/env bash
# The player on a disc image with no sound server where PULSE_SERVER points: auto-play's
# play fails, and the player says so once ("Unable to Process" with the reason), shows no
# song, and the desktop's controls see it Stopped; the polls do not say it again. Once a
# server answers there, the next Play plays.
# Usage: no_sound.sh SPINDLE
SPINDLE=$1
. "$(dirname "$0")/lib.sh"

start_bus
start_xvfb

home=$scratch/player
mkdir -p "$home" "$scratch/pulse/home" "$scratch/pulse/xdg"
# Two tracks of one second each (75 sectors of 2352 bytes).
sox -D -n -r 44100 -c 2 -b 16 -e signed-integer -L -t raw "$home/disc.bin" synth 2 sine 440 ||
    fail "sox could not make the disc"
cat >"$home/disc.cue" <<'CUE'
FILE "disc.bin" BINARY
  TRACK 01 AUDIO
    TITLE "One"
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    TITLE "Two"
    INDEX 01 00:01:00
CUE
printf '30 30 1 0 0 0\r\nMixa.Exe' >"$home/spindle.ini" # auto-play on
socket=$scratch/pulse/pa.sock
trace=$home/trace

QT_QPA_PLATFORM=xcb SPINDLE_CDAUDIO=$home/disc.cue SPINDLE_TRACE=$trace PULSE_SERVER=unix:$socket \
    env --chdir="$home" "$SPINDLE" >"$scratch/player.log" 2>&1 &
player_pid=$!
started+=("$player_pid")

ctl() { playerctl --player=spindle "$@" 2>/dev/null; }
status_is() { [ "$(ctl status)" = "$1" ]; }
count() { cat "$trace" 2>/dev/null | grep -cP "$1" || true; }
boxes() { count '^msgbox\t'; }
polls() { count '^mci\tstatus CDaudio number of tracks wait'; }
box_window() { xdotool search --onlyvisible --name '^Unable to Process$' 2>/dev/null | head -n 1; }
# Presses Return in the box until it has gone: true once no box is on the screen.
close_box() {
    local box
    box=$(box_window)
    [ -z "$box" ] && return 0
    xdotool key --window "$box" Return 2>/dev/null || true
    return 1
}

# The first poll finds the disc and plays it: the play fails, and the box says why.
wait_for 60 eval '[ "$(boxes)" -ge 1 ]' ||
    fail "no message: $(tail -n 20 "$trace") $(tail -n 5 "$scratch/player.log")"
box=$(grep -P '^msgbox\t' "$trace")
[ "$box" = "$(printf 'msgbox\tUnable to Process\tNo sound server answers, or it refuses to play. Check that PulseAudio or PipeWire is running, then press Play again.')" ] ||
    fail "the message: $box"
wait_for 10 status_is Stopped || fail "the bus says $(ctl status) after the failure"
# The window showed the song while it was meant to play, and no longer does.
[ "$(titles "$trace" | tail -n 2 | tr '\n' ' ')" = "One Spindle " ] ||
    fail "the window's titles: $(titles "$trace" | tr '\n' ' ')"

# Two more polls, with the box up and once it is closed: nothing is said again.
seen=$(polls)
wait_for 20 eval '[ "$(polls)" -ge $((seen + 2)) ]' || fail "the player stopped polling"
wait_for 10 eval '[ -n "$(box_window)" ]' || fail "no box on the screen"
wait_for 10 close_box || fail "the box did not close"
seen=$(polls)
wait_for 20 eval '[ "$(polls)" -ge $((seen + 2)) ]' || fail "the player stopped polling"
[ "$(boxes)" = 1 ] || fail "said $(boxes) times: $(grep -P '^msgbox' "$trace")"
status_is Stopped || fail "the bus says $(ctl status)"

# A server where PULSE_SERVER points: the next Play plays the disc to its end through it.
HOME=$scratch/pulse/home XDG_RUNTIME_DIR=$scratch/pulse/xdg pulseaudio --daemonize=no \
    --exit-idle-time=-1 -n --disable-shm=yes --use-pid-file=no --system=no \
    --load="module-null-sink sink_name=spindle_test rate=44100 channels=2 format=s16le" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$socket" \
    >"$scratch/pulse.log" 2>&1 &
started+=($!)
wait_for 20 env PULSE_SERVER="unix:$socket" pactl info >/dev/null 2>&1 ||
    fail "no sound server: $(cat "$scratch/pulse.log")"
ctl play
wait_for 20 eval 'grep -qP "^notify\t0$" "$trace"' ||
    fail "the second play did not run: $(grep -P '^(notify|mci\tplay|msgbox)' "$trace")"
[ "$(boxes)" = 1 ] || fail "said $(boxes) times: $(grep -P '^msgbox' "$trace")"
echo "PASS"
