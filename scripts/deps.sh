# The Debian packages of the project, sourced by ./run and ./test.
# shellcheck shell=bash
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config qt6-base-dev libgl-dev
                libcdio-dev libcdio-paranoia-dev libpulse-dev)
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool clang libclang-rt-dev
               sox pulseaudio pulseaudio-utils)
RUN_PACKAGES=(sox)
# bench/play_cpu.sh: the peer player it is compared with, and the sound server it plays to.
BENCH_PACKAGES=(libbenchmark-dev sox pulseaudio pulseaudio-utils mpv time)
# The desktop tests: a private session bus, playerctl, the desktop entry checker.
TEST_PACKAGES+=(dbus-daemon dbus-bin playerctl desktop-file-utils)
