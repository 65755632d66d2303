#!/usr/bin/env bash
# What hostile rips and sheets cost in memory, on a Release build.
#  1. Each hostile rip (headers that lie about rate, channels and length, a tiny file promising
#     hours, the fuzzer's FLAC) read in and played to its end, as the player does
#     (bench/play_image.cpp), beside the same sound untouched in the same format: the peak
#     memory of the whole process above that normal one's. The budget: 64 MiB above normal
#     for any rip, however hostile.
#  2. The whole player (on Xvfb) with a bad sheet in its drive, the sheet rewritten 100 times
#     as the player watches it: its resident and its anonymous memory (heap, stacks) after the
#     first 10 re-reads and after all. The goal: flat. (Its private memory is no measure on a
#     shared machine: pages of Qt's libraries turn from shared to private as other programs
#     that mapped them end.)
# Usage: bench/hostile_memory.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
scripts/packages.sh "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}" xvfb xauth

BUDGET_MIB=64
REREADS=100
. bench/lib.sh
build_bench play_image spindle spindle_cue_reader spindle_ffmpeg
start_workspace

# --- 1. The hostile rips ---------------------------------------------------------------------

# poke FILE OFFSET BYTE...: writes the bytes (decimal) at OFFSET into FILE.
poke() {
    local file=$1 offset=$2 byte bytes=""
    shift 2
    for byte in "$@"; do bytes+=$(printf '\\%03o' "$byte"); done
    printf "$bytes" | dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
}
# flac_streaminfo FILE RATE CHANNELS: the rate and channels its header states (16-bit).
flac_streaminfo() {
    poke "$1" 18 $(($2 >> 12 & 255)) $(($2 >> 4 & 255)) $((($2 & 15) << 4 | ($3 - 1) << 1))
}
# flac_samples FILE COUNT: the length its header states, in samples (36 bits).
flac_samples() {
    poke "$1" 21 $((15 << 4 | $2 >> 32 & 15)) $(($2 >> 24 & 255)) $(($2 >> 16 & 255)) \
        $(($2 >> 8 & 255)) $(($2 & 255))
}
# le32 FILE OFFSET VALUE: a little-endian 32-bit field of a WAV.
le32() {
    poke "$1" "$2" $(($3 & 255)) $(($3 >> 8 & 255)) $(($3 >> 16 & 255)) $(($3 >> 24 & 255))
}

# The sound: 3 s of pink noise under a tone, as a FLAC and a WAV.
sox -D -n -r 44100 -c 2 -b 16 "$work/sound.flac" synth 3 pinknoise synth 3 sine mix 440 vol 0.5
sox -D "$work/sound.flac" "$work/sound.wav"
# rip NAME SOURCE: a copy of SOURCE as NAME with a sheet NAME.cue of one track around it.
rip() {
    cp "$2" "$work/$1"
    printf 'FILE "%s" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n' "$1" >"$work/$1.cue"
}
rip normal.flac "$work/sound.flac"
rip normal.wav "$work/sound.wav"
rip channels8.flac "$work/sound.flac" && flac_streaminfo "$work/channels8.flac" 44100 8
rip rate1.flac "$work/sound.flac" && flac_streaminfo "$work/rate1.flac" 1 2
rip rate8000.flac "$work/sound.flac" && flac_streaminfo "$work/rate8000.flac" 8000 2
rip hours.flac "$work/sound.flac" && flac_samples "$work/hours.flac" $(((1 << 36) - 1))
head -c 4096 "$work/hours.flac" >"$work/head.flac" && rip tiny-hours.flac "$work/head.flac"
head -c 58 "$work/rate1.flac" >"$work/head.flac" && rip tiny-rate1.flac "$work/head.flac"
head -c 40000 "$work/sound.wav" >"$work/head.wav"
rip rate1.wav "$work/head.wav" && le32 "$work/rate1.wav" 24 1 && le32 "$work/rate1.wav" 28 4
rip hours.wav "$work/head.wav" && le32 "$work/hours.wav" 4 4294967295 &&
    le32 "$work/hours.wav" 40 4294967288
rip channels8.wav "$work/sound.wav" && poke "$work/channels8.wav" 22 8 0
rip fuzzed-4ch.flac tests/fixtures/regressions/flac-4ch-crash.flac

start_pulse_server bench
# peak SHEET: "outcome peak-resident-KiB peak-anonymous-KiB" of reading SHEET in and playing it
# to its end. The resident peak is the kernel's high-water mark, which no spike escapes; the
# anonymous memory (heap, stacks) is sampled every 20 ms.
peak() {
    local code resident anon
    read -r code resident anon < <(sampled_run 0.02 '%x %M' "$build/bench/play_image" "$1")
    local outcome=refused
    [ "$code" = 0 ] && outcome=played
    grep -q 'signal' "$work/time" && outcome=crashed
    echo "$outcome $resident $anon"
}
read -r _ flac_rss flac_anon < <(peak "$work/normal.flac.cue")
read -r _ wav_rss wav_anon < <(peak "$work/normal.wav.cue")
echo "Hostile rips: peak memory of reading in and playing each, above the same sound untouched"
echo "(normal: FLAC $((flac_rss / 1024)) MiB resident, $((flac_anon / 1024)) MiB anonymous;" \
    "WAV $((wav_rss / 1024)) MiB resident, $((wav_anon / 1024)) MiB anonymous); budget ${BUDGET_MIB} MiB"
printf '  %-46s %-8s %14s %14s  %s\n' rip outcome "resident MiB" "anonymous MiB" budget
worst=0
hostile() {
    local name=$1 what=$2 outcome rss anon base_rss=$flac_rss base_anon=$flac_anon above
    [[ $name == *.wav ]] && base_rss=$wav_rss base_anon=$wav_anon
    read -r outcome rss anon < <(peak "$work/$name.cue")
    above=$(((rss - base_rss) > (anon - base_anon) ? rss - base_rss : anon - base_anon))
    [ "$above" -gt "$worst" ] && worst=$above
    awk -v what="$what" -v outcome="$outcome" -v r="$((rss - base_rss))" -v a="$((anon - base_anon))" \
        -v above="$above" -v budget="$BUDGET_MIB" 'BEGIN {
        printf "  %-46s %-8s %+14.1f %+14.1f  %s\n", what, outcome, r / 1024, a / 1024,
            (above < budget * 1024 ? "within" : "OVER") }'
}
hostile channels8.flac "FLAC, header says 8 channels (frames hold 2)"
hostile rate1.flac "FLAC, header says 1 Hz"
hostile rate8000.flac "FLAC, header says 8 kHz (frames at 44.1)"
hostile hours.flac "FLAC, header says 433 hours (holds 3 s)"
hostile tiny-hours.flac "FLAC of 4 kB, header says 433 hours"
hostile tiny-rate1.flac "FLAC of 58 bytes, header says 1 Hz"
hostile rate1.wav "WAV of 40 kB, header says 1 Hz"
hostile hours.wav "WAV of 40 kB, header says 6.7 hours"
hostile channels8.wav "WAV, header says 8 channels (holds 2)"
hostile fuzzed-4ch.flac "the fuzzer's FLAC (header says 4 channels)"
echo "  worst: $((worst / 1024)) MiB above normal (budget ${BUDGET_MIB} MiB); where a FLAC loaded" \
    "FFmpeg's module, its libraries are most of the resident figure"
stop_servers

# --- 2. A bad sheet re-read 100 times by the whole player ------------------------------------

# The bad sheets: lines of garbage, and 20,000 tracks; each rewrite differs from the last.
garbage=$(for i in $(seq 2000); do printf '\x01\x02 nothing a sheet has %d\n' "$i"; done)
many=$(printf 'FILE "disc.bin" BINARY\n'; for i in $(seq 20000); do
    printf '  TRACK %d AUDIO\n    INDEX 01 00:00:%02d\n' "$i" $((i % 75)); done)
bad_sheet() { # N: the Nth rewrite
    if (($1 % 2)); then printf '%s\nREM %d\n' "$garbage" "$1"; else printf '%s\nREM %d\n' "$many" "$1"; fi
}
bad_sheet 0 >"$work/drive.cue"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 300); do grep -q '^[0-9]' "$work/display" && break; sleep 0.1; done
export DISPLAY=:$(head -n 1 "$work/display")
mkdir -p "$work/home" "$work/xdg" "$work/run"
chmod 700 "$work/xdg"
trace=$work/trace
program=$PWD/$build/spindle
(cd "$work/run" && HOME=$work/home XDG_RUNTIME_DIR=$work/xdg QT_QPA_PLATFORM=xcb \
    DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus SPINDLE_CDAUDIO=$work/drive.cue \
    SPINDLE_TRACE=$trace exec "$program") >"$work/log" 2>&1 &
player=$!
pids+=("$player")
reads() {
    if [ -f "$trace" ]; then grep -c "^rip	$work/drive.cue	" "$trace" || true; else echo 0; fi
}
# await_read BEFORE: until the trace tells of a read of the sheet after BEFORE of them.
await_read() {
    for _ in $(seq 300); do [ "$(reads)" -gt "$1" ] && return 0; sleep 0.05; done
    echo "the player did not read the sheet again: $(tail -3 "$work/log")" >&2
    return 1
}
await_read 0
# memory: "resident-KiB anonymous-KiB" of the player now.
memory() { awk '/^VmRSS:/ { r = $2 } /^RssAnon:/ { a = $2 } END { print r, a }' "/proc/$player/status"; }
for n in $(seq "$REREADS"); do
    before=$(reads)
    bad_sheet "$n" >"$work/drive.new" && mv -f "$work/drive.new" "$work/drive.cue"
    await_read "$before"
    [ "$n" = 10 ] && read -r rss10 anon10 < <(memory)
done
read -r rss anon < <(memory)
echo "A bad sheet (garbage, then 20,000 tracks, in turn) re-read $REREADS times by the player:"
echo "  after 10 re-reads: $rss10 KiB resident, $anon10 KiB anonymous; after $REREADS:" \
    "$rss KiB resident ($((rss - rss10)) more), $anon KiB anonymous ($((anon - anon10)) more)" \
    "(goal: flat)"
