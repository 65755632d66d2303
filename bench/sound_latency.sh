#!/usr/bin/env bash
# Gaps at track changes and the delays of Play, Pause, Resume and Next, measured at a
# PulseAudio null sink (norewinds=1) from a Release build: see bench/sound_latency.cpp.
# The track changes are measured on a raw image, then on an MP3 rip (one file per track).
# Usage: bench/sound_latency.sh [runs, default 7]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
scripts/packages.sh "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"

. bench/lib.sh
build_bench sound_latency
start_workspace
start_pulse_server bench
"$build/bench/sound_latency" bench "${1:-7}"
"$build/bench/sound_latency" bench "${1:-7}" mp3
