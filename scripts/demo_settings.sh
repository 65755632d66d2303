#!/usr/bin/env bash
# Writes the demo's first settings file, FILE, unless it is there already: the window where a
# first start puts it, auto-play on and, unlike a first start, auto-eject off, so that the
# image stays in the player once the demo has played through (Auto Eject in the album editor
# turns it on again); the mixer is the desktop's sound settings, the first one installed of
# those the player itself looks for on a first start. Usage: scripts/demo_settings.sh FILE
set -euo pipefail
file=$1
[ -e "$file" ] && exit 0
mixer=Mixa.Exe
for candidate in pavucontrol pavucontrol-qt "gnome-control-center sound" \
    "kcmshell6 kcm_pulseaudio" "kcmshell5 kcm_pulseaudio" "systemsettings kcm_pulseaudio"; do
    if command -v "${candidate%% *}" >/dev/null; then
        mixer=$candidate
        break
    fi
done
# x and y of the window's lower-left corner, auto-play, repeat, shuffle, auto-eject; the mixer.
printf '46 230 1 0 0 0\r\n%s' "$mixer" >"$file"
