#!/usr/bin/env bash
# Start-up as a user sees it, beside a bare Qt dialog (bench/bare_dialog.cpp): the time from
# exec to the window mapped on an X server (Xvfb, no window manager), with an empty album
# file and with 100,000 and 1,000,000 records, on a session bus of its own and an empty
# simulated drive. Also when the album index was taken in and the player's private memory
# then. Usage: bench/startup.sh [ROUNDS] (default 15). SPINDLE_BEFORE=PROGRAM adds an older
# build of the player to the same run; SPINDLE_RECORDS="0 100000" chooses the album file sizes;
# SPINDLE_FONTS=N installs N more fonts for the run (links to the system's sans font, through a
# fontconfig setup of the run's own), as a desktop with many fonts has.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
scripts/packages.sh "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}" xvfb xdotool dbus-daemon
. bench/lib.sh
rounds=${1:-15}

build_bench spindle bare_dialog start_window
start_workspace
display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
bus=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1)
bus_pid=$(sed -n 2p <<<"$bus")
trap 'kill "$xvfb" "$bus_pid" 2>/dev/null; end_workspace' EXIT
export DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

export HOME=$work XDG_RUNTIME_DIR=$work SPINDLE_CDAUDIO=sim:$work/no-disc
if [ -n "${SPINDLE_FONTS:-}" ]; then
    font=$(fc-match -f '%{file}' sans)
    mkdir -p "$work/fonts"
    for i in $(seq "$SPINDLE_FONTS"); do ln -s "$font" "$work/fonts/$i.${font##*.}"; done
    cat >"$work/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <dir>$work/fonts</dir>
  <cachedir>$work/font-cache</cachedir>
</fontconfig>
EOF
    export FONTCONFIG_FILE=$work/fonts.conf
    fc-cache "$work/fonts"
fi
programs=(bare-dialog - "$build/bench/bare_dialog")
for records in ${SPINDLE_RECORDS:-0 100000 1000000}; do
    programs+=("spindle-$records" "$records" "$build/spindle")
    if [ -n "${SPINDLE_BEFORE:-}" ]; then
        programs+=("before-$records" "$records" "$SPINDLE_BEFORE")
    fi
done
"$build/bench/start_window" "$rounds" "${programs[@]}"
