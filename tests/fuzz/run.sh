#!/usr/bin/env bash
# Runs one fuzzer for SECONDS over its corpus, new inputs kept in CORPUS (the build's own),
# the seeds made here first: for the sheet fuzzer, the seed folders' cue sheets and what the
# sheet reader (HELPER) answers for them; for the decoder fuzzer, short files of sound in
# several formats, MP3 among them.
# Usage: run.sh NAME FUZZER SECONDS CORPUS SEED_DIR... [-- HELPER]
set -euo pipefail
name=$1 fuzzer=$2 seconds=$3 corpus=$4
shift 4
seed_dirs=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    seed_dirs+=("$1")
    shift
done
[ $# -gt 0 ] && shift
helper=${1:-}

made=$(mktemp -d "${TMPDIR:-/tmp}/spindle-fuzz-seeds.XXXXXX")
trap 'rm -rf "$made"' EXIT
mkdir -p "$corpus"
case $name in
sheet)
    # What the reader answers for each seed sheet (one that crashes it gives nothing).
    printf 'PERFORMER "The Artist"\nTITLE "The Album"\nFILE "disc.flac" WAVE\n  TRACK 01 AUDIO\n    TITLE "One"\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    FLAGS PRE\n    INDEX 00 03:10:00\n    INDEX 01 03:12:30\n' >"$made/good.cue"
    # The seed folders' sheets, without their other files (a large sound file would make every
    # input as large).
    for dir in "${seed_dirs[@]}"; do
        cp "$dir"/*.cue "$made"/
    done
    seed_dirs=()
    for sheet in "$made"/*.cue; do
        "$helper" <"$sheet" >"$made/answer-$(basename "$sheet")" 2>/dev/null || true
    done
    ;;
decoder)
    # A second of CD sound and its neighbours: other rates, channels, sizes and containers.
    for format in "44100 2 16 flac" "48000 2 24 flac" "44100 4 16 flac" "22050 1 8 flac" \
        "44100 2 16 wav" "44100 2 16 aiff" "32000 1 16 wav"; do
        read -r rate channels bits kind <<<"$format"
        sox -D -n -r "$rate" -c "$channels" -b "$bits" "$made/$rate-$channels-$bits.$kind" \
            synth 0.2 sine 440
    done
    # MP3s as lame writes them: with the LAME header at 44.1 kHz in stereo and in mono, without
    # it, and at a rate that needs converting.
    sox -D -n -r 44100 -c 2 -b 16 -e signed -L -t raw "$made/sound.raw" synth 0.2 sine 440
    for variant in "stereo -b 128" "mono -a" "bare -t" "48k --resample 48"; do
        read -r what options <<<"$variant"
        # shellcheck disable=SC2086 # the options are words
        lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian $options \
            "$made/sound.raw" "$made/$what.mp3" 2>/dev/null
    done
    rm "$made/sound.raw"
    ;;
esac

"$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    "$corpus" "$made" ${seed_dirs[@]+"${seed_dirs[@]}"}
