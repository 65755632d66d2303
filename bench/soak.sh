#!/usr/bin/env bash
# A long soak of the whole player as a person uses it, on a Release build: discs swapped, each
# looked up (a local stand-in for MusicBrainz, and the local CDDB folder), played across track
# changes, paused and resumed, asked about over MPRIS, opened in the album editor, stopped and
# ejected, over and over, on a real X server, a private session bus and a PulseAudio null sink.
# Samples the player's resident memory, open descriptors and threads as it goes and reports how
# each grew per hour after the warm-up (the first quarter of the run, at least 5 minutes).
# Usage: bench/soak.sh [minutes, default 120] [seconds between samples, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
scripts/packages.sh "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}" xvfb xauth xdotool dbus-daemon \
    dbus-bin playerctl

minutes=${1:-120}
every=${2:-30}
. bench/lib.sh
build_bench spindle spindle_cue_reader spindle_ffmpeg soak_service
start_workspace
program=$PWD/$build/spindle


# Four discs of 3, 4, 5 and 6 tracks of 3 s of noise each, as .bin/.cue images.
make_disc() {
    local n=$1 tracks=$(($1 + 2)) sheet track start
    sheet="FILE \"disc$n.bin\" BINARY"$'\n'
    for track in $(seq "$tracks"); do
        start=$(((track - 1) * 225))
        sheet+=$(printf '  TRACK %02d AUDIO\n    INDEX 01 %02d:%02d:%02d' "$track" \
            $((start / 4500)) $((start / 75 % 60)) $((start % 75)))$'\n'
    done
    sox -D -n -r 44100 -c 2 -b 16 -e signed -L -t raw "$work/disc$n.bin" \
        synth $((3 * tracks)) pinknoise vol 0.3
    printf '%s' "$sheet" >"$work/disc$n.cue"
}
for n in 1 2 3 4; do make_disc "$n"; done
mkdir -p "$work/home/.cddb" "$work/xdg"

# The desktop: an X server, a session bus, a sound server and the album service.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
wait_for 30 grep -q '^[0-9]' "$work/display" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$work/display")
dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 >"$work/bus"
DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$work/bus")
export DBUS_SESSION_BUS_ADDRESS
pids+=("$(sed -n 2p "$work/bus")")
start_pulse_server soak
"$build/bench/soak_service" >"$work/service" &
pids+=($!)
wait_for 30 grep -q '^[0-9]' "$work/service" || { echo "no album service" >&2; exit 1; }
export SPINDLE_MUSICBRAINZ_URL=http://127.0.0.1:$(head -n 1 "$work/service")

# The player, with the first disc in its drive (an image path that each swap replaces).
cp "$work/disc1.cue" "$work/drive.cue"
printf '30 30 0 0 0 0\r\nMixa.Exe' >"$work/spindle.ini"
trace=$work/trace
(cd "$work" && HOME=$work/home XDG_RUNTIME_DIR=$work/xdg QT_QPA_PLATFORM=xcb \
    SPINDLE_CDAUDIO=$work/drive.cue SPINDLE_TRACE=$trace exec "$program") >"$work/log" 2>&1 &
player=$!
pids+=("$player")
wait_for 30 eval 'xdotool search --onlyvisible --pid "$player" >/dev/null 2>&1' ||
    { echo "no window: $(cat "$work/log")" >&2; exit 1; }
window=$(xdotool search --onlyvisible --pid "$player" | head -n 1)

count() { grep -c -P "$1" "$trace" 2>/dev/null || true; }
# key WINDOW KEYS: typed as a person types (the X server's test extension) into WINDOW.
key_into() {
    xdotool windowfocus --sync "$1" 2>/dev/null && xdotool key "$2" 2>/dev/null || true
}
key() { key_into "$window" "$1"; }
has_editor() { xdotool search --onlyvisible --name '^Album Information$' >/dev/null 2>&1; }
# miss STEP: a step that did not answer in time, counted by name.
miss() {
    echo "$1" >>"$work/missed"
    [ -n "${SOAK_SHOTS:-}" ] && import -window root "$SOAK_SHOTS/$(wc -l <"$work/missed")-${1// /-}.png" 2>/dev/null || true
}
more_than() { [ "$(count "$1")" -gt "$2" ]; }
# wait_count STEP PATTERN BEFORE SECONDS: the trace has more lines matching PATTERN than BEFORE.
wait_count() {
    wait_for "$4" more_than "$2" "$3" || miss "$1"
}

# One round: the next disc in, its album looked up, played across a track change, skipped,
# paused and resumed, asked about over MPRIS, edited and left by its Exit (Alt+X, sent to the
# editor's own window), stopped and ejected.
round() {
    local n=$(($1 % 4 + 1)) lookups plays
    lookups=$(count '^lookup\t.*\tfound\t')
    cp "$work/disc$n.cue" "$work/drive.new" && mv -f "$work/drive.new" "$work/drive.cue"
    wait_count lookup '^lookup\t.*\tfound\t' "$lookups" 20
    plays=$(count '^mci\tplay CDaudio')
    key alt+p
    wait_count play '^mci\tplay CDaudio' "$plays" 10
    sleep 4
    key alt+f
    sleep 1
    key alt+p
    sleep 1
    key alt+p
    playerctl --player=spindle metadata >/dev/null 2>&1 || miss mpris
    key alt+e
    if wait_for 10 has_editor; then
        sleep 0.5
        key_into "$(xdotool search --onlyvisible --name '^Album Information$' | head -n 1)" alt+x
        wait_for 10 eval '! has_editor' || miss "editor closing"
    else
        miss "editor opening"
    fi
    key alt+s
    sleep 0.5
    key alt+s
}

# sample: seconds since the start, resident KiB, open descriptors, threads.
sample() {
    echo "$SECONDS $(awk '/^VmRSS:/ { print $2 }' "/proc/$player/status") \
        $(find "/proc/$player/fd" -mindepth 1 | wc -l) $(find "/proc/$player/task" -mindepth 1 -maxdepth 1 | wc -l)"
}
SECONDS=0
end=$((minutes * 60))
next_sample=0
rounds=0
: >"$work/samples"
: >"$work/missed"
while [ "$SECONDS" -lt "$end" ]; do
    kill -0 "$player" 2>/dev/null || { echo "the player ended: $(tail -n 20 "$work/log")" >&2; exit 1; }
    if [ "$SECONDS" -ge "$next_sample" ]; then
        sample >>"$work/samples"
        next_sample=$((next_sample + every))
    fi
    round "$rounds"
    rounds=$((rounds + 1))
done
sample >>"$work/samples"
[ -n "${SOAK_SAMPLES:-}" ] && cp "$work/samples" "$SOAK_SAMPLES"
[ -n "${SOAK_TRACE:-}" ] && cp "$trace" "$SOAK_TRACE"

echo "Soak of $minutes min on a Release build: $rounds rounds (swap, lookup, play, next, pause,"
echo "resume, MPRIS, editor, stop, eject); steps that did not answer in time: $(sort "$work/missed" |
    uniq -c | awk '{ $1 = $1; printf "%s%s", sep, $0; sep = ", " } END { if (NR == 0) printf "none" }')."
awk -v warm=$(((end / 4 > 300 ? end / 4 : 300))) '
    { t[NR] = $1; rss[NR] = $2; fd[NR] = $3; th[NR] = $4 }
    END {
        printf "%-12s %10s %10s %10s %10s %14s\n", "", "start", "warm", "end", "peak", "per hour"
        for (k = 2; k <= 4; ++k) {
            n = 0; sx = sy = sxx = sxy = 0; peak = 0; first = ""
            for (i = 1; i <= NR; ++i) {
                v = (k == 2 ? rss[i] / 1024 : k == 3 ? fd[i] : th[i])
                if (v > peak) peak = v
                if (t[i] < warm) continue
                if (first == "") first = v
                n++; x = t[i] / 3600; sx += x; sy += v; sxx += x * x; sxy += x * v
            }
            slope = (n > 1 && n * sxx - sx * sx > 0) ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0
            name = (k == 2 ? "memory MiB" : k == 3 ? "descriptors" : "threads")
            v0 = (k == 2 ? rss[1] / 1024 : k == 3 ? fd[1] : th[1])
            vn = (k == 2 ? rss[NR] / 1024 : k == 3 ? fd[NR] : th[NR])
            printf "%-12s %10.1f %10.1f %10.1f %10.1f %+14.2f\n", name, v0, first, vn, peak, slope
        }
        printf "(per hour: least squares over the samples after the first %d s)\n", warm
    }' "$work/samples"
