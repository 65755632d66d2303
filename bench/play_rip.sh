#!/usr/bin/env bash
# Plays one rip, a FLAC image of the whole disc with its cue sheet, through a PulseAudio null
# sink twice: with Spindle's drive (bench/play_image) and with mpv on the same cue sheet, and
# then with Spindle the same disc as one MP3. Prints the CPU time and peak memory of each, side
# by side, with Spindle's share of mpv's, and the load of the machine before and after, since
# other work running at the same time skews both. Then reads rips in: the FLAC one, and an
# 80-minute MP3 rip with and without LAME headers.
# Usage: bench/play_rip.sh [seconds per track, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
scripts/packages.sh "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"

seconds=${1:-30}
tracks=4
. bench/lib.sh
build_bench play_image
start_workspace

# The disc: four tracks of music-like sound (pink noise under a tone), whole sectors each,
# one FLAC image, as a ripping program writes it.
: > "$work/disc.raw"
sheet='PERFORMER "Spindle"'$'\n''TITLE "Bench Rip"'$'\n''FILE "disc.flac" WAVE'$'\n'
for i in $(seq "$tracks"); do
    start=$(($(stat -c %s "$work/disc.raw") / 2352))
    sheet+=$(printf '  TRACK %02d AUDIO\n    TITLE "Track %d"\n    INDEX 01 %02d:%02d:%02d' \
        "$i" "$i" $((start / 4500)) $((start / 75 % 60)) $((start % 75)))$'\n'
    sox -D -n -r 44100 -c 2 -b 16 -e signed -L -t raw "$work/$i.raw" \
        synth "$seconds" pinknoise synth "$seconds" sine mix $((220 * i)) vol 0.5
    cat "$work/$i.raw" >> "$work/disc.raw"
    rm "$work/$i.raw"
    truncate -s $((($(stat -c %s "$work/disc.raw") + 2351) / 2352 * 2352)) "$work/disc.raw"
done
sox -D -t raw -r 44100 -c 2 -b 16 -e signed -L "$work/disc.raw" "$work/disc.flac"
lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian "$work/disc.raw" "$work/disc.mp3" \
    2>/dev/null
sound=$(($(stat -c %s "$work/disc.raw") / 176400))
rm "$work/disc.raw"
printf '%s' "$sheet" > "$work/disc.cue"
sed 's/disc\.flac/disc.mp3/' "$work/disc.cue" > "$work/mp3.cue"

# A sound server of our own with a null sink.
start_pulse_server bench

# Runs a player to its end: "wall user system peak-KiB peak-anonymous-KiB". The peak resident
# memory counts the pages of the shared libraries each player loads (mpv loads FFmpeg's and its
# dependencies; Spindle decodes FLAC through libFLAC and leaves FFmpeg's module unloaded); the
# anonymous memory (heap, stacks, the libraries' relocated data), sampled as it plays, is what
# each player holds of its own.
measure() {
    sampled_run 0.2 '%e %U %S %M' "$@"
}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
read -r s_wall s_user s_sys s_rss s_anon < <(measure "$build/bench/play_image" "$work/disc.cue")
read -r m_wall m_user m_sys m_rss m_anon < <(measure mpv --no-config --no-video --ao=pulse \
    "$work/disc.cue")
read -r p_wall p_user p_sys p_rss p_anon < <(measure "$build/bench/play_image" "$work/mp3.cue")
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo "Playing a ${sound} s FLAC rip ($tracks tracks, one image) to a PulseAudio null sink:"
awk -v sound="$sound" -v sw="$s_wall" -v su="$s_user" -v ss="$s_sys" -v sr="$s_rss" \
    -v sa="$s_anon" -v mw="$m_wall" -v mu="$m_user" -v ms="$m_sys" -v mr="$m_rss" \
    -v ma="$m_anon" -v pw="$p_wall" -v pu="$p_user" -v ps="$p_sys" -v pr="$p_rss" \
    -v pa="$p_anon" 'BEGIN {
    printf "%-8s %8s %8s %10s %12s %10s %12s\n", "player", "wall s", "CPU s", "CPU ms/s", \
        "CPU % mpv", "peak MiB", "anon MiB"
    sc = su + ss; mc = mu + ms
    printf "%-8s %8.2f %8.3f %10.3f %12.1f %10.1f %12.1f\n", "spindle", sw, sc, 1000 * sc / sound, \
        100 * sc / mc, sr / 1024, sa / 1024
    printf "%-8s %8.2f %8.3f %10.3f %12.1f %10.1f %12.1f\n", "mpv", mw, mc, 1000 * mc / sound, \
        100, mr / 1024, ma / 1024
    printf "spindle of mpv: CPU %.1f %%, peak memory %.1f %%, anonymous memory %.1f %%\n", \
        100 * sc / mc, 100 * sr / mr, (ma > 0 ? 100 * sa / ma : 0)
    pc = pu + ps
    printf "%-8s %8.2f %8.3f %10.3f %12.1f %10.1f %12.1f   (the same rip as one MP3)\n", \
        "spindle", pw, pc, 1000 * pc / sound, 100 * pc / mc, pr / 1024, pa / 1024
    printf "goal, below 50 %% of mpv in CPU and peak memory: %s\n", \
        (sc < mc / 2 && sr < mr / 2) ? "met" : "NOT met"
}'

# Reading the rip in: the lengths its FLAC states, its last part decoded; and the same rip
# written without its length in the header, which is decoded whole to be measured.
cp "$work/disc.flac" "$work/unstated.flac"
byte=$(od -An -tu1 -j21 -N1 "$work/unstated.flac")
{ printf "\\$(printf %o $((byte & 0xF0)))"; printf '\0\0\0\0'; } |
    dd of="$work/unstated.flac" bs=1 seek=21 conv=notrunc status=none
sed 's/disc\.flac/unstated.flac/' "$work/disc.cue" > "$work/unstated.cue"
read_in() {
    /usr/bin/time -f '%e %U %S' -o "$work/time" "$build/bench/play_image" --read-in "$1" ||
        echo "the rip $1 was not read in" >&2
    tail -1 "$work/time" | awk '{ printf "%.3f", $2 + $3 }'
}
echo "reading the rip in, CPU s (the whole program): $(read_in "$work/disc.cue");" \
    "with no length in its header: $(read_in "$work/unstated.cue")"

# An 80-minute MP3 rip, 20 files of 4 minutes as a ripping program writes them (lame's LAME
# header states each file's length, encoder delay and padding): the time from its sheet opened
# to its table read, which the title waits for (goal: under 1 s); and the same files written
# without the header, whose lengths are found by decoding them whole.
mkdir "$work/mp3"
sox -D -n -r 44100 -c 2 -b 16 -e signed -L -t raw "$work/mp3/track.raw" \
    synth 240 pinknoise synth 240 sine mix 440 vol 0.5
lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian "$work/mp3/track.raw" \
    "$work/mp3/stated.mp3" 2>/dev/null
lame --quiet -t -r -s 44.1 --bitwidth 16 --signed --little-endian "$work/mp3/track.raw" \
    "$work/mp3/unstated.mp3" 2>/dev/null
rm "$work/mp3/track.raw"
for kind in stated unstated; do
    : > "$work/mp3/$kind.cue"
    for i in $(seq 20); do
        cp "$work/mp3/$kind.mp3" "$work/mp3/$kind-$i.mp3"
        printf 'FILE "%s-%d.mp3" MP3\n  TRACK %02d AUDIO\n    INDEX 01 00:00:00\n' \
            "$kind" "$i" "$i" >> "$work/mp3/$kind.cue"
    done
done
read_in_times() {
    /usr/bin/time -f '%e %U %S' -o "$work/time" "$build/bench/play_image" --read-in "$1" ||
        echo "the rip $1 was not read in" >&2
    tail -1 "$work/time" | awk '{ printf "%.2f s (CPU %.2f s)", $1, $2 + $3 }'
}
echo "reading an 80-minute MP3 rip in (20 files), the whole program:" \
    "$(read_in_times "$work/mp3/stated.cue") with LAME headers (goal under 1 s);" \
    "$(read_in_times "$work/mp3/unstated.cue") without"
echo "load average (1, 5, 15 min): before $load_before, after $load_after"
