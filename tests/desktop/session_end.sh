#!/usr/bin/env bash
# The session ending under the player, on a real X server and a real session bus: the X server
# gone, the bus gone, both in either order, and the session manager's SIGTERM and SIGHUP, with
# the player stopped, playing, or with the album editor open. Each time the player ends as its
# Exit ends it: status 0 and no signal, the settings file written, the device released and
# closed, and nothing said by the sanitizers.
# Usage: session_end.sh SPINDLE
SPINDLE=$1
. "$(dirname "$0")/lib.sh"

# A case: the player's state, then what happens to its session, in order. `bus` ends the session
# bus: with its display still there the player runs on without it (a disc poll follows), and
# `exit` is its own Alt+X.
cases=(
    "stopped display"
    "playing display"
    "editor display"
    "stopped bus exit"
    "playing bus display"
    "playing display bus"
    "playing TERM"
    "editor TERM"
    "stopped HUP"
    "playing HUP"
)

ini_text='30 30 %s 0 0 0\r\nMixa.Exe'
polls() { grep -c $'^mci\tstatus CDaudio number of tracks' "$1" || true; }
listed() { playerctl --list-all 2>/dev/null | grep -qx spindle; }
window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
has_window() { [ -n "$(window "$1")" ]; }

run_case() {
    local state=$1
    shift
    local home=$scratch/$state-${*// /-}
    local auto_play=0
    [ "$state" = playing ] && auto_play=1
    mkdir -p "$home"
    echo "30 30 3" >"$home/disc"
    # shellcheck disable=SC2059 # the text is the format
    printf "$ini_text" "$auto_play" >"$home/spindle.ini"
    local expected_ini
    expected_ini=$(cat "$home/spindle.ini")

    : >"$scratch/display" # the last case's X server has gone
    start_xvfb
    start_bus
    local bus=$bus_pid
    started+=("$bus")
    local trace=$home/trace log=$home/player.log
    QT_QPA_PLATFORM=xcb SPINDLE_CDAUDIO=sim:$home/disc SPINDLE_TRACE=$trace \
        env --chdir="$home" "$SPINDLE" >"$log" 2>&1 &
    local player=$!
    started+=("$player")

    local what="$state, $*"
    wait_for 30 listed || fail "$what: not on the bus: $(cat "$log")"
    wait_for 30 eval '[ "$(polls "$trace")" -ge 1 ]' || fail "$what: no disc poll: $(cat "$log")"
    case $state in
    playing) wait_for 20 grep -q $'^mci\tplay CDaudio from 1' "$trace" || fail "$what: not playing" ;;
    editor)
        wait_for 20 has_window '^Spindle$' || fail "$what: no main window"
        xdotool key --window "$(window '^Spindle$')" alt+e
        wait_for 20 has_window '^Album Information$' || fail "$what: the editor did not open"
        ;;
    esac
    # Written again only by the Exit from here on.
    rm "$home/spindle.ini"

    local step seen display=up
    for step in "$@"; do
        case $step in
        display)
            kill "$xvfb_pid"
            display=gone
            ;;
        bus)
            seen=$(polls "$trace")
            kill "$bus"
            [ "$display" = up ] || continue
            wait_for 20 eval '[ "$(polls "$trace")" -gt "$seen" ]' ||
                fail "$what: the player stopped polling without its bus: $(cat "$log")"
            kill -0 "$player" 2>/dev/null || fail "$what: the player ended with its bus: $(cat "$log")"
            ;;
        # The window may be gone before the key is let go: xdotool then fails.
        exit) xdotool key --window "$(window '^Spindle$')" alt+x 2>/dev/null || true ;;
        TERM | HUP) kill -s "$step" "$player" ;;
        esac
    done

    wait_exit "$player" 30 || fail "$what: the player did not end"
    [ "$exit_status" = 0 ] || fail "$what: exit status $exit_status: $(cat "$log")"
    [ -f "$home/spindle.ini" ] || fail "$what: the settings were not written"
    [ "$(cat "$home/spindle.ini")" = "$expected_ini" ] ||
        fail "$what: settings $(od -c "$home/spindle.ini"), expected $(printf '%s' "$expected_ini" | od -c)"
    local last
    last=$(grep -P '^mci\t' "$trace" | tail -n 2 | cut -f2 | tr '\n' '|')
    [ "$last" = "release CDaudio wait|close CDaudio wait|" ] || fail "$what: the device's last commands: $last"
    if grep -qE 'Sanitizer|runtime error' "$log"; then fail "$what: $(cat "$log")"; fi
    kill "$xvfb_pid" "$bus" 2>/dev/null || true
}

for entry in "${cases[@]}"; do
    # shellcheck disable=SC2086 # the words of the case
    run_case $entry
done
echo "PASS"
