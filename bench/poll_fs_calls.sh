#!/usr/bin/env bash
# The system calls of one poll of an unchanged rip by the main window, for rips of 1, 6 and 99
# files: the count of 100 polls less that of none, over 100. "file" counts the calls that name a
# file (stat, open, access, ...), "read" every read, of a file or not: on an unchanged rip the
# only ones left are of the kernel's file watch (inotify), one a command of the poll.
# Usage: bench/poll_fs_calls.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
scripts/packages.sh "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
. bench/lib.sh
build_bench bench_disc_poll
start_workspace

# The calls of the whole run (its threads and helper processes included) of the kind $3:
# "FILES POLLS KIND".
calls() {
    strace -f -c -o "$work/count" -e trace="$3" "$build/bench/bench_disc_poll" --polls "$1" "$2" \
        >/dev/null
    awk '$NF == "total" { print $(NF-1) }' "$work/count"
}
per_poll() {
    awk -v a="$(calls "$1" 0 "$2")" -v b="$(calls "$1" 100 "$2")" 'BEGIN { printf "%.1f", (b - a) / 100 }'
}
printf '%-6s %-24s %s\n' files 'file calls per poll' 'reads per poll'
for files in 1 6 99; do
    printf '%-6d %-24s %s\n' "$files" "$(per_poll "$files" %file)" "$(per_poll "$files" read)"
done
