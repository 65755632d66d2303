#!/usr/bin/env bash
# The player as a screen reader sees it on a Linux desktop: under an X server and an
# accessibility bus of its own, the application "spindle" is registered over AT-SPI, its
# window is a frame whose picture buttons are push buttons named by their commands, described
# with the Alt key that gives the same command, and the album editor that its Album button
# opens is a dialog.
# Usage: atspi.sh SPINDLE
SPINDLE=$1
. "$(dirname "$0")/lib.sh"

start_bus
start_xvfb
# The accessibility bus puts its socket under the runtime folder: ours, not the machine's.
export XDG_RUNTIME_DIR=$scratch/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$scratch/atspi.log" 2>&1 &
started+=($!)
a11y_bus() {
    gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
        --method org.a11y.Bus.GetAddress >/dev/null 2>&1
}
wait_for 30 a11y_bus || fail "no accessibility bus: $(cat "$scratch/atspi.log")"

home=$scratch/player
mkdir -p "$home"
echo "30 30 3" >"$home/disc"
# The X platform (the offscreen one has no accessibility bridge), its bridge on always.
QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 \
    SPINDLE_CDAUDIO=sim:$home/disc SPINDLE_TRACE=$home/trace \
    env --chdir="$home" "$SPINDLE" >"$scratch/player.log" 2>&1 &
player_pid=$!
started+=("$player_pid")

tree=$scratch/tree
read_tree() { /usr/bin/python3 "$(dirname "$0")/atspi_tree.py" spindle >"$tree" 2>"$scratch/tree.err"; }
push_buttons() { grep -P '\tpush button\t' "$tree" | sort || true; }

# Every push button of the application: the six of the window, and no other, silent or not.
expected=$(
    sort <<'LIST'
spindle > Spindle > Exit	push button	Exit (Alt+X)
spindle > Spindle > Stop	push button	Stop (Alt+S)
spindle > Spindle > Previous	push button	Previous (Alt+B)
spindle > Spindle > Play	push button	Play (Alt+P)
spindle > Spindle > Next	push button	Next (Alt+F)
spindle > Spindle > Album	push button	Album (Alt+E)
LIST
)
# The bridge registers the buttons, their names and their descriptions one after another: the
# tree is read again until it is whole.
all_buttons() { read_tree && [ "$(push_buttons)" = "$expected" ]; }
wait_for 60 all_buttons || fail "the push buttons over AT-SPI differ:
$(diff <(echo "$expected") <(push_buttons))
$(cat "$scratch/tree.err")
player: $(tail -n 20 "$scratch/player.log")"
# The windows are announced as what they are, by their titles.
role_of() { grep -P "^\\Q$1\\E\t" "$tree" | cut -f2; }
[ "$(role_of 'spindle > Spindle')" = frame ] ||
    fail "the main window is a $(role_of 'spindle > Spindle'), not a frame"
press() { /usr/bin/python3 "$(dirname "$0")/atspi_tree.py" spindle "$1" 2>>"$scratch/tree.err"; }
wait_for 30 press 'spindle > Spindle > Album' || fail "no Album button to press: $(cat "$scratch/tree.err")"
editor_up() { read_tree && [ -n "$(role_of 'spindle > Album Information')" ]; }
wait_for 60 editor_up || fail "no album editor over AT-SPI:
$(cat "$tree" "$scratch/tree.err")"
[ "$(role_of 'spindle > Album Information')" = dialog ] ||
    fail "the album editor is a $(role_of 'spindle > Album Information'), not a dialog"
kill -0 "$player_pid" 2>/dev/null || fail "the player ended: $(tail -n 20 "$scratch/player.log")"
echo "PASS"
