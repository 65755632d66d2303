# What the bench scripts share, sourced by them from the project's folder.
# shellcheck shell=bash
build=${SPINDLE_BENCH_BUILD:-build/bench} # a Release build

# build_bench TARGET...: a Release build of those benchmark programs in $build.
build_bench() {
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DSPINDLE_BENCH=ON >/dev/null
    cmake --build "$build" --target "$@" >/dev/null
}

# start_workspace: a scratch folder $work, removed at exit with the sound server, if any.
start_workspace() {
    work=$(mktemp -d)
    server=""
    trap end_workspace EXIT
}
end_workspace() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$work"
}

# start_pulse_server SINK: a PulseAudio server of our own in $work with a null sink SINK that
# never takes back what it has played (as a real sound card may); exports PULSE_SERVER.
start_pulse_server() {
    local sink=$1
    mkdir -p "$work/home" "$work/xdg"
    chmod 700 "$work/xdg"
    HOME=$work/home XDG_RUNTIME_DIR=$work/xdg pulseaudio --daemonize=no --exit-idle-time=-1 -n \
        --disable-shm=yes --use-pid-file=no \
        --load="module-null-sink sink_name=$sink rate=44100 channels=2 format=s16le norewinds=1" \
        --load="module-native-protocol-unix auth-anonymous=1 socket=$work/pa.sock" \
        >/dev/null 2>&1 &
    server=$!
    export PULSE_SERVER=unix:$work/pa.sock
    for _ in $(seq 100); do pactl info >/dev/null 2>&1 && return 0; sleep 0.1; done
    echo "pulseaudio did not start" >&2
    return 1
}
