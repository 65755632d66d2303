#!/usr/bin/env bash
# The time from a disc image, a FLAC rip or a rip of MP3s without length headers (lame -t: no
# Xing or LAME header, so their lengths are measured behind the shown disc) appearing in the
# folder the player watches to its window's title, on the whole program with auto-play (the title
# shows as the first track starts): the median of ROUNDS puts-in each, from the trace's "title"
# line. MP3_MINUTES (default 80) sets the length of the MP3 rip, 4 files.
# Usage: bench/put_in_to_title.sh [rounds, default 9]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
scripts/packages.sh "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
rounds=${1:-9}
mp3_minutes=${MP3_MINUTES:-80}
root=$PWD
. bench/lib.sh
build_bench spindle spindle_cue_reader
start_workspace
start_pulse_server bench
dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 >"$work/bus"
DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$work/bus")
bus_pid=$(sed -n 2p "$work/bus")
export DBUS_SESSION_BUS_ADDRESS
trap 'kill "$bus_pid" 2>/dev/null; end_workspace' EXIT

# The discs, made once in a folder of their own: 4 tracks of 10 s, titled.
mkdir -p "$work/made"
sox -D -n -r 44100 -c 2 -b 16 -e signed -L -t raw "$work/made/disc.bin" synth 40 pinknoise vol 0.5
sheet='TITLE "Bench"'$'\n''FILE "disc.bin" BINARY'$'\n'
rip=''
for i in 1 2 3 4; do
    sheet+=$(printf '  TRACK %02d AUDIO\n    TITLE "Track %d"\n    INDEX 01 00:%02d:00' "$i" "$i" $(((i - 1) * 10)))$'\n'
    sox -D -n -r 44100 -c 2 -b 16 -e signed -L "$work/made/0$i.flac" synth 10 pinknoise vol 0.5
    rip+=$(printf 'FILE "0%d.flac" WAVE\n  TRACK %02d AUDIO\n    TITLE "Track %d"\n    INDEX 01 00:00:00' "$i" "$i" "$i")$'\n'
done
printf '%s' "$sheet" >"$work/made/image.cue"
printf 'TITLE "Bench"\n%s' "$rip" >"$work/made/rip.cue"
mp3=''
for i in 1 2 3 4; do
    sox -D -n -r 44100 -c 2 -b 16 -e signed -L -t raw - synth $((mp3_minutes * 15)) pinknoise vol 0.5 |
        lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -t -b 192 - "$work/made/0$i.mp3"
    mp3+=$(printf 'FILE "0%d.mp3" MP3\n  TRACK %02d AUDIO\n    TITLE "Track %d"\n    INDEX 01 00:00:00' "$i" "$i" "$i")$'\n'
done
printf 'TITLE "Bench"\n%s' "$mp3" >"$work/made/mp3.cue"

# One put-in: the player runs on an empty folder; the disc's files are moved in, the sheet last;
# prints the milliseconds until the title shows.
put_in() {
    local kind=$1 run=$work/run
    rm -rf "$run" && mkdir -p "$run/disc"
    printf '30 30 1 0 0 0\r\nMixa.Exe' >"$run/spindle.ini"
    (cd "$run" && ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen SPINDLE_TRACE="$run/trace" \
        SPINDLE_CDAUDIO="$run/disc/disc.cue" exec "$root/$build/spindle") >/dev/null 2>&1 &
    local player=$!
    until grep -q '^mci' "$run/trace" 2>/dev/null; do sleep 0.05; done
    sleep 1
    case $kind in
    image) cp "$work/made/disc.bin" "$run/disc/disc.bin" ;;
    rip) cp "$work/made/"0?.flac "$run/disc/" ;;
    mp3) cp "$work/made/"0?.mp3 "$run/disc/" ;;
    esac
    cp "$work/made/$kind.cue" "$run/disc/disc.tmp"
    local start
    start=$(date +%s%N)
    mv "$run/disc/disc.tmp" "$run/disc/disc.cue"
    until grep -q $'^title\t.*Track 1' "$run/trace" 2>/dev/null; do sleep 0.01; done
    echo $((($(date +%s%N) - start) / 1000000))
    kill "$player" && wait "$player" 2>/dev/null || true
}
for kind in image rip mp3; do
    times=()
    for _ in $(seq "$rounds"); do times+=("$(put_in "$kind")"); done
    printf '%-6s put in to title: median %s ms of %s\n' "$kind" \
        "$(printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')" \
        "${times[*]}"
done
