#!/usr/bin/env bash
# The player in a Wayland session: under a headless compositor of its own, with Qt's Wayland
# platform and no fallback, it starts, puts up its window with its title, and polls the drive.
# Usage: wayland.sh SPINDLE
SPINDLE=$1
. "$(dirname "$0")/lib.sh"

start_bus
runtime=$scratch/runtime
mkdir -m 700 "$runtime"
XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --socket=spindle-test \
    --idle-time=0 >"$scratch/weston.log" 2>&1 &
started+=($!)
wait_for 30 test -S "$runtime/spindle-test" || fail "weston did not start: $(cat "$scratch/weston.log")"

home=$scratch/player
mkdir -p "$home"
echo "30 30" >"$home/disc"
# WAYLAND_DEBUG has the client library write the requests it sends to the compositor.
XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=spindle-test QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=1 \
    SPINDLE_CDAUDIO=sim:$home/disc SPINDLE_TRACE=$home/trace \
    env --chdir="$home" "$SPINDLE" >"$scratch/player.log" 2>&1 &
player_pid=$!
started+=("$player_pid")

shown() { grep -q 'xdg_toplevel@[0-9]*\.set_title("Spindle")' "$scratch/player.log"; }
wait_for 30 shown || fail "no window on the compositor: $(grep -v '^\[' "$scratch/player.log" | tail -n 20)"
# The first disc poll (after 3 s) finds the disc and the window says "Spindle" again.
wait_for 30 eval '[ "$(titles "$home/trace" | grep -c Spindle)" -ge 2 ]' || fail "no disc poll"
kill -0 "$player_pid" 2>/dev/null || fail "the player ended: $(tail -n 20 "$scratch/player.log")"
