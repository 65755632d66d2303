#!/usr/bin/env bash
# `cmake --install` into a staging prefix: the program, its desktop entry (valid by the
# desktop's own checker) under the program's id and under its earlier name, its metainfo and
# its icons at the usual sizes; then the installed program started as the entry starts it
# keeps its files in the desktop's data folder.
# Usage: install.sh BUILD_DIR APP_ID
build=$1
app_id=$2
. "$(dirname "$0")/lib.sh"

stage=$scratch/stage
cmake --install "$build" --prefix "$stage" >"$scratch/install.log" || fail "$(cat "$scratch/install.log")"
SPINDLE=$stage/bin/spindle
[ -x "$SPINDLE" ] || fail "no program in bin"

entry=$stage/share/applications/$app_id.desktop
[ -f "$entry" ] || fail "no desktop entry $app_id.desktop"
desktop-file-validate "$entry" || fail "the desktop entry is not valid"
grep -qx 'Exec=spindle --desktop %U' "$entry" || fail "Exec: $(grep '^Exec=' "$entry")"
grep -qx "Icon=$app_id" "$entry" || fail "Icon: $(grep '^Icon=' "$entry")"
grep -qx 'Categories=AudioVideo;Audio;Player;' "$entry" || fail "$(grep '^Categories=' "$entry")"
grep -qx 'MimeType=x-content/audio-cdda;' "$entry" || fail "$(grep '^MimeType=' "$entry")"
! grep -q '^NoDisplay=' "$entry" || fail "the entry is hidden"
# The earlier name still starts the player the same way, and stays out of the menus.
old_entry=$stage/share/applications/spindle.desktop
desktop-file-validate "$old_entry" || fail "the earlier entry is not valid"
[ "$(grep -v '^NoDisplay=\|^#' "$old_entry")" = "$(grep -v '^#' "$entry")" ] ||
    fail "the earlier entry differs: $(diff "$entry" "$old_entry")"
grep -qx 'NoDisplay=true' "$old_entry" || fail "the earlier entry shows in the menus"

# The install told the desktop who handles audio CDs, and the icon theme has its cache.
if command -v update-desktop-database >/dev/null; then
    grep -q "^x-content/audio-cdda=.*$app_id.desktop" "$stage/share/applications/mimeinfo.cache" ||
        fail "no handler of audio CDs listed: $(cat "$stage/share/applications/mimeinfo.cache" 2>&1)"
fi
if command -v gtk-update-icon-cache >/dev/null; then
    [ -s "$stage/share/icons/hicolor/icon-theme.cache" ] || fail "no icon cache"
fi

# The software centres' description of the program, valid as it is, under the same id, with
# the program's licence; and its scalable icon.
metainfo=$stage/share/metainfo/$app_id.metainfo.xml
[ -f "$metainfo" ] || fail "no metainfo"
appstreamcli validate --no-net "$metainfo" || fail "the metainfo is not valid"
grep -q "<id>$app_id</id>" "$metainfo" || fail "the metainfo's id is not $app_id"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo launches no $app_id.desktop"
grep -q '<project_license>GPL-3.0-or-later</project_license>' "$metainfo" || fail "no licence"
cmp -s "$stage/share/doc/spindle/LICENSE" "$(dirname "$0")/../../LICENSE" || fail "no LICENSE"
svg=$stage/share/icons/hicolor/scalable/apps/$app_id.svg
grep -q '<svg ' "$svg" || fail "no scalable icon"
[ "$(grep -c '<rect ' "$svg")" -gt 32 ] || fail "the scalable icon draws next to nothing"

# A PNG's width and height, from its header.
png_size() {
    od -An -tu1 -j16 -N8 "$1" |
        awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'
}
for size in 16 32 48 64 128 256; do
    icon=$stage/share/icons/hicolor/${size}x${size}/apps/$app_id.png
    [ -f "$icon" ] || fail "no icon at $size"
    [ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "$icon is no PNG"
    [ "$(png_size "$icon")" = "${size}x${size}" ] || fail "$icon is $(png_size "$icon")"
done

# run_and_quit CWD [ARG...]: the installed player started in CWD with ARG, then ended as the
# desktop ends it, through its Quit on the bus.
start_bus
run_and_quit() {
    local cwd=$1
    shift
    mkdir -p "$cwd"
    SPINDLE_CDAUDIO=sim:$scratch/no-disc start_player "$cwd" "$scratch/run.log" "$@"
    wait_for 30 eval 'playerctl --list-all 2>/dev/null | grep -qx spindle' ||
        fail "the installed player did not come up: $(cat "$scratch/run.log")"
    dbus-send --session --type=method_call --dest=org.mpris.MediaPlayer2.spindle \
        /org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Quit
    wait_exit "$player_pid" 20 || fail "the player did not quit"
    [ "$exit_status" = 0 ] || fail "exit status $exit_status: $(cat "$scratch/run.log")"
}
# files_in DIR: the player's two files are there, the album file as it is first made.
files_in() {
    [ "$(od -An -c "$1/spindle.dat" | tr -d ' ')" = '\n' ] || fail "no new spindle.dat in $1"
    [ -f "$1/spindle.ini" ] || fail "no spindle.ini in $1"
}

# From the desktop, XDG_DATA_HOME unset: ~/.local/share/spindle, made private on first start.
home=$scratch/home
HOME=$home run_and_quit "$scratch/desktop-cwd" --desktop
files_in "$home/.local/share/spindle"
[ "$(stat -c %a "$home/.local/share/spindle")" = 700 ] || fail "the data folder is not private"
[ -z "$(ls -A "$scratch/desktop-cwd")" ] || fail "files left where the desktop started it"
# A second start finds the files it made.
echo "kept" >>"$home/.local/share/spindle/spindle.ini"
HOME=$home run_and_quit "$scratch/desktop-cwd" --desktop
[ -f "$home/.local/share/spindle/spindle.ini" ] || fail "spindle.ini gone at the second start"

# XDG_DATA_HOME set: there. A relative one is no base folder: the default again.
XDG_DATA_HOME=$scratch/data HOME=$home run_and_quit "$scratch/desktop-cwd" --desktop
files_in "$scratch/data/spindle"
rm -rf "$home/.local/share/spindle"
XDG_DATA_HOME=relative/data HOME=$home run_and_quit "$scratch/desktop-cwd" --desktop
files_in "$home/.local/share/spindle"
[ ! -e "$scratch/desktop-cwd/relative" ] || fail "a relative XDG_DATA_HOME was used"

# From a shell: the current folder, as always.
HOME=$home run_and_quit "$scratch/shell-cwd"
files_in "$scratch/shell-cwd"
echo "PASS"
