#!/usr/bin/env bash
# Gaps at track changes and the delays of Play, Pause, Resume and Next, measured at the null
# sink of a private PulseAudio (norewinds=1) and of a private PipeWire through its PulseAudio
# service (its graph at 44.1 kHz), from a Release build, side by side: see
# bench/sound_latency.cpp. The track changes are measured on a raw image, then on an MP3 rip
# (one file per track).
# Usage: bench/sound_latency.sh [runs, default 7]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
scripts/packages.sh "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"

. bench/lib.sh
build_bench sound_latency
start_workspace
runs=${1:-7}
# side_by_side MODE...: the figures of both servers for one disc, side by side.
side_by_side() {
    start_pulse_server bench
    "$build/bench/sound_latency" bench "${runs}" "$@" >"$work/pulseaudio.txt"
    stop_servers
    start_pipewire_server
    "$build/bench/sound_latency" spindle_test "${runs}" "$@" >"$work/pipewire.txt"
    stop_servers
    printf '%-52s  %-32s  %s\n' "" PulseAudio PipeWire
    paste "$work/pulseaudio.txt" "$work/pipewire.txt" |
        awk -F '\t' '{ printf "%-52s  %-32s  %s\n", $1, $2, $4 }'
}
side_by_side
side_by_side mp3
