# A PulseAudio server of the benchmark's own with a null sink, sourced by the bench scripts.
# start_pulse_server DIR SINK: starts it under DIR, exports PULSE_SERVER, sets $server (pid).
# shellcheck shell=bash
start_pulse_server() {
    local dir=$1 sink=$2
    mkdir -p "$dir/home" "$dir/xdg"
    chmod 700 "$dir/xdg"
    HOME=$dir/home XDG_RUNTIME_DIR=$dir/xdg pulseaudio --daemonize=no --exit-idle-time=-1 -n \
        --disable-shm=yes --use-pid-file=no \
        --load="module-null-sink sink_name=$sink rate=44100 channels=2 format=s16le norewinds=1" \
        --load="module-native-protocol-unix auth-anonymous=1 socket=$dir/pa.sock" \
        >/dev/null 2>&1 &
    server=$!
    export PULSE_SERVER=unix:$dir/pa.sock
    for _ in $(seq 100); do pactl info >/dev/null 2>&1 && return 0; sleep 0.1; done
    echo "pulseaudio did not start" >&2
    return 1
}
