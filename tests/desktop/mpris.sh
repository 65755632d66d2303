#!/usr/bin/env bash
# The player on a private session bus, driven by playerctl as media keys and desktop widgets
# drive it: it is listed, its requests act, and what it says is what its window shows.
# Usage: mpris.sh SPINDLE APP_ID
SPINDLE=$1
app_id=$2
. "$(dirname "$0")/lib.sh"

# The command line: help and version print and succeed, an unknown option is a one-line error.
"$SPINDLE" --help | grep -q '^Usage: spindle \[--desktop\] \[DISC\]' || fail "--help: $("$SPINDLE" --help 2>&1)"
[ "$("$SPINDLE" --version)" = "spindle 1.2" ] || fail "--version: $("$SPINDLE" --version 2>&1)"
status=0
"$SPINDLE" --bogus >"$scratch/bogus.out" 2>"$scratch/bogus.err" || status=$?
[ "$status" = 2 ] && [ "$(wc -l <"$scratch/bogus.err")" = 1 ] && [ ! -s "$scratch/bogus.out" ] ||
    fail "--bogus: status $status, $(cat "$scratch/bogus.err")"

start_bus
home=$scratch/player
mkdir -p "$home"
# Three tracks of 30, 30 and 3 seconds; nothing automatic, so only requests start playing.
echo "30 30 3" >"$home/disc"
printf '30 30 0 0 0 0\r\nMixa.Exe' >"$home/spindle.ini"
printf '\n\n#301:03:00\nThe Artist\nThe Album\n3\nFirst Song\nSecond Song\nThird Song\n1 2 3 ' \
    >"$home/spindle.dat"
trace=$home/trace
SPINDLE_CDAUDIO=sim:$home/disc SPINDLE_TRACE=$trace start_player "$home" "$scratch/player.log"
main_pid=$player_pid

ctl() { playerctl --player=spindle "$@" 2>/dev/null; }
listed() { playerctl --list-all 2>/dev/null | grep -qx "$1"; }
status_is() { [ "$(ctl status)" = "$1" ]; }
title_is() { [ "$(ctl metadata title)" = "$1" ]; }
window_shows() { [ "$(titles "$trace" | tail -n 1)" = "$1" ]; }
# The window's title and what the bus says agree.
expect_playing() {
    wait_for 10 status_is "$1" || fail "status $(ctl status), expected $1"
    wait_for 10 title_is "$2" || fail "metadata title $(ctl metadata title), expected $2"
    wait_for 10 window_shows "$3" || fail "window shows $(titles "$trace" | tail -n 1), expected $3"
}

wait_for 30 listed spindle || fail "spindle is not listed: $(playerctl --list-all 2>&1)"
# The first disc poll (after 3 s) finds the disc: the window says "Spindle" again.
wait_for 20 eval '[ "$(titles "$trace" | grep -c Spindle)" -ge 2 ]' || fail "no disc found"
[ "$(ctl status)" = Stopped ] || fail "not stopped at the start"

# Who it is, for the desktop's media widgets; Raise is answered.
root_property() {
    dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.spindle /org/mpris/MediaPlayer2 \
        org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2 "string:$1" 2>&1
}
root_property Identity | grep -q '"Spindle"' || fail "Identity: $(root_property Identity)"
root_property DesktopEntry | grep -q "\"$app_id\"" || fail "DesktopEntry: $(root_property DesktopEntry)"
dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.spindle /org/mpris/MediaPlayer2 \
    org.mpris.MediaPlayer2.Raise >/dev/null || fail "Raise was not answered"

# Everything the bus announces by itself, to see the player's own changes come through.
timeout 100 playerctl --player=spindle --follow status >"$scratch/follow-status" 2>&1 &
started+=($!)
timeout 100 playerctl --player=spindle --follow metadata title >"$scratch/follow-title" 2>&1 &
started+=($!)

playerctl --player=spindle play-pause
expect_playing Playing "First Song" "First Song"
[ "$(ctl metadata artist)" = "The Artist" ] || fail "artist $(ctl metadata artist)"
[ "$(ctl metadata album)" = "The Album" ] || fail "album $(ctl metadata album)"
[ "$(ctl metadata mpris:length)" = 30000000 ] || fail "length $(ctl metadata mpris:length)"
[ "$(ctl metadata xesam:trackNumber)" = 1 ] || fail "track $(ctl metadata xesam:trackNumber)"

playerctl --player=spindle next
expect_playing Playing "Second Song" "Second Song"
playerctl --player=spindle previous
expect_playing Playing "First Song" "First Song"

# The position of the sound heard moves while playing and jumps where it is set; the seeked
# play still ends as the track does, and the list goes on.
timeout 100 dbus-monitor --session "type='signal',member='Seeked'" >"$scratch/seeked" 2>&1 &
started+=($!)
position_over() { awk -v p="$(ctl position)" -v min="$1" -v max="$2" 'BEGIN { exit !(p >= min && p < max) }'; }
[ "$(ctl metadata mpris:trackid | tr -d "'")" = /org/spindle/track/1 ] || fail "trackid $(ctl metadata mpris:trackid)"
wait_for 10 position_over 0.5 29 || fail "the position does not move: $(ctl position)"
player_property() {
    dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.spindle /org/mpris/MediaPlayer2 \
        org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2.Player "string:$1" 2>&1
}
player_property CanSeek | grep -q 'boolean true' || fail "CanSeek: $(player_property CanSeek)"
playerctl --player=spindle position 20
wait_for 10 position_over 20 29 || fail "SetPosition: at $(ctl position)"
grep -qP '^mci\tseek CDaudio to 20000 wait' "$trace" || fail "no seek sent: $(grep seek "$trace")"
playerctl --player=spindle position 5-
wait_for 10 position_over 14 19 || fail "Seek back: at $(ctl position)"
wait_for 10 grep -q 'int64 1[45]' "$scratch/seeked" || fail "no Seeked signal: $(cat "$scratch/seeked")"
window_shows "First Song" || fail "the window shows $(titles "$trace" | tail -n 1) after the seeks"
playerctl --player=spindle position 28
expect_playing Playing "Second Song" "Second Song"
playerctl --player=spindle previous
expect_playing Playing "First Song" "First Song"
# The rate is the disc's own; setting it to 1.0 is taken.
dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.spindle /org/mpris/MediaPlayer2 \
    org.freedesktop.DBus.Properties.Set string:org.mpris.MediaPlayer2.Player string:Rate \
    variant:double:1.0 >/dev/null || fail "Rate cannot be set"

# Repeat and shuffle are the player's options, stored in its settings as the editor stores
# them (fields 4 and 5 of the first line).
option_is() { [ "$(head -n 1 "$home/spindle.ini" | cut -d' ' -f"$1" | tr -d '\r')" = "$2" ]; }
for setting in "loop Playlist:4:1:Playlist" "shuffle On:5:1:On" "loop None:4:0:None" "shuffle Off:5:0:Off"; do
    IFS=: read -r request field value shown <<<"$setting"
    read -r verb word <<<"$request"
    playerctl --player=spindle "$verb" "$word"
    wait_for 10 option_is "$field" "$value" || fail "$request: $(head -n 1 "$home/spindle.ini")"
    [ "$(ctl "$verb")" = "$shown" ] || fail "$request reads back as $(ctl "$verb")"
done

# The volume is the session's: set and read back on the bus and announced, clamped to 0..1,
# and never written to the settings.
ini_before=$(cat "$home/spindle.ini")
[ "$(ctl volume)" = 1.000000 ] || fail "volume at the start: $(ctl volume)"
timeout 30 dbus-monitor --session "type='signal',interface='org.freedesktop.DBus.Properties'" \
    >"$scratch/monitor" 2>&1 &
started+=($!)
wait_for 10 eval '[ -s "$scratch/monitor" ]' || fail "dbus-monitor did not start"
for setting in 0.5:0.500000 1.7:1.000000 0.25:0.250000; do
    IFS=: read -r asked shown <<<"$setting"
    playerctl --player=spindle volume "$asked"
    wait_for 10 eval '[ "$(ctl volume)" = "$shown" ]' || fail "volume $asked reads $(ctl volume)"
done
wait_for 10 eval 'grep -A2 "\"Volume\"" "$scratch/monitor" | grep -q "double 0.25"' ||
    fail "no change of Volume announced: $(cat "$scratch/monitor")"
grep -q "setaudio CDaudio volume to 250" "$trace" || fail "the device was not told the volume"
[ "$(cat "$home/spindle.ini")" = "$ini_before" ] || fail "the volume went into spindle.ini"

# Paused, the window says so; the entry is still the one paused.
playerctl --player=spindle play-pause
expect_playing Paused "First Song" "Paused..."
playerctl --player=spindle pause # only pauses: stays paused
playerctl --player=spindle play  # resumes
expect_playing Playing "First Song" "First Song"
playerctl --player=spindle play # only starts or resumes: stays playing
sleep 0.5
status_is Playing || fail "play while playing paused it"

# Stop, while playing and while paused, never opens the door (the disc file stays).
playerctl --player=spindle stop
wait_for 10 status_is Stopped || fail "stop did not stop"
window_shows Spindle || fail "window shows $(titles "$trace" | tail -n 1) after stop"
playerctl --player=spindle play
expect_playing Playing "First Song" "First Song"
playerctl --player=spindle pause
wait_for 10 status_is Paused || fail "pause did not pause"
playerctl --player=spindle stop
wait_for 10 status_is Stopped || fail "stop while paused did not stop"
playerctl --player=spindle stop
sleep 0.5
[ "$(cat "$home/disc")" = "30 30 3" ] || fail "the door was opened"
if grep -q 'door open' "$trace"; then fail "a door command was sent"; fi

# The last entry (3 s) ends by itself: the bus hears of it without being asked.
playerctl --player=spindle play
playerctl --player=spindle next
expect_playing Playing "Second Song" "Second Song"
playerctl --player=spindle next
expect_playing Playing "Third Song" "Third Song"
wait_for 15 eval '[ "$(tail -n 1 "$scratch/follow-status")" = Stopped ]' ||
    fail "the end of the list was not announced: $(tr '\n' ' ' <"$scratch/follow-status")"
grep -qx "Third Song" "$scratch/follow-title" || fail "titles announced: $(cat "$scratch/follow-title")"
grep -qx "Paused" "$scratch/follow-status" || fail "pause not announced"

# A second start hands its disc to the first and ends with status 0: one player, which now
# plays that disc (two tracks of 40 s) from the top.
mkdir -p "$scratch/second"
echo "40 40" >"$scratch/second/disc"
status=0
(cd "$scratch/second" && QT_QPA_PLATFORM=offscreen timeout 30 "$SPINDLE" sim:disc) \
    >"$scratch/second.log" 2>&1 || status=$?
[ "$status" = 0 ] || fail "the second start ended with $status: $(cat "$scratch/second.log")"
wait_for 10 eval '[ "$(ctl metadata mpris:length)" = 40000000 ]' ||
    fail "the first player does not play the second disc: $(ctl metadata mpris:length)"
status_is Playing || fail "status $(ctl status) after the hand-over"
[ "$(playerctl --list-all 2>/dev/null | grep -c spindle)" = 1 ] || fail "$(playerctl --list-all)"
[ -z "$(cat "$scratch/second.log")" ] || fail "the second start said: $(cat "$scratch/second.log")"

# Quit runs the Exit command: the settings are written, the player ends with status 0.
rm "$home/spindle.ini"
dbus-send --session --type=method_call --dest=org.mpris.MediaPlayer2.spindle \
    /org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Quit
wait_exit "$main_pid" 20 || fail "Quit did not end the player"
[ "$exit_status" = 0 ] || fail "exit status $exit_status: $(cat "$scratch/player.log")"
[ -f "$home/spindle.ini" ] || fail "the settings were not written at Quit"
wait_for 10 eval '! listed spindle' || fail "spindle still listed after Quit"

# No session bus: the player runs as before and says nothing about it.
mkdir -p "$scratch/nobus"
echo "30 30" >"$scratch/nobus/disc"
DBUS_SESSION_BUS_ADDRESS=unix:path=$scratch/no-such-bus SPINDLE_CDAUDIO=sim:$scratch/nobus/disc \
    SPINDLE_TRACE=$scratch/nobus/trace start_player "$scratch/nobus" "$scratch/nobus.log"
wait_for 20 eval '[ "$(titles "$scratch/nobus/trace" | grep -c Spindle)" -ge 2 ]' ||
    fail "the player without a bus did not run: $(cat "$scratch/nobus.log")"
kill -0 "$player_pid" || fail "the player without a bus ended"
if grep -qi 'dbus' "$scratch/nobus.log"; then fail "$(cat "$scratch/nobus.log")"; fi
echo "PASS"
