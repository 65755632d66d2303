# shellcheck shell=bash
# wait_for SECONDS COMMAND...: true as soon as COMMAND succeeds, false after SECONDS. The limit
# is counted on the clock, so a COMMAND that is slow to answer does not stretch it.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}
