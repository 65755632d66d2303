#!/usr/bin/env bash
# Makes a small demo disc image, DIR/demo.cue with DIR/demo.bin: three short tracks made with
# sox (no dither, so the image is the same every time), titles in the cue sheet. Usage:
# scripts/demo_disc.sh DIR. Does nothing when the image is already there.
set -euo pipefail
dir=$1
[ -f "$dir/demo.cue" ] && [ -f "$dir/demo.bin" ] && exit 0
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

raw=(-D -n -r 44100 -c 2 -b 16 -e signed -L -t raw)
sox "${raw[@]}" "$work/1.raw" synth 7 pluck A3 pluck C4 pluck E4 fade 0 7 2 vol 0.6
sox "${raw[@]}" "$work/2.raw" synth 6 sine 330-660 sine 440-880 fade 0.3 6 1 vol 0.4
sox "${raw[@]}" "$work/3.raw" synth 8 pluck D3 pluck F#3 pluck A3 pluck D4 fade 0 8 3 vol 0.6

titles=("Three Strings" "Rising" "Last Chord")
sector=2352
msf() { printf '%02d:%02d:%02d' $(($1 / 4500)) $(($1 / 75 % 60)) $(($1 % 75)); }
{
    echo 'PERFORMER "Spindle"'
    echo 'TITLE "Demo Disc"'
    echo 'FILE "demo.bin" BINARY'
} > "$work/demo.cue"
: > "$work/demo.bin"
for i in 1 2 3; do
    start=$(($(stat -c %s "$work/demo.bin") / sector))
    printf '  TRACK %02d AUDIO\n    TITLE "%s"\n    INDEX 01 %s\n' \
        "$i" "${titles[$((i - 1))]}" "$(msf "$start")" >> "$work/demo.cue"
    cat "$work/$i.raw" >> "$work/demo.bin"
    size=$(stat -c %s "$work/demo.bin")
    truncate -s $(((size + sector - 1) / sector * sector)) "$work/demo.bin" # whole sectors
done
mv "$work/demo.bin" "$dir/demo.bin"
mv "$work/demo.cue" "$dir/demo.cue"
