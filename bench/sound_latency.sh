#!/usr/bin/env bash
# Gaps at track changes and the delays of Play, Pause, Resume and Next, measured at a
# PulseAudio null sink (norewinds=1) from a Release build: see bench/sound_latency.cpp.
# Usage: bench/sound_latency.sh [runs, default 7]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
scripts/packages.sh "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DSPINDLE_BENCH=ON >/dev/null
cmake --build "$build" --target sound_latency >/dev/null

work=$(mktemp -d)
server=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

. bench/pulse_server.sh
start_pulse_server "$work" bench
"$build/bench/sound_latency" bench "${1:-7}"
