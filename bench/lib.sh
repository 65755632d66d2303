# What the bench scripts share, sourced by them from the project's folder.
# shellcheck shell=bash
build=${SPINDLE_BENCH_BUILD:-build/bench} # a Release build
. scripts/wait_for.sh

# build_bench TARGET...: a Release build of those benchmark programs in $build.
build_bench() {
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DSPINDLE_BENCH=ON >/dev/null
    cmake --build "$build" --target "$@" >/dev/null
}

# start_workspace: a scratch folder $work, removed at exit with the sound server, if any, and
# the programs the bench started and put in $pids.
start_workspace() {
    work=$(mktemp -d)
    servers=()
    pids=()
    trap end_workspace EXIT
}
end_workspace() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    stop_servers
    rm -rf "$work"
}

# sampled_run INTERVAL FORMAT COMMAND...: runs COMMAND under /usr/bin/time -f FORMAT (its record
# left in $work/time) and prints that record's last line and the peak anonymous memory (heap,
# stacks, the libraries' relocated data) in KiB, sampled every INTERVAL seconds.
sampled_run() {
    local interval=$1 format=$2
    shift 2
    /usr/bin/time -f "$format" -o "$work/time" "$@" >/dev/null 2>&1 &
    local timer=$! player="" anon=0 now
    while kill -0 "$timer" 2>/dev/null; do
        [ -n "$player" ] || player=$(pgrep -P "$timer" | head -1 || true)
        if [ -n "$player" ]; then
            now=$(awk '/^RssAnon:/ { print $2 }' "/proc/$player/status" 2>/dev/null || true)
            [ "${now:-0}" -gt "$anon" ] && anon=$now
        fi
        sleep "$interval"
    done
    wait "$timer" || true
    echo "$(tail -1 "$work/time") $anon"
}
# stop_servers: ends the sound server's programs, the last started first.
stop_servers() {
    local i
    for ((i = ${#servers[@]} - 1; i >= 0; i--)); do
        kill "${servers[i]}" 2>/dev/null && wait "${servers[i]}" 2>/dev/null
    done
    servers=()
}
# await_server: waits until the server at PULSE_SERVER answers with its null sink as default.
await_server() {
    for _ in $(seq 200); do
        [ "$(pactl get-default-sink 2>/dev/null)" = "$1" ] && return 0
        sleep 0.1
    done
    echo "the sound server did not start" >&2
    return 1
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
    servers+=($!)
    export PULSE_SERVER=unix:$work/pa.sock
    await_server "$sink"
}

# start_pipewire_server: PipeWire of our own in $work, its graph at 44.1 kHz, with its
# PulseAudio service and WirePlumber, and the null sink spindle_test of the sound tests
# (tests/fixtures/pipewire/); exports PULSE_SERVER.
start_pipewire_server() {
    local config=tests/fixtures/pipewire
    mkdir -p "$work/home" "$work/xdg" "$work/config/wireplumber/main.lua.d"
    chmod 700 "$work/xdg"
    # PipeWire's own shortest cycle, as on a desktop, for the latencies a desktop has.
    sed 's/@RATE@/44100/g; s/@MIN_QUANTUM@/16/g' "$config/pipewire.conf" >"$work/pipewire.conf"
    sed "s|@SOCKET@|$work/pa.sock|g" "$config/pipewire-pulse.conf" >"$work/pipewire-pulse.conf"
    cp "$config/wireplumber.lua" "$work/config/wireplumber/main.lua.d/60-spindle-test.lua"
    local env=(HOME="$work/home" XDG_RUNTIME_DIR="$work/xdg" PIPEWIRE_RUNTIME_DIR="$work/xdg"
               XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
               DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus")
    env "${env[@]}" pipewire -c "$work/pipewire.conf" >/dev/null 2>&1 &
    servers+=($!)
    # WirePlumber gives up at once on a daemon that does not listen yet.
    for _ in $(seq 200); do
        env "${env[@]}" PIPEWIRE_REMOTE=pipewire-0 pw-cli info 0 >/dev/null 2>&1 && break
        sleep 0.1
    done
    env "${env[@]}" pipewire -c "$work/pipewire-pulse.conf" >/dev/null 2>&1 &
    servers+=($!)
    env "${env[@]}" wireplumber >/dev/null 2>&1 &
    servers+=($!)
    export PULSE_SERVER=unix:$work/pa.sock
    await_server spindle_test
}
