#!/usr/bin/env bash
# Plays one disc image through a PulseAudio null sink twice, with Spindle's cdio drive
# (bench/play_image) and with mpv, and prints the CPU time and peak memory of each, side by
# side, with Spindle's share of mpv's. Also runs the disc poll benchmark.
# Usage: bench/play_cpu.sh [seconds per track, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
scripts/packages.sh "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"

seconds=${1:-20}
. bench/lib.sh
build_bench play_image bench_disc_poll
start_workspace

# The disc: three tracks of tones, whole sectors each.
: > "$work/disc.bin"
sheet='FILE "disc.bin" BINARY'$'\n'
for i in 1 2 3; do
    start=$(($(stat -c %s "$work/disc.bin") / 2352))
    sheet+=$(printf '  TRACK %02d AUDIO\n    INDEX 01 %02d:%02d:%02d' "$i" \
        $((start / 4500)) $((start / 75 % 60)) $((start % 75)))$'\n'
    sox -D -n -r 44100 -c 2 -b 16 -e signed -L -t raw "$work/$i.raw" \
        synth "$seconds" sine $((220 * i)) vol 0.5
    cat "$work/$i.raw" >> "$work/disc.bin"
    truncate -s $((($(stat -c %s "$work/disc.bin") + 2351) / 2352 * 2352)) "$work/disc.bin"
done
printf '%s' "$sheet" > "$work/disc.cue"
sound=$(($(stat -c %s "$work/disc.bin") / 176400))

# A sound server of our own with a null sink.
start_pulse_server bench

# Runs a player to its end: "wall user system peak-KiB".
measure() {
    /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null 2>&1 || true
    tail -1 "$work/time"
}
read -r s_wall s_user s_sys s_rss < <(measure "$build/bench/play_image" "$work/disc.cue")
read -r m_wall m_user m_sys m_rss < <(measure mpv --no-config --no-video --ao=pulse \
    --cdrom-device="$work/disc.cue" cdda://)

echo "Playing a ${sound} s disc image to a PulseAudio null sink:"
awk -v sound="$sound" -v sw="$s_wall" -v su="$s_user" -v ss="$s_sys" -v sr="$s_rss" \
    -v mw="$m_wall" -v mu="$m_user" -v ms="$m_sys" -v mr="$m_rss" 'BEGIN {
    printf "%-8s %8s %10s %12s %14s %12s\n", "player", "wall s", "CPU s", "CPU ms/s", "CPU % of mpv", "peak MiB"
    sc = su + ss; mc = mu + ms
    printf "%-8s %8.2f %10.3f %12.3f %14.1f %12.1f\n", "spindle", sw, sc, 1000 * sc / sound, 100 * sc / mc, sr / 1024
    printf "%-8s %8.2f %10.3f %12.3f %14.1f %12.1f\n", "mpv", mw, mc, 1000 * mc / sound, 100, mr / 1024
    printf "peak memory: spindle %.1f %% of mpv\n", 100 * sr / mr
}'
echo
"$build/bench/bench_disc_poll"
